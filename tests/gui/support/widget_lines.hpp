// What a program that drives the real window reads: the widget file that the
// window run rewrites after each changed frame, and a bounded wait for a
// condition on it.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/text.hpp"

namespace installer::testing {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One line of the widget file.
struct Widget {
  std::string kind, role, text;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool enabled = false, on = false;
};

// The lines of the widget file: kind, role, text, x0, y0, x1, y1, enabled, on.
inline std::vector<Widget> read_widgets(const std::filesystem::path& file) {
  std::vector<Widget> widgets;
  const std::string text = read_text(file);
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string_view line(text.data() + at, (end == std::string::npos ? text.size() : end) - at);
    at = end == std::string::npos ? text.size() : end + 1;
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', start);
      fields.push_back(unescape_record_field(line.substr(start, tab - start)));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (fields.size() != 9) continue;
    Widget w{fields[0], fields[1], fields[2]};
    w.x0 = std::stoi(fields[3]);
    w.y0 = std::stoi(fields[4]);
    w.x1 = std::stoi(fields[5]);
    w.y1 = std::stoi(fields[6]);
    w.enabled = fields[7] == "1";
    w.on = fields[8] == "1";
    widgets.push_back(std::move(w));
  }
  return widgets;
}

// True once `done` holds, checked every 20 ms until the limit.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Waits for a widget of the file that `wanted` accepts: the first one,
// or nothing at the limit.
template <class F>
std::optional<Widget> wait_for_widget(const std::filesystem::path& file, F wanted,
                                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  std::optional<Widget> found;
  eventually(
      [&] {
        for (const Widget& w : read_widgets(file)) {
          if (wanted(w)) {
            found = w;
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

}  // namespace installer::testing
