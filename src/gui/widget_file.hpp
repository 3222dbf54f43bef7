// The widget file: what the window shows, for programs that drive it from
// outside (the end-to-end tests find widgets by their text there). When
// INSTALLER_GUI_WIDGETS names a file, the window run rewrites it after every
// frame whose widgets changed: one line per widget with kind, role, text,
// x0, y0, x1, y1 (window pixels), enabled (0/1) and on (0/1: a chosen row, a
// switch or check that is on), separated by tabs, texts escaped as record
// fields. The file is replaced whole (a new sibling renamed over it), so a
// reader never sees half a frame. Only a regular file or a link at the name is
// replaced; a pipe, a socket, a device or a folder there is left as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/paths.hpp"
#include "gui/region.hpp"

namespace installer::gui {

inline constexpr std::string_view kWidgetFileVariable = "INSTALLER_GUI_WIDGETS";

// The lines of one frame's widgets.
std::string widget_file_text(const Recorder& recorder);

class WidgetFile {
 public:
  explicit WidgetFile(Path path) : path_(std::move(path)) {}
  // The file named by INSTALLER_GUI_WIDGETS, or nothing when it is unset or empty.
  static std::optional<WidgetFile> from_environment();

  // Rewrites the file when the frame's widgets differ from the last ones written.
  void after_frame(const Recorder& recorder);
  const Path& path() const { return path_; }

 private:
  Path path_;
  std::optional<std::string> written_;
};

}  // namespace installer::gui
