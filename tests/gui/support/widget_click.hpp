// A click on a widget of the real window, as a person gives it: xdotool moves
// the pointer from the screen's corner into the window (so the toolkit follows
// the pointer also in a window without focus) to the widget's middle and
// clicks there.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/support/widget_lines.hpp"
#include "gui/support/x_server.hpp"
#include "support/owned_process.hpp"

namespace installer::testing {

inline constexpr const char* kXdotool = "/usr/bin/xdotool";

// The environment of a program under test that opens the real window on
// `server`: the machine root, software drawing, English texts, no faults, and
// the widget file it rewrites.
inline std::vector<std::string> window_program_environment(const XServer& server, const std::filesystem::path& root,
                                                           const std::filesystem::path& widgets) {
  return {"INSTALLER_MACHINE_ROOT=" + root.string(),
          "DISPLAY=" + server.name(),
          "WAYLAND_DISPLAY=",
          "LIBGL_ALWAYS_SOFTWARE=1",
          "LANGUAGE=",
          "LC_ALL=en_US.UTF-8",
          "INSTALLER_FAULTS=",
          "INSTALLER_GUI_WIDGETS=" + widgets.string()};
}

// Clicks the middle of `w` in `window` of `server`; xdotool's output goes to
// `output`.
inline void click_widget(const XServer& server, Window window, const Widget& w,
                         const std::filesystem::path& output) {
  const Geometry g = geometry(server.display(), window);
  OwnedProcess::Options options;
  options.args = {kXdotool, "mousemove", "0", "0", "mousemove",
                  std::to_string(g.x + (w.x0 + w.x1) / 2), std::to_string(g.y + (w.y0 + w.y1) / 2),
                  "click", "1"};
  options.env = {"DISPLAY=" + server.name()};
  options.output = output;
  OwnedProcess xdotool(options);
  ASSERT_TRUE(xdotool.started()) << xdotool.error();
  EXPECT_EQ(xdotool.wait_exit(std::chrono::seconds(60)), 0) << read_text(output);
}

}  // namespace installer::testing
