/* Preloaded into xdg-desktop-portal-wlr 0.7 for the tests. That release refuses to start a
 * screencast unless the compositor also offers a DMA-BUF format for screencopy, which a
 * compositor without a GPU (pixman renderer) never does; later releases dropped the test.
 * This library answers the DMA-BUF question with the SHM format the compositor did offer;
 * with no DMA-BUF modifiers known, the portal still negotiates shared-memory buffers, so
 * real frames flow.
 *
 * It wraps the listener of every zwlr_screencopy_frame_v1 (the portal uses one static
 * listener for all frames, on one thread): after the "buffer" (SHM) event it also calls the
 * portal's own "linux_dmabuf" handler with the same format and size. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>
#include <wayland-client-core.h>

/* zwlr_screencopy_frame_v1's events, in protocol order (version 3). */
struct frame_listener {
  void (*buffer)(void *data, struct wl_proxy *frame, uint32_t format, uint32_t width,
                 uint32_t height, uint32_t stride);
  void (*flags)(void *data, struct wl_proxy *frame, uint32_t flags);
  void (*ready)(void *data, struct wl_proxy *frame, uint32_t sec_hi, uint32_t sec_lo,
                uint32_t nsec);
  void (*failed)(void *data, struct wl_proxy *frame);
  void (*damage)(void *data, struct wl_proxy *frame, uint32_t x, uint32_t y, uint32_t w,
                 uint32_t h);
  void (*linux_dmabuf)(void *data, struct wl_proxy *frame, uint32_t format, uint32_t width,
                       uint32_t height);
  void (*buffer_done)(void *data, struct wl_proxy *frame);
};

static const struct frame_listener *theirs;

static uint32_t drm_from_shm(uint32_t format) {
  if (format == 0) return 0x34325241; /* WL_SHM_FORMAT_ARGB8888 -> DRM 'AR24' */
  if (format == 1) return 0x34325258; /* WL_SHM_FORMAT_XRGB8888 -> DRM 'XR24' */
  return format;                      /* every other wl_shm code is the DRM fourcc */
}

static void on_buffer(void *data, struct wl_proxy *frame, uint32_t format, uint32_t width,
                      uint32_t height, uint32_t stride) {
  theirs->buffer(data, frame, format, width, height, stride);
  theirs->linux_dmabuf(data, frame, drm_from_shm(format), width, height);
}
static void on_flags(void *data, struct wl_proxy *frame, uint32_t flags) {
  theirs->flags(data, frame, flags);
}
static void on_ready(void *data, struct wl_proxy *frame, uint32_t hi, uint32_t lo,
                     uint32_t nsec) {
  theirs->ready(data, frame, hi, lo, nsec);
}
static void on_failed(void *data, struct wl_proxy *frame) { theirs->failed(data, frame); }
static void on_damage(void *data, struct wl_proxy *frame, uint32_t x, uint32_t y, uint32_t w,
                      uint32_t h) {
  theirs->damage(data, frame, x, y, w, h);
}
static void on_linux_dmabuf(void *data, struct wl_proxy *frame, uint32_t format,
                            uint32_t width, uint32_t height) {
  theirs->linux_dmabuf(data, frame, format, width, height);
}
static void on_buffer_done(void *data, struct wl_proxy *frame) {
  theirs->buffer_done(data, frame);
}

static const struct frame_listener ours = {on_buffer, on_flags,        on_ready,
                                           on_failed, on_damage,       on_linux_dmabuf,
                                           on_buffer_done};

int wl_proxy_add_listener(struct wl_proxy *proxy, void (**implementation)(void),
                          void *data) {
  static int (*real)(struct wl_proxy *, void (**)(void), void *);
  if (!real) real = (int (*)(struct wl_proxy *, void (**)(void), void *))dlsym(
                 RTLD_NEXT, "wl_proxy_add_listener");
  if (strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") == 0) {
    theirs = (const struct frame_listener *)implementation;
    implementation = (void (**)(void))&ours;
  }
  return real(proxy, implementation, data);
}
