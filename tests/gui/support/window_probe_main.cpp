// A test page in the native window, for the tests that run it under Xvfb.
//
//   gui_window_probe LANGUAGE-CODE small|large TRIGGER_FILE
//
// The page shows catalogue texts in the language and a primary button; its
// run stays pending until TRIGGER_FILE exists. Exit code 0 when the window
// closed normally, 1 with the window layer's error text.
#include <cstdio>
#include <filesystem>
#include <string>

#include "gui/app.hpp"
#include "gui/progress_widget.hpp"
#include "messages.hpp"

using namespace installer;
using namespace installer::gui;

namespace {

struct ProbeBody {
  std::filesystem::path trigger;
  Sender<RunResult> sender;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: gui_window_probe LANGUAGE small|large TRIGGER_FILE\n");
    return 2;
  }
  auto language = language_from_code(argv[1]);
  if (!language) return 2;
  bool small = std::string(argv[2]) == "small";

  Page<ProbeBody> page;
  page.head.language = *language;
  page.head.small_window = small;
  auto [sender, receiver] = make_channel<RunResult>();
  page.head.promise = Promise<RunResult>{std::move(receiver)};
  page.body.trigger = argv[3];
  page.body.sender = std::move(sender);
  page.current_view = make_view<ProbeBody>([](ProbeBody& body, PageHead& head, Region& region) {
    if (head.promise && std::filesystem::exists(body.trigger)) body.sender.send(RunResult{InstallerWarnings{}});
    if (head.promise) head.promise->poll();
    region.label(RichText(std::string(message_text(7, head.language))).as_heading());
    region.wrapping_label(std::string(message_text(56, head.language)));
    if (flow_running(head)) busy_progress_bar(region);
    ViewSlot<ProbeBody> slot;
    ActionButtonSpec<ProbeBody> spec;
    spec.primary = true;
    spec.label = std::string(message_text(60, head.language));
    spec.language = head.language;
    spec.result = &slot;
    spec.on_click = [](ViewSlot<ProbeBody>& r) { r = Exit{}; };
    placed_action_button(region, spec);
    return slot;
  });

  auto holder = std::make_shared<Page<ProbeBody>>(std::move(page));
  float width = small ? 500 : 800;
  float height = small ? 200 : 510;
  auto result = platform::run_native_window(
      kApplicationName, viewport_options(width, height), toolkit_window_app([holder](Toolkit& toolkit) {
        return create_page_app(std::move(*holder), page_visuals(), toolkit);
      }));
  if (!result) {
    std::fprintf(stderr, "Error while running installer: %s\n", result.error().text.c_str());
    return 1;
  }
  return 0;
}
