/*
 * Lists the top-level windows of an X11 display through XCB, with one mutex so all callers share a
 * single connection. Each windows() call reuses a healthy connection or opens a new one and
 * interns the EWMH atoms. It then reads the window manager's stacking list or, when the root
 * carries none, the root's children. For every window it sends all requests first and collects the
 * replies afterwards, deriving the outer rectangle, title, WM_CLASS parts, visibility and focus. A
 * connection that breaks during the read is dropped and reported as a CaptureError, so the next
 * call reconnects.
 */
#include "kestrel/native/linux/x11_window_list.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "kestrel/backend/capture/capture_errors.h"
#include "kestrel/native/linux/x11_connection.h"

namespace kestrel {
namespace {

using x11::Reply;

// _NET_WM_DESKTOP value of a window shown on every desktop; such a window stays visible whatever
// the current desktop is.
constexpr uint32_t kAllDesktops = 0xFFFFFFFFu;
// Property reads are capped: a title or class longer than this is cut, not refused.
constexpr uint32_t kMaxPropertyWords = 4096;

class X11WindowList final : public WindowList {
 public:
  explicit X11WindowList(std::string display_name) : display_name_(std::move(display_name)) {}
  // Disconnects only a connection still held; windows() already drops a broken one and sets conn_
  // to null.
  ~X11WindowList() override {
    if (conn_) xcb_disconnect(conn_);
  }

  WindowListAbilities abilities() const override { return {true, true, true, true}; }

  std::vector<NativeWindow> windows() override {
    std::lock_guard lock(mu_);
    connect();
    std::vector<NativeWindow> list = read_windows();
    // XCB marks a broken connection instead of failing each call, so a server lost mid-read leaves
    // a partial list; that list is discarded and the connection reset so the next call reconnects.
    if (xcb_connection_has_error(conn_)) {
      xcb_disconnect(conn_);
      conn_ = nullptr;
      throw CaptureError("与 X 显示服务器的连接已断开");
    }
    return list;
  }

 private:
  // Indexes both atoms_ and the name table in connect(); the two orders must match and kAtomCount
  // must stay last.
  enum AtomIndex {
    kClientListStacking,
    kFrameExtents,
    kWmName,
    kUtf8String,
    kWmDesktop,
    kCurrentDesktop,
    kWmState,
    kWmStateHidden,
    kActiveWindow,
    kAtomCount
  };

  void connect() {
    // A healthy connection keeps its interned atoms; only a fresh one interns them again.
    if (conn_ && !xcb_connection_has_error(conn_)) return;
    if (conn_) xcb_disconnect(conn_);
    conn_ = nullptr;
    const x11::Connection opened = x11::open_connection(display_name_);
    conn_ = opened.conn;
    screen_ = opened.screen;
    static constexpr std::array<const char*, kAtomCount> names = {"_NET_CLIENT_LIST_STACKING",
                                                                  "_NET_FRAME_EXTENTS",
                                                                  "_NET_WM_NAME",
                                                                  "UTF8_STRING",
                                                                  "_NET_WM_DESKTOP",
                                                                  "_NET_CURRENT_DESKTOP",
                                                                  "_NET_WM_STATE",
                                                                  "_NET_WM_STATE_HIDDEN",
                                                                  "_NET_ACTIVE_WINDOW"};
    // Every intern request is sent before any reply is awaited, so all nine atoms cost one round
    // trip.
    std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies{};
    for (size_t i = 0; i < names.size(); ++i) {
      cookies[i] =
          xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
    }
    for (size_t i = 0; i < names.size(); ++i) {
      Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(conn_, cookies[i], nullptr));
      // only_if_exists is 0, so the server creates missing atoms and NONE appears only for a
      // failed request; later code checks NONE before relying on the stacking list or the active
      // window.
      atoms_[i] = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
  }

  xcb_get_property_cookie_t ask(xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
    // delete is 0 and the read starts at offset 0, so the property stays on the window and at most
    // kMaxPropertyWords words are returned.
    return xcb_get_property(conn_, 0, w, property, type, 0, kMaxPropertyWords);
  }

  // Only 8-bit replies count as text; a missing reply, another format or an empty value gives "",
  // and trailing NULs are trimmed, so "xterm\0" becomes "xterm".
  static std::string text_of(const Reply<xcb_get_property_reply_t>& r) {
    if (!r || r->format != 8) return "";
    const int n = xcb_get_property_value_length(r.get());
    if (n <= 0) return "";
    std::string s(static_cast<const char*>(xcb_get_property_value(r.get())),
                  static_cast<size_t>(n));
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
  }

  template <typename T>
  static std::vector<T> values_of(const Reply<xcb_get_property_reply_t>& r) {
    // The value length is in bytes, so 16 bytes give four items; a missing or non-32-bit reply
    // gives an empty vector.
    if (!r || r->format != 32) return {};
    const int n = xcb_get_property_value_length(r.get()) / 4;
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    return std::vector<T>(v, v + std::max(n, 0));
  }

  // First 32-bit value of a CARDINAL property; nullopt when the property is absent, empty or of
  // another type.
  std::optional<uint32_t> cardinal(xcb_window_t w, xcb_atom_t property) {
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(conn_, ask(w, property, XCB_ATOM_CARDINAL), nullptr));
    auto v = values_of<uint32_t>(r);
    if (v.empty()) return std::nullopt;
    return v.front();
  }

  // The stacking list of the window manager; nullopt when none keeps one.
  std::optional<std::vector<xcb_window_t>> managed_stack() {
    if (atoms_[kClientListStacking] == XCB_ATOM_NONE) return std::nullopt;
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        conn_, ask(screen_->root, atoms_[kClientListStacking], XCB_ATOM_WINDOW), nullptr));
    // A property of another type counts as absent, so the caller falls back to the root's
    // children.
    if (!r || r->type != XCB_ATOM_WINDOW) return std::nullopt;
    return values_of<xcb_window_t>(r);
  }

  // Without a window manager the root's children are the top-level windows, bottom first.
  std::vector<xcb_window_t> root_children() {
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(conn_, xcb_query_tree(conn_, screen_->root), nullptr));
    // A failed query gives an empty list rather than an error.
    if (!tree) return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return std::vector<xcb_window_t>(children,
                                     children + xcb_query_tree_children_length(tree.get()));
  }

  // The child of the root that holds `w` (its frame, under a reparenting window manager).
  xcb_window_t top_level_of(xcb_window_t w) {
    // Climbs at most 16 parents; a deeper chain or a failed query stops at the window reached so
    // far.
    for (int depth = 0; depth < 16; ++depth) {
      Reply<xcb_query_tree_reply_t> tree(
          xcb_query_tree_reply(conn_, xcb_query_tree(conn_, w), nullptr));
      if (!tree || tree->parent == XCB_WINDOW_NONE) return w;
      // The window whose parent is the root is the frame to measure.
      if (tree->parent == tree->root) return w;
      w = tree->parent;
    }
    return w;
  }

  std::vector<NativeWindow> read_windows() {
    std::optional<std::vector<xcb_window_t>> managed = managed_stack();
    // The presence of the stacking list decides the mode: only with it are the desktop, state,
    // frame extents and active window consulted.
    const bool ewmh = managed.has_value();
    const std::vector<xcb_window_t> ids = ewmh ? *managed : root_children();
    const std::optional<uint32_t> current_desktop =
        ewmh ? cardinal(screen_->root, atoms_[kCurrentDesktop]) : std::nullopt;
    xcb_window_t active = XCB_WINDOW_NONE;
    if (ewmh && atoms_[kActiveWindow] != XCB_ATOM_NONE) {
      Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
          conn_, ask(screen_->root, atoms_[kActiveWindow], XCB_ATOM_WINDOW), nullptr));
      auto v = values_of<xcb_window_t>(r);
      if (!v.empty()) active = v.front();
    }

    // Every request of every window goes out before the first reply is awaited: one
    // round trip for the whole list instead of several per window.
    struct Pending {
      xcb_window_t id;
      xcb_get_window_attributes_cookie_t attributes;
      xcb_get_geometry_cookie_t geometry;
      xcb_translate_coordinates_cookie_t origin;
      xcb_get_property_cookie_t wm_class, net_name, wm_name, extents, desktop, state;
    };
    std::vector<Pending> pending;
    pending.reserve(ids.size());
    for (xcb_window_t id : ids) {
      // Translating (0,0) to the root gives the window's inside corner in root coordinates;
      // WM_NAME takes any type, while _NET_WM_NAME must be UTF8_STRING.
      pending.push_back(Pending{
          id,
          xcb_get_window_attributes(conn_, id),
          xcb_get_geometry(conn_, id),
          xcb_translate_coordinates(conn_, id, screen_->root, 0, 0),
          ask(id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING),
          ask(id, atoms_[kWmName], atoms_[kUtf8String]),
          ask(id, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY),
          ask(id, atoms_[kFrameExtents], XCB_ATOM_CARDINAL),
          ask(id, atoms_[kWmDesktop], XCB_ATOM_CARDINAL),
          ask(id, atoms_[kWmState], XCB_ATOM_ATOM),
      });
    }

    std::vector<NativeWindow> list;
    list.reserve(pending.size());
    for (const Pending& p : pending) {
      // Every reply is taken before the checks, so a skipped window leaves none of its replies
      // behind.
      Reply<xcb_get_window_attributes_reply_t> attributes(
          xcb_get_window_attributes_reply(conn_, p.attributes, nullptr));
      Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(conn_, p.geometry, nullptr));
      Reply<xcb_translate_coordinates_reply_t> origin(
          xcb_translate_coordinates_reply(conn_, p.origin, nullptr));
      Reply<xcb_get_property_reply_t> wm_class(xcb_get_property_reply(conn_, p.wm_class, nullptr));
      Reply<xcb_get_property_reply_t> net_name(xcb_get_property_reply(conn_, p.net_name, nullptr));
      Reply<xcb_get_property_reply_t> wm_name(xcb_get_property_reply(conn_, p.wm_name, nullptr));
      Reply<xcb_get_property_reply_t> extents(xcb_get_property_reply(conn_, p.extents, nullptr));
      Reply<xcb_get_property_reply_t> desktop(xcb_get_property_reply(conn_, p.desktop, nullptr));
      Reply<xcb_get_property_reply_t> state(xcb_get_property_reply(conn_, p.state, nullptr));
      // A window that went away between the list and the replies is simply not there.
      if (!attributes || !geometry || !origin) continue;
      // Input-only windows have nothing to show, so they are left out.
      if (attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY) continue;

      NativeWindow w;
      // WM_CLASS holds two NUL-terminated strings: instance, then class.
      if (wm_class && wm_class->format == 8) {
        const int n = xcb_get_property_value_length(wm_class.get());
        const char* v = static_cast<const char*>(xcb_get_property_value(wm_class.get()));
        // "xterm\0XTerm\0" gives instance "xterm" and class "XTerm"; a value with no NUL is all
        // instance and leaves the class empty.
        const std::string both(v, static_cast<size_t>(std::max(n, 0)));
        const size_t nul = both.find('\0');
        w.instance = both.substr(0, nul);
        if (nul != std::string::npos) {
          w.class_name = both.substr(nul + 1);
          while (!w.class_name.empty() && w.class_name.back() == '\0') w.class_name.pop_back();
        }
      }
      w.title = text_of(net_name);
      // _NET_WM_NAME wins; WM_NAME is used only when that is empty or absent.
      if (w.title.empty()) w.title = text_of(wm_name);

      const int border = geometry->border_width;
      // The origin is inside the border, so the border is subtracted from it and added on both
      // sides: a 100x50 window with border 2 whose inside corner is at (10,20) becomes 104x54 at
      // (8,18).
      int left = origin->dst_x - border, top = origin->dst_y - border;
      int width = geometry->width + 2 * border, height = geometry->height + 2 * border;
      const auto frame = values_of<uint32_t>(extents);  // left, right, top, bottom
      bool viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      // Extents 4,4,24,4 move the rectangle 4 left and 24 up and make it 8 wider and 28 taller.
      if (ewmh && frame.size() >= 4) {
        left -= static_cast<int>(frame[0]);
        top -= static_cast<int>(frame[2]);
        width += static_cast<int>(frame[0] + frame[1]);
        height += static_cast<int>(frame[2] + frame[3]);
      } else if (ewmh) {
        // No extents: the frame the window manager put around it, as the root sees it.
        const xcb_window_t outer = top_level_of(p.id);
        // A window that is itself the root's child has no frame to measure and keeps its own
        // rectangle.
        if (outer != p.id) {
          Reply<xcb_get_geometry_reply_t> g(
              xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, outer), nullptr));
          if (g) {
            // The frame's x and y are relative to its parent, the root, and mark the outside of
            // its border, so no border correction is needed.
            left = g->x;
            top = g->y;
            width = g->width + 2 * g->border_width;
            height = g->height + 2 * g->border_width;
          }
        }
      }
      w.left = left;
      w.top = top;
      w.width = width;
      w.height = height;

      if (ewmh) {
        const auto on = values_of<uint32_t>(desktop);
        // A window on another desktop counts as hidden; one on all desktops, one without the
        // property, and every window when the current desktop is unknown keep their map state.
        if (!on.empty() && current_desktop && on.front() != kAllDesktops &&
            on.front() != *current_desktop) {
          viewable = false;
        }
        for (xcb_atom_t a : values_of<xcb_atom_t>(state)) {
          // A _NET_WM_STATE list holding _NET_WM_STATE_HIDDEN also makes the window count as not
          // visible.
          if (a == atoms_[kWmStateHidden]) viewable = false;
        }
      }
      w.visible = viewable;
      // Without EWMH or an active window, active stays XCB_WINDOW_NONE and no window is focused.
      w.focused = p.id == active;
      list.push_back(std::move(w));
    }
    return list;
  }

  // Serialises windows() calls, which share conn_, screen_ and atoms_.
  std::mutex mu_;
  std::string display_name_;
  xcb_connection_t* conn_ = nullptr;
  const xcb_screen_t* screen_ = nullptr;
  std::array<xcb_atom_t, kAtomCount> atoms_{};
};

}  // namespace

// Nothing is opened here; the first windows() call connects.
std::unique_ptr<WindowList> make_x11_window_list(std::string display_name) {
  return std::make_unique<X11WindowList>(std::move(display_name));
}

}  // namespace kestrel
