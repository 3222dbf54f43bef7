// Another program on the X server, for the window tests: it asks the
// installer for something from a window of its own and destroys that window
// at once, so the installer's answer fails on a window that is gone.
//
//   gui_x_peer drag WINDOW   a drag (XdndEnter, XdndPosition) enters WINDOW
//                            (its XID, decimal or 0x-hexadecimal)
//   gui_x_peer clipboard     asks the clipboard's owner for its text
//
// DISPLAY names the server. The requests and the destruction of the window go
// to the server while this program holds it grabbed, so the window is gone
// before any other client can answer. Exit code 0 when all was sent, 1 when
// the server cannot be reached, 2 on a wrong command line.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// XDND's protocol version that the drag speaks.
constexpr long kXdndVersion = 5;

Window own_window(Display* d) { return XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0); }

void send_message(Display* d, Window target, const char* type, const long (&data)[5]) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = target;
  e.xclient.message_type = XInternAtom(d, type, False);
  e.xclient.format = 32;
  for (int i = 0; i < 5; ++i) e.xclient.data.l[i] = data[i];
  XSendEvent(d, target, False, NoEventMask, &e);
}

// Enters `target` with a drag of a file list over its middle, from a window
// destroyed right after.
int drag(Display* d, Window target) {
  XWindowAttributes a{};
  if (XGetWindowAttributes(d, target, &a) == 0) {
    std::fprintf(stderr, "gui_x_peer: no window 0x%lx\n", target);
    return 1;
  }
  int x = 0;
  int y = 0;
  Window child = 0;
  XTranslateCoordinates(d, target, DefaultRootWindow(d), a.width / 2, a.height / 2, &x, &y, &child);
  const long file_list = static_cast<long>(XInternAtom(d, "text/uri-list", False));
  const long copy = static_cast<long>(XInternAtom(d, "XdndActionCopy", False));
  const Window source = own_window(d);
  XSync(d, False);
  XGrabServer(d);
  const long source_id = static_cast<long>(source);
  send_message(d, target, "XdndEnter", {source_id, kXdndVersion << 24, file_list, 0, 0});
  send_message(d, target, "XdndPosition", {source_id, 0, (long(x) << 16) | long(y), CurrentTime, copy});
  XDestroyWindow(d, source);
  XUngrabServer(d);
  XSync(d, False);
  return 0;
}

// Asks the clipboard's owner for its text into a property of a window
// destroyed right after.
int clipboard(Display* d) {
  const Window requestor = own_window(d);
  XSync(d, False);
  XGrabServer(d);
  XConvertSelection(d, XInternAtom(d, "CLIPBOARD", False), XInternAtom(d, "UTF8_STRING", False),
                    XInternAtom(d, "GUI_X_PEER_TEXT", False), requestor, CurrentTime);
  XDestroyWindow(d, requestor);
  XUngrabServer(d);
  XSync(d, False);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  Window target = 0;
  if (command == "drag" && argc == 3) {
    char* end = nullptr;
    target = std::strtoul(argv[2], &end, 0);
    if (end == argv[2] || *end != '\0' || target == 0) return 2;
  } else if (command != "clipboard" || argc != 2) {
    std::fprintf(stderr, "usage: gui_x_peer drag WINDOW | gui_x_peer clipboard\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "gui_x_peer: cannot open the display\n");
    return 1;
  }
  const int code = command == "drag" ? drag(d, target) : clipboard(d);
  XCloseDisplay(d);
  return code;
}
