#include "kestrel/native/linux/x11_screen.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kestrel/backend/capture/capture_errors.h"
#include "kestrel/native/linux/x11_connection.h"

namespace kestrel {
namespace {

using x11::Reply;

// How the server lays out the pixels of the root window.
struct PixelLayout {
  int bits_per_pixel = 32;
  int scanline_pad = 32;
  bool msb_first = false;
  uint32_t red_mask = 0xff0000, green_mask = 0xff00, blue_mask = 0xff;

  size_t bytes_per_line(int width) const {
    size_t bits = static_cast<size_t>(width) * static_cast<size_t>(bits_per_pixel);
    size_t pad = static_cast<size_t>(scanline_pad);
    return (bits + pad - 1) / pad * pad / 8;
  }
};

// 8-bit value of the masked channel.
inline uint8_t channel(uint32_t pixel, uint32_t mask) {
  if (!mask) return 0;
  int shift = std::countr_zero(mask);
  int bits = std::popcount(mask);
  uint32_t v = (pixel & mask) >> shift;
  if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
  uint32_t max = (1u << bits) - 1;
  return static_cast<uint8_t>((v * 255 + max / 2) / max);
}

// Copies a ZPixmap image into `out` (RGB). Rows start every `bpl` bytes.
void to_rgb(const uint8_t* data, size_t bpl, int width, int height, const PixelLayout& layout,
            int dst_x, int dst_y, RgbImage& out) {
  const size_t out_stride = static_cast<size_t>(out.width) * 3;
  const int bpp = layout.bits_per_pixel;
  const bool common = bpp == 32 && !layout.msb_first && layout.red_mask == 0xff0000 &&
                      layout.green_mask == 0xff00 && layout.blue_mask == 0xff;
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = data + bpl * static_cast<size_t>(y);
    uint8_t* dst = out.pixels.data() + out_stride * static_cast<size_t>(dst_y + y) +
                   static_cast<size_t>(dst_x) * 3;
    if (common) {  // B, G, R, unused: nearly every X server today
      for (int x = 0; x < width; ++x, src += 4, dst += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
      }
      continue;
    }
    const int bytes = bpp / 8;
    for (int x = 0; x < width; ++x, src += bytes, dst += 3) {
      uint32_t pixel = 0;
      for (int b = 0; b < bytes; ++b) {
        int shift = layout.msb_first ? 8 * (bytes - 1 - b) : 8 * b;
        pixel |= uint32_t{src[b]} << shift;
      }
      dst[0] = channel(pixel, layout.red_mask);
      dst[1] = channel(pixel, layout.green_mask);
      dst[2] = channel(pixel, layout.blue_mask);
    }
  }
}

class X11ScreenGrabber final : public ScreenGrabber {
 public:
  X11ScreenGrabber(std::string display_name, bool use_shm)
      : display_name_(std::move(display_name)), want_shm_(use_shm) {}
  ~X11ScreenGrabber() override {
    std::lock_guard lock(mu_);
    disconnect();
  }

  void grab_screen(RgbImage& out) override {
    std::lock_guard lock(mu_);
    connect();
    auto [w, h] = root_size();
    out.resize(w, h);
    if (shm_usable_ && grab_shm(0, 0, w, h, 0, 0, out)) {
      // Captures are minutes apart: a frame-sized segment kept between them would cost
      // megabytes on both sides for a saving of well under a millisecond.
      release_segment();
      return;
    }
    grab_plain(0, 0, w, h, 0, 0, out);
  }

  std::pair<int, int> screen_size() override {
    std::lock_guard lock(mu_);
    connect();
    return root_size();
  }

  void grab_rect(int left, int top, int width, int height, RgbImage& out) override {
    if (width <= 0 || height <= 0) throw CaptureError("截图区域为空");
    std::lock_guard lock(mu_);
    connect();
    auto [w, h] = root_size();
    out.resize(width, height);
    std::fill(out.pixels.begin(), out.pixels.end(), 0);
    int x0 = std::max(left, 0), y0 = std::max(top, 0);
    int x1 = std::min(left + width, w), y1 = std::min(top + height, h);
    if (x1 <= x0 || y1 <= y0) return;
    if (shm_usable_ && grab_shm(x0, y0, x1 - x0, y1 - y0, x0 - left, y0 - top, out)) {
      release_segment();
      return;
    }
    grab_plain(x0, y0, x1 - x0, y1 - y0, x0 - left, y0 - top, out);
  }

  std::optional<std::pair<int, int>> pointer_position() override {
    std::lock_guard lock(mu_);
    try {
      connect();
    } catch (const CaptureError&) {
      return std::nullopt;
    }
    Reply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr));
    if (!reply) {
      drop_if_broken();
      return std::nullopt;
    }
    return std::make_pair(int{reply->root_x}, int{reply->root_y});
  }

 private:
  void connect() {
    if (conn_ && !xcb_connection_has_error(conn_)) return;
    disconnect();
    const x11::Connection opened = x11::open_connection(display_name_);
    xcb_connection_t* c = opened.conn;
    const xcb_setup_t* setup = xcb_get_setup(c);
    const xcb_screen_t* screen = opened.screen;
    conn_ = c;
    root_ = screen->root;
    layout_ = PixelLayout{};
    layout_.msb_first = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
      if (f.data->depth == screen->root_depth) {
        layout_.bits_per_pixel = f.data->bits_per_pixel;
        layout_.scanline_pad = f.data->scanline_pad;
      }
    }
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
        if (v.data->visual_id == screen->root_visual) {
          layout_.red_mask = v.data->red_mask;
          layout_.green_mask = v.data->green_mask;
          layout_.blue_mask = v.data->blue_mask;
        }
      }
    }
    if (layout_.bits_per_pixel % 8 != 0 || layout_.bits_per_pixel < 8) {
      disconnect();
      throw CaptureError("不支持的屏幕像素格式");
    }
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn_, &xcb_shm_id);
    shm_usable_ = false;
    if (want_shm_ && ext && ext->present) {
      Reply<xcb_shm_query_version_reply_t> version(
          xcb_shm_query_version_reply(conn_, xcb_shm_query_version(conn_), nullptr));
      shm_usable_ = version != nullptr;
    }
  }

  void disconnect() {
    release_segment();
    if (conn_) xcb_disconnect(conn_);
    conn_ = nullptr;
    shm_usable_ = false;
  }

  void drop_if_broken() {
    if (conn_ && xcb_connection_has_error(conn_)) disconnect();
  }

  std::pair<int, int> root_size() {
    Reply<xcb_get_geometry_reply_t> geo(
        xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, root_), nullptr));
    if (!geo) {
      drop_if_broken();
      throw CaptureError("无法读取屏幕尺寸");
    }
    return {geo->width, geo->height};
  }

  void release_segment() {
    if (!shm_addr_) return;
    if (conn_ && !xcb_connection_has_error(conn_)) {
      xcb_shm_detach(conn_, shm_seg_);
      xcb_flush(conn_);
    }
    ::shmdt(shm_addr_);
    shm_addr_ = nullptr;
    shm_size_ = 0;
  }

  // A shared segment of at least `size` bytes attached on both sides; false when the
  // server cannot share memory with us (remote display, other IPC namespace).
  bool ensure_segment(size_t size) {
    if (shm_addr_ && shm_size_ >= size) return true;
    release_segment();
    int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* addr = ::shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      ::shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    xcb_shm_seg_t seg = xcb_generate_id(conn_);
    xcb_generic_error_t* err = xcb_request_check(conn_, xcb_shm_attach_checked(conn_, seg, id, 0));
    // Marked for removal at once: the kernel frees it when both sides have detached,
    // even if this process ends abruptly.
    ::shmctl(id, IPC_RMID, nullptr);
    if (err || xcb_connection_has_error(conn_)) {
      std::free(err);
      ::shmdt(addr);
      return false;
    }
    shm_addr_ = addr;
    shm_size_ = size;
    shm_seg_ = seg;
    return true;
  }

  bool grab_shm(int x, int y, int w, int h, int dst_x, int dst_y, RgbImage& out) {
    size_t bpl = layout_.bytes_per_line(w);
    if (!ensure_segment(bpl * static_cast<size_t>(h))) {
      shm_usable_ = false;
      return false;
    }
    xcb_generic_error_t* err = nullptr;
    Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        conn_,
        xcb_shm_get_image(conn_, root_, static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<uint16_t>(w), static_cast<uint16_t>(h), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, shm_seg_, 0),
        &err));
    if (!reply) {
      std::free(err);
      drop_if_broken();
      shm_usable_ = false;  // the plain request still may work
      if (!conn_) throw CaptureError("与 X 显示服务器的连接已断开");
      return false;
    }
    to_rgb(static_cast<const uint8_t*>(shm_addr_), bpl, w, h, layout_, dst_x, dst_y, out);
    return true;
  }

  void grab_plain(int x, int y, int w, int h, int dst_x, int dst_y, RgbImage& out) {
    xcb_generic_error_t* err = nullptr;
    Reply<xcb_get_image_reply_t> reply(
        xcb_get_image_reply(conn_,
                            xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_,
                                          static_cast<int16_t>(x), static_cast<int16_t>(y),
                                          static_cast<uint16_t>(w), static_cast<uint16_t>(h), ~0u),
                            &err));
    if (!reply) {
      int code = err ? err->error_code : 0;
      std::free(err);
      drop_if_broken();
      throw CaptureError(code ? "读取屏幕图像失败（X 错误 " + std::to_string(code) + "）"
                              : std::string("与 X 显示服务器的连接已断开"));
    }
    size_t len = static_cast<size_t>(xcb_get_image_data_length(reply.get()));
    size_t bpl = layout_.bytes_per_line(w);
    if (len < bpl * static_cast<size_t>(h)) throw CaptureError("屏幕图像数据不完整");
    to_rgb(xcb_get_image_data(reply.get()), bpl, w, h, layout_, dst_x, dst_y, out);
  }

  std::mutex mu_;
  std::string display_name_;
  bool want_shm_;
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  PixelLayout layout_;
  bool shm_usable_ = false;
  void* shm_addr_ = nullptr;
  size_t shm_size_ = 0;
  xcb_shm_seg_t shm_seg_ = 0;
};

}  // namespace

std::unique_ptr<ScreenGrabber> make_x11_screen_grabber(std::string display_name, bool use_shm) {
  return std::make_unique<X11ScreenGrabber>(std::move(display_name), use_shm);
}

}  // namespace kestrel
