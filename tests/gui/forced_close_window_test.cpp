// The forced close of the applications in the real window, under an X server
// of the test's own that goes away while the close works: the process waits
// for the close before it logs its outcome and lets the single-instance mutex
// go. The page runs in a program of its own (gui_forced_close_window) whose
// stand-in close is held until the test lets it end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/named_mutex.hpp"
#include "platform/win32_codes.hpp"
#include "gui/support/widget_click.hpp"
#include "gui/support/widget_lines.hpp"
#include "support/fresh_machine.hpp"
#include "support/owned_process.hpp"
// Last: the X headers define names the others use.
#include "gui/support/x_server.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::OwnedProcess;
using testing::read_text;
using testing::read_widgets;
using testing::Widget;

constexpr const char* kTitle = "Pellora 2026.1 Installer";
using testing::kXdotool;
constexpr const char* kMutex = "forced-close-window-test";
constexpr auto kLimit = 60s;

// Whether the mutex exists, that is whether a process holds it: looked at by
// taking it, and let go again at once.
std::optional<bool> mutex_held() {
  platform::CreateMutexResult created = platform::create_mutex(kMutex);
  if (!created.handle.valid()) return std::nullopt;
  const bool held = created.last_error == platform::win32::kErrorAlreadyExists;
  (void)created.handle.close();
  return held;
}

class ForcedCloseWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(testing::kXvfb) || !fs::exists(kXdotool)) {
      GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/setup.sh)";
    }
    fs::create_directories(machine_.root());
    server_ = std::make_unique<testing::XServer>(machine_.scratch() / "xvfb.log");
    ASSERT_NE(server_->display(), nullptr) << server_->error();
  }

  fs::path log_file() const { return machine_.scratch() / "window.log"; }
  fs::path widgets() const { return machine_.scratch() / "window.widgets"; }
  fs::path output() const { return machine_.scratch() / "window.out"; }
  fs::path release() const { return machine_.scratch() / "release"; }

  OwnedProcess start() {
    OwnedProcess::Options options;
    options.args = {INSTALLER_GUI_FORCED_CLOSE_WINDOW, log_file().string(), release().string(), kMutex};
    options.env = testing::window_program_environment(*server_, machine_.root(), widgets());
    options.cwd = machine_.scratch();
    options.output = output();
    return OwnedProcess(options);
  }

  std::optional<Widget> widget(const std::string& text, const std::string& kind) {
    return testing::wait_for_widget(widgets(), [&](const Widget& w) { return w.text == text && w.enabled && w.kind == kind; });
  }

  void click(Window window, const Widget& w) {
    testing::click_widget(*server_, window, w, machine_.scratch() / "xdotool.out");
  }

  // The run's lines as standard output shows them ("<time> LEVEL message").
  bool logged(const std::string& text) const { return read_text(output()).find(text) != std::string::npos; }

  // Members end in reverse order: the server, then the machine and its folder.
  testing::FreshMachineRoot machine_;
  std::unique_ptr<testing::XServer> server_;
};

// The display goes while "Retry" closes the applications: the mutex stays
// taken until the close has ended, and the log holds the close's end before
// the process's outcome.
TEST_F(ForcedCloseWindow, TheDisplayLostDuringTheCloseWaitsForItsEnd) {
  OwnedProcess run = start();
  ASSERT_TRUE(run.started()) << run.error();
  Window w = 0;
  eventually([&] { return (w = testing::find_window(server_->display(), kTitle, 800)) != 0; });
  ASSERT_NE(w, 0u) << read_text(output());
  const auto retry = widget("Retry", "button");
  ASSERT_TRUE(retry) << read_text(output());
  click(w, *retry);
  ASSERT_TRUE(eventually([&] { return logged("The stand-in close started"); })) << read_text(output());
  const std::string display = server_->name();
  server_->end_server();

  const std::string waiting = "INFO The window is gone; waiting for the forced close of the applications to end";
  EXPECT_TRUE(eventually([&] { return logged(waiting) || !run.running(); })) << read_text(output());
  EXPECT_TRUE(logged(waiting)) << read_text(output());
  EXPECT_TRUE(run.running()) << "the process waits for the close\n" << read_text(output());
  EXPECT_EQ(mutex_held(), true) << "the mutex is kept while the close works\n" << read_text(output());
  EXPECT_FALSE(logged("Error while running installer")) << read_text(output());

  std::ofstream(release()) << "go\n";
  EXPECT_EQ(run.wait_exit(kLimit), 1) << read_text(output());
  const std::string log = read_text(output());
  const auto lost = log.find("ERROR Error while running installer: Lost the connection to the display " + display);
  const auto waited = log.find(waiting);
  const auto close_ended = log.find("INFO The stand-in close ended");
  const auto reported = log.find("INFO The forced close of the applications ended without its window");
  ASSERT_NE(lost, std::string::npos) << log;
  ASSERT_NE(waited, std::string::npos) << log;
  ASSERT_NE(close_ended, std::string::npos) << log;
  ASSERT_NE(reported, std::string::npos) << log;
  EXPECT_LT(waited, close_ended) << log;
  EXPECT_LT(close_ended, reported) << log;
  EXPECT_LT(reported, lost) << log;
  EXPECT_EQ(log.find("X connection to"), std::string::npos) << log;
  EXPECT_EQ(mutex_held(), false) << "the mutex goes with the process";
}

}  // namespace
}  // namespace installer
