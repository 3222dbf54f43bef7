// The window shell shared by every page: the page head, the window options,
// the page visuals, the page app that draws the page each frame (logo header,
// title bar, close handling) and the view runner.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/paths.hpp"
#include "config.hpp"
#include "error.hpp"
#include "gui/region.hpp"
#include "gui/toolkit.hpp"
#include "gui/view_slot.hpp"
#include "install_config.hpp"
#include "locking_processes.hpp"
#include "platform/window.hpp"
#include "promise.hpp"

namespace installer::gui {

inline constexpr std::string_view kApplicationName = "Pellora 2026.1 Installer";
inline constexpr std::string_view kTitleText = "Pellora 2026.1";
inline constexpr MessageId kCloseWindowMessage = 12;

// The post-uninstall script that the end of a page's window owes: the page's
// own call, the installation folder it is for, and the page's log target.
struct CleanUpScript {
  std::function<Result<void>(const Path&)> start;
  Path install_dir;
  std::string_view target;
  // Empty: owed now (a removal's result is on screen). Else the page's run
  // still goes on, and the script is owed once the run has ended with a result
  // this accepts: one whose view's "Exit" starts the script.
  std::function<bool(const RunResult&)> when_run_ends;
};

// The fields every page type begins with.
struct PageHead {
  std::optional<Promise<RunResult>> promise;  // the page's running flow
  // The forced close of the applications that hold installation files, while
  // a start view's "Retry" waits for it.
  std::optional<Promise<Result<LockCheck>>> forced_close;
  std::filesystem::path log_file;
  std::vector<PreInstallRun> pre_install_runs;
  EulaEntry eula{};
  bool small_window = false;
  Language language = Language::EN;
  // What the end of the window owes, as the view drawn last left it (the view
  // runner clears it before every view): a view that shows a removal's result
  // whose "Exit" starts the post-uninstall script sets it on each frame, and so
  // does the view of a run that may end in such a result. "Exit" starts it;
  // every other end of the window (its close button, a close request, the
  // window or its display lost) leaves it to the end of the window.
  std::optional<CleanUpScript> clean_up;
};

// A page: the head, its own body and the current view.
template <class Body>
struct Page {
  PageHead head;
  Body body;
  ViewBox<Body> current_view;
};

// True while the head's promise or its forced close is present and its result
// has not arrived.
bool flow_running(const PageHead& head);

// The clean-up that a run view owes for its run: set while the run goes on,
// and once its result has arrived, when `owed` accepts that result.
void owe_clean_up_after_run(PageHead& head, CleanUpScript script, const std::function<bool(const RunResult&)>& owed);
// Starts the script the head owes, once: a start that fails is logged under
// the page's target ("Could not execute post uninstall ...") and goes no
// further. A script still waiting for its run's end is not started here.
void start_clean_up(PageHead& head);

platform::WindowOptions viewport_options(float width, float height);
Visuals page_visuals();

// The toolkit side of an app: what the shell calls once per frame.
class ToolkitApp {
 public:
  virtual ~ToolkitApp() = default;
  virtual void update(Toolkit& toolkit) = 0;
};
using ToolkitAppCreator = std::function<std::unique_ptr<ToolkitApp>(Toolkit&)>;

// Called after each frame with the frame's widgets.
using FrameObserver = std::function<void(const Recorder&)>;

// The window app: owns the toolkit context and the app; applies queued font
// changes between frames. A recorder, when given, sees every frame's widgets,
// and the observer, when given, is shown them after each frame.
class ToolkitShell final : public platform::WindowApp {
 public:
  ToolkitShell(platform::WindowHost& host, const ToolkitAppCreator& creator, Recorder* recorder = nullptr,
               FrameObserver observer = {});
  ~ToolkitShell() override;
  void before_frame(platform::WindowHost& host) override;
  void update(platform::WindowHost& host) override;
  Toolkit& toolkit() { return toolkit_; }
  ToolkitApp& app() { return *app_; }

 private:
  Toolkit toolkit_;
  std::unique_ptr<ToolkitApp> app_;
  Recorder* recorder_;
  FrameObserver observer_;
};

platform::AppCreator toolkit_window_app(ToolkitAppCreator creator, Recorder* recorder = nullptr,
                                        FrameObserver observer = {});

// --- the shell's steps (shared by every page type) ---

bool viewport_close_requested(Toolkit& toolkit);
// The close rule: a close request of this frame is refused while the page's
// run is going. Decided once the frame's view has run, so that a run the view
// started in this very frame (the first frame of a progress view, a click)
// keeps the window as well.
void refuse_close_while_running(Toolkit& toolkit, const PageHead& head);
void register_image_loader(Toolkit& toolkit);
// Draws the frame, the header and the title bar; calls `content` with the
// content region (top to bottom, items centred).
void show_page_frame(Toolkit& toolkit, const PageHead& head, const std::function<void(Region&)>& content);
void title_bar(Region& region, Rect band, Language language, bool flow, bool small_window);
void close_window_button(Region& region, Language language);
// The logo of the header: dark or light by the visuals.
std::span<const std::uint8_t> logo_bytes(bool dark);
// Sets fonts, theme and visuals of a new page app and logs that the interface started.
void prepare_page_app(Toolkit& toolkit, Language language, Visuals visuals);

template <class Body>
void run_current_view(Page<Body>& page, Toolkit& toolkit, Region& region) {
  page.head.clean_up.reset();  // the view on screen says again what it owes
  ViewSlot<Body> slot = (*page.current_view)(page.body, page.head, region);
  if (auto* next = std::get_if<NewView<Body>>(&slot.value)) {
    page.current_view = std::move(next->view);
  } else if (slot.is_exit()) {
    toolkit.host().close();
  }
}

template <class Body>
class PageApp final : public ToolkitApp {
 public:
  // The page may be shared with the one who runs the window, who looks at
  // its run once the window is gone.
  explicit PageApp(std::shared_ptr<Page<Body>> page) : page_(std::move(page)) {}
  explicit PageApp(Page<Body> page) : page_(std::make_shared<Page<Body>>(std::move(page))) {}
  void update(Toolkit& toolkit) override { update_page_app(*this, toolkit); }
  Page<Body>& page() { return *page_; }

  friend void update_page_app(PageApp& app, Toolkit& toolkit) {
    register_image_loader(toolkit);
    show_page_frame(toolkit, app.page_->head,
                    [&](Region& content) { run_current_view(*app.page_, toolkit, content); });
    refuse_close_while_running(toolkit, app.page_->head);
  }

 private:
  std::shared_ptr<Page<Body>> page_;
};

template <class Body>
std::unique_ptr<ToolkitApp> create_page_app(std::shared_ptr<Page<Body>> page, Visuals visuals, Toolkit& toolkit) {
  prepare_page_app(toolkit, page->head.language, std::move(visuals));
  return std::make_unique<PageApp<Body>>(std::move(page));
}

template <class Body>
std::unique_ptr<ToolkitApp> create_page_app(Page<Body> page, Visuals visuals, Toolkit& toolkit) {
  return create_page_app(std::make_shared<Page<Body>>(std::move(page)), std::move(visuals), toolkit);
}

}  // namespace installer::gui
