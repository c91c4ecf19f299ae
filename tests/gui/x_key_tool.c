/* Keyboard helpers for the capture shortcut's GUI tests (the display has no desktop).
 *   x_key_tool grab <key> <modifier>...   holds a passive grab of the chord on the root window, as
 *                                          another program would (all Caps Lock / Num Lock variants),
 *                                          prints "grabbed" and stays until killed; exit 1 if refused
 *   x_key_tool press <key> <modifier>...  presses and releases the chord through XTest and prints
 *                                          the time the key went down (ms since the epoch)
 *   x_key_tool modifiers                   prints the current modifier mask in hex
 * <key> is a key symbol name such as "b"; modifiers are control, alt, super, shift. */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

static int refused = 0;

static int on_error(Display* display, XErrorEvent* error) {
  (void)display;
  if (error->error_code == BadAccess) refused = 1;
  return 0;
}

struct chord {
  KeyCode key;
  unsigned int mask;
  KeyCode modifiers[4];
  int modifier_count;
};

/* The chord of argv[2] and the modifier names after it; 0, or 2 with a message. */
static int parse_chord(Display* display, int argc, char** argv, struct chord* chord) {
  KeySym keysym = XStringToKeysym(argv[2]);
  chord->key = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
  if (chord->key == 0) {
    fprintf(stderr, "no key code for %s\n", argv[2]);
    return 2;
  }
  static const struct {
    const char* name;
    unsigned int mask;
    KeySym keysym;
  } known[] = {{"control", ControlMask, XK_Control_L}, {"alt", Mod1Mask, XK_Alt_L},
               {"super", Mod4Mask, XK_Super_L}, {"shift", ShiftMask, XK_Shift_L}};
  chord->mask = 0;
  chord->modifier_count = 0;
  for (int i = 3; i < argc; ++i) {
    int found = -1;
    for (int k = 0; k < 4; ++k)
      if (strcmp(argv[i], known[k].name) == 0) found = k;
    if (found < 0 || chord->modifier_count == 4) {
      fprintf(stderr, "unknown modifier %s\n", argv[i]);
      return 2;
    }
    chord->mask |= known[found].mask;
    chord->modifiers[chord->modifier_count++] = XKeysymToKeycode(display, known[found].keysym);
  }
  return 0;
}

static int grab(Display* display, int argc, char** argv) {
  struct chord chord;
  if (parse_chord(display, argc, argv, &chord) != 0) return 2;
  XSetErrorHandler(on_error);
  Window root = DefaultRootWindow(display);
  const unsigned int locks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
  for (int i = 0; i < 4; ++i) XGrabKey(display, chord.key, chord.mask | locks[i], root, False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  if (refused) {
    fprintf(stderr, "the chord is held by another client\n");
    return 1;
  }
  printf("grabbed\n");
  fflush(stdout);
  for (;;) pause();
}

static int press(Display* display, int argc, char** argv) {
  struct chord chord;
  if (parse_chord(display, argc, argv, &chord) != 0) return 2;
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    fprintf(stderr, "no XTest extension\n");
    return 1;
  }
  for (int i = 0; i < chord.modifier_count; ++i) XTestFakeKeyEvent(display, chord.modifiers[i], True, CurrentTime);
  XSync(display, False);
  struct timeval now;
  gettimeofday(&now, NULL);
  XTestFakeKeyEvent(display, chord.key, True, CurrentTime);
  XFlush(display);
  long long down = (long long)now.tv_sec * 1000 + now.tv_usec / 1000;
  XTestFakeKeyEvent(display, chord.key, False, CurrentTime);
  for (int i = chord.modifier_count - 1; i >= 0; --i) XTestFakeKeyEvent(display, chord.modifiers[i], False, CurrentTime);
  XSync(display, False);
  printf("%lld\n", down);
  return 0;
}

static int modifiers(Display* display) {
  Window root_return, child_return;
  int root_x, root_y, x, y;
  unsigned int mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root_return, &child_return, &root_x, &root_y, &x, &y, &mask);
  printf("0x%x\n", mask);
  return 0;
}

int main(int argc, char** argv) {
  const char* mode = argc >= 2 ? argv[1] : "";
  int chord_mode = argc >= 3 && (strcmp(mode, "grab") == 0 || strcmp(mode, "press") == 0);
  if (!chord_mode && !(argc == 2 && strcmp(mode, "modifiers") == 0)) {
    fprintf(stderr, "usage: x_key_tool grab|press <key> <modifier>... | modifiers\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  int status = strcmp(mode, "grab") == 0 ? grab(display, argc, argv)
               : strcmp(mode, "press") == 0 ? press(display, argc, argv)
                                            : modifiers(display);
  XCloseDisplay(display);
  return status;
}
