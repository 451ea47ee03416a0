#include "kestrel/native/linux/wayland_pipewire_streams.h"

#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "kestrel/backend/capture/capture_errors.h"

// PipeWire's headers are C with GNU extensions (statement expressions, compound
// literals); they are correct for GCC and Clang in C++ but not warning-free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>
#pragma GCC diagnostic pop

namespace kestrel {

void packed_frame_to_rgb(const PackedPixelFormat& format, const uint8_t* pixels, int stride,
                         int width, int height, RgbImage& out) {
  out.resize(width, height);
  const int bpp = format.bytes_per_pixel;
  uint8_t* dst = out.pixels.data();
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
    for (int x = 0; x < width; ++x, src += bpp, dst += 3) {
      dst[0] = src[format.red];
      dst[1] = src[format.green];
      dst[2] = src[format.blue];
    }
  }
}

namespace {

std::once_flag pipewire_init_once;

// The packed layouts a screen cast offers, most common first.
constexpr uint32_t kOfferedFormats[] = {
    SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA,
    SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR,
    SPA_VIDEO_FORMAT_RGB,  SPA_VIDEO_FORMAT_BGR};

std::optional<PackedPixelFormat> packed_format(uint32_t spa_format) {
  switch (spa_format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
      return PackedPixelFormat{4, 2, 1, 0};
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
      return PackedPixelFormat{4, 0, 1, 2};
    case SPA_VIDEO_FORMAT_xRGB:
    case SPA_VIDEO_FORMAT_ARGB:
      return PackedPixelFormat{4, 1, 2, 3};
    case SPA_VIDEO_FORMAT_xBGR:
    case SPA_VIDEO_FORMAT_ABGR:
      return PackedPixelFormat{4, 3, 2, 1};
    case SPA_VIDEO_FORMAT_RGB:
      return PackedPixelFormat{3, 0, 1, 2};
    case SPA_VIDEO_FORMAT_BGR:
      return PackedPixelFormat{3, 2, 1, 0};
    default:
      return std::nullopt;
  }
}

}  // namespace

struct PipeWireStreams::Impl {
  struct Stream {
    Impl* owner = nullptr;
    uint32_t node = 0;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    // Guarded by owner->mu: the negotiated layout and the latest frame's bytes.
    std::optional<PackedPixelFormat> format;
    int width = 0, height = 0;
    std::vector<uint8_t> frame;  // height rows of `frame_stride` bytes
    int frame_width = 0, frame_height = 0, frame_stride = 0;
    PackedPixelFormat frame_format;
    bool has_frame = false;
    bool ended = false;
  };

  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook core_listener{};
  std::vector<std::unique_ptr<Stream>> streams;

  mutable std::mutex mu;
  std::condition_variable changed;

  static void on_state_changed(void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto* s = static_cast<Stream*>(data);
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
      std::lock_guard lock(s->owner->mu);
      s->ended = true;
      s->owner->changed.notify_all();
    }
  }

  static void on_param_changed(void* data, uint32_t id, const spa_pod* param) {
    auto* s = static_cast<Stream*>(data);
    if (id != SPA_PARAM_Format || !param) return;
    uint32_t media_type = 0, media_subtype = 0;
    if (spa_format_parse(param, &media_type, &media_subtype) < 0 ||
        media_type != SPA_MEDIA_TYPE_video || media_subtype != SPA_MEDIA_SUBTYPE_raw) {
      return;
    }
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    {
      std::lock_guard lock(s->owner->mu);
      s->format = packed_format(info.format);
      s->width = static_cast<int>(info.size.width);
      s->height = static_cast<int>(info.size.height);
    }
    // Frames in memory the program can read: shared memory or plain pointers, never
    // GPU buffers.
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    pw_stream_update_params(s->stream, params, 1);
  }

  static void on_process(void* data) {
    auto* s = static_cast<Stream*>(data);
    // Only the newest buffer matters; older ones go straight back.
    pw_buffer* newest = nullptr;
    while (pw_buffer* next = pw_stream_dequeue_buffer(s->stream)) {
      if (newest) pw_stream_queue_buffer(s->stream, newest);
      newest = next;
    }
    if (!newest) return;
    s->owner->keep_frame(*s, *newest->buffer);
    pw_stream_queue_buffer(s->stream, newest);
  }

  void keep_frame(Stream& s, const spa_buffer& buffer) {
    if (buffer.n_datas < 1) return;
    const spa_data& d = buffer.datas[0];
    if (!d.data || !d.chunk || d.chunk->size == 0 || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) {
      return;
    }
    std::lock_guard lock(mu);
    if (!s.format || s.width <= 0 || s.height <= 0) return;
    const int min_stride = s.width * s.format->bytes_per_pixel;
    const int stride = d.chunk->stride > 0 ? d.chunk->stride : min_stride;
    const size_t needed = static_cast<size_t>(stride) * static_cast<size_t>(s.height - 1) +
                          static_cast<size_t>(min_stride);
    const size_t offset = d.chunk->offset % (d.maxsize ? d.maxsize : 1);
    if (stride < min_stride || offset + needed > d.maxsize) return;  // a short buffer: skip it
    // Row padding is dropped: the copy is the frame and nothing else.
    s.frame.resize(static_cast<size_t>(min_stride) * static_cast<size_t>(s.height));
    const auto* src = static_cast<const uint8_t*>(d.data) + offset;
    for (int y = 0; y < s.height; ++y) {
      std::memcpy(s.frame.data() + static_cast<size_t>(y) * static_cast<size_t>(min_stride),
                  src + static_cast<size_t>(y) * static_cast<size_t>(stride),
                  static_cast<size_t>(min_stride));
    }
    s.frame_width = s.width;
    s.frame_height = s.height;
    s.frame_stride = min_stride;
    s.frame_format = *s.format;
    s.has_frame = true;
    changed.notify_all();
  }

  static void on_core_error(void* data, uint32_t id, int, int, const char*) {
    auto* impl = static_cast<Impl*>(data);
    if (id != PW_ID_CORE) return;
    // The connection to PipeWire is gone: every stream with it.
    std::lock_guard lock(impl->mu);
    for (auto& s : impl->streams) s->ended = true;
    impl->changed.notify_all();
  }

  void shut_down() {
    if (loop) {
      pw_thread_loop_lock(loop);
      for (auto& s : streams) {
        if (s->stream) {
          spa_hook_remove(&s->listener);
          pw_stream_disconnect(s->stream);
          pw_stream_destroy(s->stream);
          s->stream = nullptr;
        }
      }
      if (core) {
        spa_hook_remove(&core_listener);
        pw_core_disconnect(core);
        core = nullptr;
      }
      pw_thread_loop_unlock(loop);
      pw_thread_loop_stop(loop);
    }
    if (context) pw_context_destroy(context);
    context = nullptr;
    if (loop) pw_thread_loop_destroy(loop);
    loop = nullptr;
  }
};

namespace {

const pw_stream_events kStreamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = &PipeWireStreams::Impl::on_state_changed;
  e.param_changed = &PipeWireStreams::Impl::on_param_changed;
  e.process = &PipeWireStreams::Impl::on_process;
  return e;
}();

const pw_core_events kCoreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.error = &PipeWireStreams::Impl::on_core_error;
  return e;
}();

}  // namespace

PipeWireStreams::PipeWireStreams(int fd, const std::vector<uint32_t>& nodes)
    : impl_(std::make_unique<Impl>()) {
  std::call_once(pipewire_init_once, [] { pw_init(nullptr, nullptr); });
  Impl& p = *impl_;
  p.loop = pw_thread_loop_new("kestrel-screencast", nullptr);
  if (!p.loop) {
    ::close(fd);
    throw CaptureError("无法启动 PipeWire 线程");
  }
  p.context = pw_context_new(pw_thread_loop_get_loop(p.loop), nullptr, 0);
  if (!p.context) {
    ::close(fd);
    p.shut_down();
    throw CaptureError("无法创建 PipeWire 上下文");
  }
  if (pw_thread_loop_start(p.loop) < 0) {
    ::close(fd);
    p.shut_down();
    throw CaptureError("无法启动 PipeWire 线程");
  }
  pw_thread_loop_lock(p.loop);
  // pw_context_connect_fd owns the descriptor from here on, also when it fails.
  p.core = pw_context_connect_fd(p.context, fd, nullptr, 0);
  if (!p.core) {
    pw_thread_loop_unlock(p.loop);
    p.shut_down();
    throw CaptureError("无法连接屏幕录制的 PipeWire 服务");
  }
  pw_core_add_listener(p.core, &p.core_listener, &kCoreEvents, &p);
  for (uint32_t node : nodes) {
    auto s = std::make_unique<Impl::Stream>();
    s->owner = &p;
    s->node = node;
    s->stream = pw_stream_new(p.core, "kestrel-screen",
                              pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!s->stream) {
      s->ended = true;
      p.streams.push_back(std::move(s));
      continue;
    }
    pw_stream_add_listener(s->stream, &s->listener, &kStreamEvents, s.get());
    uint8_t buffer[2048];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle size_default = SPA_RECTANGLE(1920, 1080);
    spa_rectangle size_min = SPA_RECTANGLE(1, 1);
    spa_rectangle size_max = SPA_RECTANGLE(16384, 16384);
    spa_fraction rate_default = SPA_FRACTION(0, 1);
    spa_fraction rate_min = SPA_FRACTION(0, 1);
    spa_fraction rate_max = SPA_FRACTION(240, 1);
    spa_pod_frame frame;
    spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_frame choice;
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
    spa_pod_builder_id(&b, kOfferedFormats[0]);  // the default
    for (uint32_t f : kOfferedFormats) spa_pod_builder_id(&b, f);
    spa_pod_builder_pop(&b, &choice);
    // A capture wants the screen as it is now, minutes apart: two frames a second keep
    // the latest one fresh without copying every frame the compositor could send.
    spa_fraction max_default = SPA_FRACTION(2, 1);
    spa_fraction max_min = SPA_FRACTION(1, 1);
    spa_fraction max_max = SPA_FRACTION(2, 1);
    spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_size,
                        SPA_POD_CHOICE_RANGE_Rectangle(&size_default, &size_min, &size_max),
                        SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_CHOICE_RANGE_Fraction(&rate_default, &rate_min, &rate_max),
                        SPA_FORMAT_VIDEO_maxFramerate,
                        SPA_POD_CHOICE_RANGE_Fraction(&max_default, &max_min, &max_max), 0);
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame))};
    const int rc = pw_stream_connect(
        s->stream, PW_DIRECTION_INPUT, node,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
        params, 1);
    if (rc < 0) s->ended = true;
    p.streams.push_back(std::move(s));
  }
  pw_thread_loop_unlock(p.loop);
}

PipeWireStreams::~PipeWireStreams() {
  impl_->shut_down();
}

size_t PipeWireStreams::size() const {
  return impl_->streams.size();
}

bool PipeWireStreams::ended(size_t index) const {
  std::lock_guard lock(impl_->mu);
  return index >= impl_->streams.size() || impl_->streams[index]->ended;
}

void PipeWireStreams::latest_frame(size_t index, RgbImage& out,
                                   std::chrono::milliseconds first_frame) {
  Impl& p = *impl_;
  if (index >= p.streams.size()) throw CaptureError("屏幕录制流不存在");
  Impl::Stream& s = *p.streams[index];
  std::unique_lock lock(p.mu);
  p.changed.wait_for(lock, first_frame, [&] { return s.has_frame || s.ended; });
  if (s.ended) throw CaptureError("屏幕录制流已结束（会话被关闭或显示器已变化）");
  if (!s.has_frame) {
    if (!s.format && s.width == 0) {
      throw CaptureTimeoutError("屏幕录制流未协商出可读取的画面格式");
    }
    throw CaptureTimeoutError("屏幕录制流在 " + std::to_string(first_frame.count()) +
                              " 毫秒内没有送来画面");
  }
  packed_frame_to_rgb(s.frame_format, s.frame.data(), s.frame_stride, s.frame_width, s.frame_height,
                      out);
}

}  // namespace kestrel
