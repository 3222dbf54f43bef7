#include "gui/page_window.hpp"

#include <memory>
#include <utility>
#include <variant>

#include "gui/app.hpp"
#include "gui/install.hpp"
#include "gui/message_pages.hpp"
#include "gui/plugin.hpp"
#include "gui/widget_file.hpp"
#include "platform/window.hpp"

namespace installer::gui {

namespace {

constexpr std::string_view kNoWindowPage = "window toolkit not available";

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
  if (auto* install = std::get_if<InstallPage>(&page)) {
    return run_window_page(install_page(*install, log_file, std::move(services.install)));
  }
  if (auto* message = std::get_if<MessagePage>(&page)) return run_window_page(message_page(*message, log_file));
  if (auto* running = std::get_if<AlreadyRunningPage>(&page)) {
    return run_window_page(already_running_page(*running, log_file));
  }
  if (auto* plugin = std::get_if<PluginPage>(&page)) {
    return run_window_page(plugin_page(*plugin, log_file, std::move(services.plugin)));
  }
  if (auto* patch = std::get_if<PatchPage>(&page)) {
    return run_window_page(patch_page(std::move(*patch), log_file, std::move(services.patch)));
  }
  if (auto* modify = std::get_if<ModifyPage>(&page)) {
    return run_window_page(modify_page(std::move(*modify), log_file, std::move(services.modify)));
  }
  return std::string(kNoWindowPage);
}

}  // namespace installer::gui
