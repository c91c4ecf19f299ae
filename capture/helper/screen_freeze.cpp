/*
 * Copies the X11 root window into a cairo surface and tells whether modifier keys are down.
 * freeze_root_window first tries shared memory and falls back to XGetImage, then converts the
 * pixels and releases the image. shared_images records which images own a segment, so
 * release_image can undo either way of reading. X errors arrive asynchronously, so the reads run
 * inside GDK error traps, which turn a failed request into a fallback or an error result instead
 * of ending the program.
 */
#include "capture/helper/screen_freeze.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace quorvin::capture {
namespace {

constexpr KeySym kModifierKeys[] = {XK_Control_L, XK_Control_R, XK_Alt_L, XK_Alt_R, XK_Shift_L, XK_Shift_R, XK_Super_L};

// Copies pixels whatever the visual's masks; the fast path below covers the usual 32-bit layout.
void copy_pixels_generic(XImage* image, unsigned char* out, int stride) {
  // A zero mask would count 64 trailing zeros on a 64-bit long, and shifting by that many bits is
  // undefined.
  auto shift_of = [](unsigned long mask) { return mask ? std::countr_zero(mask) : 0; };
  auto bits_of = [](unsigned long mask) { return std::popcount(mask); };
  const int rs = shift_of(image->red_mask), gs = shift_of(image->green_mask), bs = shift_of(image->blue_mask);
  const int rb = bits_of(image->red_mask), gb = bits_of(image->green_mask), bb = bits_of(image->blue_mask);
  // Brings a channel to 8 bits. Narrow channels are stretched so that full stays full: of 5 bits,
  // 31 gives 255 and 16 gives 4080 / 31 = 131. Wide ones lose their low bits: of 10 bits, 1023 >>
  // 2 = 255. The zero case also avoids dividing by zero.
  auto scale = [](unsigned long value, int bits) -> std::uint32_t {
    if (bits <= 0) return 0;
    if (bits >= 8) return static_cast<std::uint32_t>(value >> (bits - 8));
    return static_cast<std::uint32_t>(value * 255 / ((1ul << bits) - 1));
  };
  for (int y = 0; y < image->height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(out + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < image->width; ++x) {
      // XGetPixel deals with the image's byte order and pixel size, so the masks apply to a plain
      // value.
      unsigned long pixel = XGetPixel(image, x, y);
      row[x] = scale((pixel & image->red_mask) >> rs, rb) << 16 | scale((pixel & image->green_mask) >> gs, gb) << 8 |
               scale((pixel & image->blue_mask) >> bs, bb);
    }
  }
}

// Images read through shared memory, with their segment, until released.
struct SharedImage {
  XImage* image;
  XShmSegmentInfo segment;
};
std::vector<SharedImage> shared_images;

// Through a shared memory segment when the server offers one (a local server): the image does
// not travel over the socket. Null when that is not possible; the caller reads it the plain way.
XImage* get_image_shared(GdkDisplay* display, Window root, int width, int height) {
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  if (!XShmQueryExtension(x)) return nullptr;
  XShmSegmentInfo segment{};
  const int screen = DefaultScreen(x);
  // Creates just the image header; its data pointer stays null until the segment is attached.
  XImage* image = XShmCreateImage(x, DefaultVisual(x, screen), static_cast<unsigned>(DefaultDepth(x, screen)), ZPixmap,
                                  nullptr, &segment, static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (!image) return nullptr;
  // Sized by bytes_per_line, which includes the row padding, and not by the width.
  segment.shmid =
      shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
  if (segment.shmid < 0) {
    XDestroyImage(image);
    return nullptr;
  }
  void* address = shmat(segment.shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(segment.shmid, IPC_RMID, nullptr);
    XDestroyImage(image);
    return nullptr;
  }
  segment.shmaddr = image->data = static_cast<char*>(address);
  segment.readOnly = False;
  gdk_x11_display_error_trap_push(display);
  bool attached = XShmAttach(x, &segment);
  // The server must have handled the attach before the segment is marked for removal, or it might
  // no longer find it. The sync also brings in a refusal, for example from a server on another
  // machine.
  XSync(x, False);
  // Marked for removal at once: the segment goes with the last detach, even if the program dies.
  shmctl(segment.shmid, IPC_RMID, nullptr);
  bool read = attached && XShmGetImage(x, root, image, 0, 0, AllPlanes);
  XSync(x, False);
  int x_error = gdk_x11_display_error_trap_pop(display);
  // Either sign of failure is enough: the calls can report success although the server sent an
  // error.
  if (!read || x_error) {
    // If the server refused the attach, the detach raises an error of its own, which is expected
    // here and ignored.
    gdk_x11_display_error_trap_push(display);
    if (attached) XShmDetach(x, &segment);
    XSync(x, False);
    gdk_x11_display_error_trap_pop_ignored(display);
    shmdt(segment.shmaddr);
    // XDestroyImage frees the data pointer with free(), which must not happen to shared memory.
    image->data = nullptr;
    XDestroyImage(image);
    return nullptr;
  }
  shared_images.push_back({image, segment});
  return image;
}

// Accepts images from both ways of reading: one that is not in the list has ordinary memory, which
// XDestroyImage frees itself.
void release_image(GdkDisplay* display, XImage* image) {
  for (auto it = shared_images.begin(); it != shared_images.end(); ++it) {
    if (it->image != image) continue;
    XShmDetach(GDK_DISPLAY_XDISPLAY(display), &it->segment);
    shmdt(it->segment.shmaddr);
    image->data = nullptr;
    shared_images.erase(it);
    // The erase has invalidated the iterator, so the loop must not go on.
    break;
  }
  XDestroyImage(image);
}

}  // namespace

// Asks the server for the physical key state, so it needs neither focus nor key events. The map
// has one bit per keycode: keycode 37 is bit 5 of byte 4. Keycode 0 means that the keyboard lacks
// the key.
bool modifiers_held(GdkDisplay* display) {
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  char keys[32] = {};
  XQueryKeymap(x, keys);
  for (KeySym sym : kModifierKeys) {
    KeyCode code = XKeysymToKeycode(x, sym);
    if (code != 0 && (keys[code / 8] & (1 << (code % 8)))) return true;
  }
  return false;
}

// Gives up after 100 rounds of 10 ms, about a second, and the caller goes on even if a key is
// still down.
void wait_for_modifier_release(GdkDisplay* display) {
  for (int round = 0; round < 100 && modifiers_held(display); ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

Result<Surface> freeze_root_window(GdkDisplay* display) {
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  Window root = DefaultRootWindow(x);
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(x, root, &attributes)) return make_error("无法读取根窗口的大小");
  const int width = attributes.width, height = attributes.height;

  XImage* image = get_image_shared(display, root, width, height);
  if (!image) {
    gdk_x11_display_error_trap_push(display);
    image = XGetImage(x, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    int x_error = gdk_x11_display_error_trap_pop(display);
    if (!image || x_error) {
      if (image) XDestroyImage(image);
      return make_error("无法读取屏幕图像（X 错误 " + std::to_string(x_error) + "）");
    }
  }

  Surface surface = Surface::adopt(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  // From here on the image is held, so each way out has to release it.
  if (!surface.ok()) {
    release_image(display, image);
    return make_error("无法为屏幕图像分配内存");
  }
  // Cairo requires a flush before its pixels are touched directly, and the mark_dirty call after
  // the copy so that it drops what it had cached.
  cairo_surface_flush(surface.get());
  unsigned char* out = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  // The masks describe a pixel's value, not its bytes, so a raw copy is right only if server and
  // program order bytes alike: both little-endian or both big-endian.
  const bool native_order = (image->byte_order == LSBFirst) == (std::endian::native == std::endian::little);
  if (image->bits_per_pixel == 32 && native_order && image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
      image->blue_mask == 0xff) {
    // Same layout as cairo's RGB24 (the unused top byte is ignored): row by row.
    for (int y = 0; y < height; ++y)
      std::memcpy(out + static_cast<std::ptrdiff_t>(y) * stride,
                  image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line,
                  static_cast<std::size_t>(width) * 4);
  } else {
    copy_pixels_generic(image, out, stride);
  }
  // The surface has its own copy of the pixels by now, so the image and its segment can go.
  release_image(display, image);
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

}  // namespace quorvin::capture
