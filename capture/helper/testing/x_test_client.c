/* A small X client for the capture helper's GUI tests (there is no window manager there).
 *   x_test_client pattern   sets the root window's background to the test pattern, prints "ready" and
 *                           stays connected until killed (the server resets when its last client
 *                           goes): pixel (x, y) = (x mod 256, y mod 256, (7x + 13y) mod 256)
 *   x_test_client grab      grabs the pointer and keyboard, prints "grabbed", holds them until killed */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int set_pattern(Display* display) {
  Window root = DefaultRootWindow(display);
  int screen = DefaultScreen(display);
  int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  Visual* visual = DefaultVisual(display, screen);
  int depth = DefaultDepth(display, screen);
  if (depth != 24 || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff) {
    fprintf(stderr, "the test pattern needs a 24-bit true-colour screen\n");
    return 1;
  }
  char* data = malloc((size_t)width * height * 4);
  XImage* image = XCreateImage(display, visual, 24, ZPixmap, 0, data, width, height, 32, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      XPutPixel(image, x, y, (unsigned long)(x & 255) << 16 | (unsigned long)(y & 255) << 8 | ((7 * x + 13 * y) & 255));
  Pixmap pixmap = XCreatePixmap(display, root, width, height, 24);
  GC gc = XCreateGC(display, pixmap, 0, NULL);
  XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, width, height);
  XSetWindowBackgroundPixmap(display, root, pixmap);
  XClearWindow(display, root);
  XFreeGC(display, gc);
  XFreePixmap(display, pixmap); /* the root window keeps its own reference */
  XDestroyImage(image);
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);
  for (;;) pause();
}

static int hold_grab(Display* display) {
  Window root = DefaultRootWindow(display);
  if (XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) != GrabSuccess ||
      XGrabPointer(display, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime) !=
          GrabSuccess) {
    fprintf(stderr, "grab failed\n");
    return 1;
  }
  XSync(display, False);
  printf("grabbed\n");
  fflush(stdout);
  for (;;) pause();
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: x_test_client pattern|grab\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  int status = strcmp(argv[1], "pattern") == 0 ? set_pattern(display) : strcmp(argv[1], "grab") == 0 ? hold_grab(display) : 2;
  XCloseDisplay(display);
  return status;
}
