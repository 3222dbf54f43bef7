// A test page in the native window, for the tests that run it under Xvfb.
//
//   gui_window_probe LANGUAGE-CODE small|large TRIGGER_FILE [SCENE]
//
// The page shows catalogue texts in the language and a primary button; its
// run stays pending until TRIGGER_FILE exists. Exit code 0 when the window
// closed normally, 1 with the window layer's error text.
//
// A SCENE shows one of the result controls instead (no run pending):
//   dialog-explorer  the close-applications dialog while Explorer holds a file
//   dialog-failed    the dialog after a forced close failed (switch on)
//   command          the failure view of a failed command, with the log file
//   rows             a failure view with the patch page's row of buttons
//   slideshow-N      the highlight slideshow on slide N (not advancing), with
//                    the progress note and the busy bar below it
#include <cstdio>
#include <filesystem>
#include <string>

#include <fstream>

#include "gui/app.hpp"
#include "gui/custom_button.hpp"
#include "gui/lock_check.hpp"
#include "gui/panels.hpp"
#include "gui/progress_widget.hpp"
#include "gui/result_views.hpp"
#include "gui/slideshow.hpp"
#include "messages.hpp"

using namespace installer;
using namespace installer::gui;

namespace {

struct ProbeBody {
  std::filesystem::path trigger;
  Sender<RunResult> sender;
};

struct SceneBody {
  LockCheck lock;
  SlideshowState slideshow;
};

// Draws the page of a scene in the window; false for an unknown scene.
std::optional<int> run_scene(const std::string& scene, Language language, const std::filesystem::path& dir) {
  Page<SceneBody> page;
  page.head.language = language;
  page.head.log_file = dir / "installer.log";
  std::ofstream(page.head.log_file) << "{}\n";
  if (scene == "dialog-explorer" || scene == "dialog-failed") {
    if (scene == "dialog-explorer") {
      page.body.lock = LockCheck{{"A.exe", "explorer.exe"}, true, false, false};
    } else {
      page.body.lock = LockCheck{{"A.exe", "b.exe"}, false, true, true};
    }
    page.current_view = make_view<SceneBody>([](SceneBody& body, PageHead& head, Region& region) {
      close_applications_dialog(region, body.lock, head.language, false);
      ViewSlot<SceneBody> slot;
      ActionButtonSpec<SceneBody> retry;
      retry.primary = true;
      retry.label = std::string(message_text(kRetryMessage, head.language));
      retry.language = head.language;
      retry.result = &slot;
      retry.on_click = [](ViewSlot<SceneBody>&) {};
      placed_action_button(region, retry);
      return slot;
    });
  } else if (scene == "command") {
    page.current_view = failure_view<SceneBody>(ErrorDetails::Command{"helper.exe /quiet", "-1603"});
  } else if (scene == "rows") {
    page.current_view = make_view<SceneBody>([](SceneBody&, PageHead& head, Region& region) {
      const Rgba error = region.toolkit().visuals().error_fg;
      failure_heading(region, head.language, error);
      region.add_space(10);
      region.nested(Layout::top_down(), [&](Region& column) {
        support_contact_panel(column, ErrorDetails::Message{{"C:\\Program Files\\Quindle\\Pellora 2026.1"}, 89},
                              error, head.language, head.log_file);
      });
      ViewSlot<SceneBody> slot;
      const ViewSupplier<SceneBody> stay = [] {
        return make_view<SceneBody>([](SceneBody&, PageHead&, Region&) { return ViewSlot<SceneBody>{}; });
      };
      region.nested(Layout::right_to_left(Align::Max),
                    [&](Region& row) { patch_failure_row(row, head, slot, stay, stay); });
      return slot;
    });
  } else if (scene.starts_with("slideshow-")) {
    const std::string number = scene.substr(std::string_view("slideshow-").size());
    if (number.empty() || number.size() > 2 || number.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    page.body.slideshow = SlideshowState{std::stoull(number), 0, false};
    page.current_view = make_view<SceneBody>([](SceneBody& body, PageHead& head, Region& region) {
      show_highlight_slideshow(body.slideshow, region, head.language);
      small_note_label(region, std::string(message_text(7, head.language)));
      busy_progress_bar(region);
      return ViewSlot<SceneBody>{};
    });
  } else {
    return std::nullopt;
  }
  auto holder = std::make_shared<Page<SceneBody>>(std::move(page));
  auto result = platform::run_native_window(
      kApplicationName, viewport_options(800, 510), toolkit_window_app([holder](Toolkit& toolkit) {
        return create_page_app(std::move(*holder), page_visuals(), toolkit);
      }));
  if (!result) {
    std::fprintf(stderr, "Error while running installer: %s\n", result.error().text.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: gui_window_probe LANGUAGE small|large TRIGGER_FILE [SCENE]\n");
    return 2;
  }
  auto language = language_from_code(argv[1]);
  if (!language) return 2;
  bool small = std::string(argv[2]) == "small";
  if (argc == 5) {
    auto code = run_scene(argv[4], *language, std::filesystem::path(argv[3]).parent_path());
    return code ? *code : 2;
  }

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
