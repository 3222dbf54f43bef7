#include "gui/page_window.hpp"

#include <memory>
#include <utility>
#include <variant>

#include "base/log.hpp"
#include "base/overloaded.hpp"
#include "gui/app.hpp"
#include "gui/install.hpp"
#include "gui/message_pages.hpp"
#include "gui/plugin.hpp"
#include "gui/widget_file.hpp"
#include "platform/window.hpp"

namespace installer::gui {

namespace {

constexpr std::string_view kTarget = "installer";

// A forced close of the applications that the window left going (its display
// lost under the close) is waited for, as a run is: the process keeps the
// installation to itself until the close has ended, and logs the close's
// outcome, which the page cannot show any more.
void wait_for_forced_close(PageHead& head) {
  if (!head.forced_close || !head.forced_close->pending()) return;
  LOG_INFO(kTarget, "The window is gone; waiting for the forced close of the applications to end");
  head.forced_close->wait();
  const Result<LockCheck>& done = *head.forced_close->ready();
  if (done) {
    LOG_INFO(kTarget, "The forced close of the applications ended without its window");
  } else {
    LOG_ERROR(kLockCheckTarget, "Could not force shut down: {}", fmt_error(done.error()));
  }
  head.forced_close.reset();
}

// What the run means for the process once its window has ended. A window ends
// before its page's run has shown its outcome only when its display went away
// (or when a close got through); the run then goes on to its end, as a silent
// run would, and its outcome is the outcome of the whole: logged here, as the
// page cannot show it any more.
std::optional<std::string> run_outcome(PageHead& head, std::optional<std::string> window_failure) {
  if (!head.promise || (!window_failure && !flow_running(head))) return window_failure;
  if (window_failure) LOG_ERROR(kTarget, "{}", *window_failure);
  if (flow_running(head)) LOG_INFO(kTarget, "The window is gone; waiting for the run to end");
  head.promise->wait();
  const RunResult& result = *head.promise->ready();
  if (!result) return fmt_error(result.error());
  LOG_INFO(kTarget, "The run ended successfully without its window");
  return std::nullopt;
}

// The post-uninstall script that the view on screen last owed: the script of
// a removal's result, or of a run that has now ended in such a result. Any end
// of the window starts it, as "Exit" would have ("Exit" itself has started it
// already and left nothing owed).
void start_owed_clean_up(PageHead& head) {
  if (!head.clean_up) return;
  if (head.clean_up->when_run_ends) {
    const RunResult* result = nullptr;
    if (head.promise) {
      head.promise->wait();
      result = head.promise->ready();
    }
    if (result == nullptr || !head.clean_up->when_run_ends(*result)) {
      head.clean_up.reset();
      return;
    }
    head.clean_up->when_run_ends = nullptr;
  }
  LOG_INFO(kTarget, "The window has ended on a removal; starting the post-uninstall script");
  start_clean_up(head);
}

}  // namespace

std::optional<std::string> window_outcome(PageHead& head, std::optional<std::string> window_failure) {
  wait_for_forced_close(head);
  std::optional<std::string> outcome = run_outcome(head, std::move(window_failure));
  start_owed_clean_up(head);
  return outcome;
}

namespace {

template <class Body>
std::optional<std::string> run_window_page(Page<Body> page) {
  const bool small = page.head.small_window;
  auto holder = std::make_shared<Page<Body>>(std::move(page));
  auto widget_file = std::make_shared<std::optional<WidgetFile>>(WidgetFile::from_environment());
  Recorder recorder;
  FrameObserver observer;
  if (*widget_file) observer = [widget_file](const Recorder& frame) { (*widget_file)->after_frame(frame); };
  auto ran = platform::run_native_window(
      kApplicationName, viewport_options(small ? 500.0f : 800.0f, small ? 200.0f : 510.0f),
      toolkit_window_app(
          [holder](Toolkit& toolkit) { return create_page_app(holder, page_visuals(), toolkit); },
          *widget_file ? &recorder : nullptr, observer));
  return window_outcome(holder->head, ran ? std::nullopt : std::optional<std::string>(ran.error().text));
}

}  // namespace

std::optional<std::string> run_page_in_window(installer::Page page, const Path& log_file, WindowServices services) {
  // Every mode has its window page: a new page type fails to build here until it has one.
  return std::visit(
      Overloaded{
          [&](InstallPage& p) { return run_window_page(install_page(p, log_file, std::move(services.install))); },
          [&](UninstallPage& p) {
            return run_window_page(uninstall_page(std::move(p), log_file, std::move(services.uninstall)));
          },
          [&](PatchPage& p) { return run_window_page(patch_page(std::move(p), log_file, std::move(services.patch))); },
          [&](MessagePage& p) { return run_window_page(message_page(p, log_file)); },
          [&](CleanPage& p) { return run_window_page(clean_page(std::move(p), log_file, std::move(services.clean))); },
          [&](PluginPage& p) { return run_window_page(plugin_page(p, log_file, std::move(services.plugin))); },
          [&](AlreadyRunningPage& p) { return run_window_page(already_running_page(p, log_file)); },
          [&](ModifyPage& p) {
            return run_window_page(modify_page(std::move(p), log_file, std::move(services.modify)));
          },
      },
      page);
}

}  // namespace installer::gui
