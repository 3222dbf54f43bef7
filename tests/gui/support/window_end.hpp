// The ways a page's window ends, played on a headless window: "Exit", the
// header's close button, the window system's close request, and the window
// lost (no frame comes any more). After each, the process goes on as the
// window branch does once its window is gone (`window_outcome`).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "gui/gui_harness.hpp"
#include "gui/page_window.hpp"

namespace installer::gui::testing {

enum class WindowEnd { Exit, CloseButton, CloseRequest, Lost };

struct WindowEndCase {
  const char* name;
  WindowEnd end;
};
inline void PrintTo(const WindowEndCase& c, std::ostream* os) { *os << c.name; }

inline constexpr WindowEndCase kWindowEnds[] = {
    {"Exit", WindowEnd::Exit},
    {"close button", WindowEnd::CloseButton},
    {"close request", WindowEnd::CloseRequest},
    {"window lost", WindowEnd::Lost},
};

// The text a lost window gives the window branch.
inline const std::string kLostWindowText = "Lost the connection to the display :1";

// Ends the window of the page that `h` shows (its "Exit" reads `exit`) and
// returns what the window branch then returns.
template <class Body>
std::optional<std::string> end_window(Harness& h, WindowEnd end, const std::string& exit = "Exit") {
  switch (end) {
    case WindowEnd::Exit:
      h.click(exit);
      break;
    case WindowEnd::CloseButton:
      h.click("\u274C");
      break;
    case WindowEnd::CloseRequest:
      h.close_request();
      break;
    case WindowEnd::Lost:
      break;
  }
  if (end != WindowEnd::Lost) {
    EXPECT_TRUE(h.window().closed());
  }
  return window_outcome(h.page<Body>().head,
                        end == WindowEnd::Lost ? std::optional<std::string>(kLostWindowText) : std::nullopt);
}

}  // namespace installer::gui::testing
