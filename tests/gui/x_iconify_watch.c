/* Reports the requests to iconify a window, as a window manager would receive them: the
 * WM_CHANGE_STATE client message to the root window (ICCCM 4.1.4) with IconicState. GUI tests
 * run without a window manager, so nothing else sees these. Prints "ready" once it listens,
 * then "iconify <window-id>" (decimal, as xdotool prints ids) for each request. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>

int main(void) {
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  Atom change_state = XInternAtom(display, "WM_CHANGE_STATE", False);
  /* Substructure notification, not redirection: another client may still manage windows. */
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == ClientMessage && event.xclient.message_type == change_state &&
        event.xclient.data.l[0] == IconicState) {
      printf("iconify %lu\n", (unsigned long)event.xclient.window);
      fflush(stdout);
    }
  }
}
