#include "gui/page_window.hpp"

#include <memory>
#include <utility>
#include <variant>

#include "base/overloaded.hpp"
#include "gui/app.hpp"
#include "gui/install.hpp"
#include "gui/message_pages.hpp"
#include "gui/plugin.hpp"
#include "gui/widget_file.hpp"
#include "platform/window.hpp"

namespace installer::gui {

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
          [holder](Toolkit& toolkit) { return create_page_app(std::move(*holder), page_visuals(), toolkit); },
          *widget_file ? &recorder : nullptr, observer));
  if (!ran) return ran.error().text;
  return std::nullopt;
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
