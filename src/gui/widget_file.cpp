/*
 * Turns each frame's recorded widgets into tab-separated lines and writes them to the file named
 * in the environment, skipping frames whose text has not changed since the last write.
 */
#include "gui/widget_file.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/output_file.hpp"
#include "platform/system.hpp"

namespace installer::gui {

std::string widget_file_text(const Recorder& recorder) {
  std::string text;
  for (const WidgetRecord& w : recorder.widgets()) {
    // Coordinates are rounded to whole pixels with lround and the two flags become 1 or 0, so a
    // widget with x0 = 12.6 and enabled set appears as 13 and 1.
    text += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", escape_record_field(w.kind),
                        escape_record_field(w.role), escape_record_field(w.text), std::lround(w.rect.x0),
                        std::lround(w.rect.y0), std::lround(w.rect.x1), std::lround(w.rect.y1), w.enabled ? 1 : 0,
                        w.selected ? 1 : 0);
  }
  return text;
}

std::optional<WidgetFile> WidgetFile::from_environment() {
  auto value = platform::environment_variable(kWidgetFileVariable);
  if (!value || value->empty()) return std::nullopt;
  return WidgetFile(path_from_text(*value));
}

void WidgetFile::after_frame(const Recorder& recorder) {
  std::string text = widget_file_text(recorder);
  // Comparing the whole text means an unchanged frame costs no file write.
  if (written_ && *written_ == text) return;
  if (auto done = platform::replace_output_file(path_, text); !done) {
    LOG_WARN("installer::gui::widget_file", "Could not write the widget file {}: {}", path_text_lossy(path_),
             platform::os_error_text(done.error()));
    return;
  }
  // Stored only after a successful write, so a failed write is tried again on the next frame even
  // when the widgets stay the same.
  written_ = std::move(text);
}

}  // namespace installer::gui
