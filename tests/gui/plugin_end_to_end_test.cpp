// The plug-in page in the real window, with the release's calls, under an X
// server of the test's own: a user picks the region, accepts the licence,
// chooses the one product of the family on the machine and installs. The
// machine afterwards is the one an in-process plug-in install leaves on the
// same root. Widgets are found in the widget file the window writes
// (INSTALLER_GUI_WIDGETS), clicks go through xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "installable.hpp"
#include "platform/machine.hpp"
#include "platform/machine_snapshot.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/system.hpp"
#include "platform/system_programs.hpp"
#include "plugin.hpp"
#include "registry_values.hpp"
#include "support/fresh_machine.hpp"
#include "support/holder_processes.hpp"
#include "gui/support/widget_click.hpp"
#include "gui/support/widget_lines.hpp"
#include "support/owned_process.hpp"
#include "support/temp_dir.hpp"
#include "uninstall_key.hpp"
// Last: the X headers define names the others use.
#include "gui/support/x_server.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::OwnedProcess;

constexpr const char* kTitle = "Pellora 2026.1 Installer";
using testing::kXdotool;
constexpr const char* kProductName = "QD Orbika 2026.1";
constexpr auto kLimit = 60s;

using testing::eventually;
using testing::read_text;
using testing::read_widgets;
using testing::Widget;

// Points this process at a machine root for the life of the object.
class RootInUse {
 public:
  explicit RootInUse(const fs::path& root) : env_(std::string(platform::kMachineRootVariable), root.string()) {
    platform::set_machine_root(root);
  }

 private:
  testing::ScopedEnv env_;
};

class PluginEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(testing::kXvfb) || !fs::exists(kXdotool)) {
      GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/setup.sh)";
    }
    fs::create_directories(dir_.path() / "media");
    std::ofstream(executable(), std::ios::binary) << std::string(200000, 'I');
    server_ = std::make_unique<testing::XServer>(dir_.path() / "xvfb.log");
    ASSERT_NE(server_->display(), nullptr) << server_->error();
  }

  // The process keeps the store of the root it used last open; a look at
  // another root closes it, so that a new machine at the same path gets its own.
  void leave_root() {
    RootInUse other(dir_.path() / "other-machine");
    EXPECT_TRUE(platform::registry::open_key(platform::registry::Hive::LocalMachine, "SOFTWARE",
                                             platform::registry::kKeyRead));
  }

  // Every run uses the same root path, so that records and entries naming it compare.
  fs::path root() const { return dir_.path() / "machine"; }
  fs::path product_dir() const { return root() / "Program Files" / "Quindle" / kProductName; }
  fs::path executable() const { return dir_.path() / "media" / "pellora2026.1.exe"; }
  fs::path log_file() const { return dir_.path() / "plugin.log"; }
  fs::path widgets() const { return dir_.path() / "plugin.widgets"; }
  fs::path output() const { return dir_.path() / "plugin.out"; }

  // A fresh machine with the family's product `kProductName` installed, when `seeded`.
  void make_machine(bool seeded) {
    fs::create_directories(root() / "Windows" / "Temp");
    ASSERT_TRUE(platform::provision_system_programs(root()));
    if (!seeded) return;
    fs::create_directories(product_dir());
    std::ofstream(product_dir() / "qdorbika.exe") << "host program";
    RootInUse in_use(root());
    namespace reg = platform::registry;
    auto entry = reg::create_key(reg::Hive::LocalMachine, uninstall_entry_path(kProductName), reg::kKeyAllAccess);
    ASSERT_TRUE(entry);
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"DisplayName", kProductName}, {"DisplayVersion", "2026.1"}, {"Publisher", "Quindle"},
             {"InstallLocation", product_dir().string()}}) {
      ASSERT_TRUE(reg::set_value(entry->key, name, reg::ValueType::Sz, sz_bytes(value))) << name;
    }
  }

  std::string snapshot() {
    RootInUse in_use(root());
    auto taken = platform::take_machine_snapshot();
    EXPECT_TRUE(taken) << (taken ? "" : taken.error());
    if (!taken) return {};
    // The platform's own records (the shell's log, sessions) are no part of the machine.
    std::string files;
    std::size_t at = 0;
    while (at < taken->files.size()) {
      std::size_t end = taken->files.find('\n', at);
      if (end == std::string::npos) end = taken->files.size();
      const std::string line = taken->files.substr(at, end - at);
      at = end + 1;
      if (line.find(" \"Platform") == std::string::npos) files += line + "\n";
    }
    taken->files = files;
    return taken->text();
  }

  OwnedProcess start() {
    OwnedProcess::Options options;
    options.args = {INSTALLER_GUI_PLUGIN_WINDOW, log_file().string(), executable().string()};
    options.env = testing::window_program_environment(*server_, root(), widgets());
    options.cwd = dir_.path();
    options.output = output();
    return OwnedProcess(options);
  }

  // Waits for the enabled widget showing `text` (of `kind`, when given).
  std::optional<Widget> widget(const std::string& text, const std::string& kind = {}) {
    return testing::wait_for_widget(widgets(), [&](const Widget& w) { return w.text == text && w.enabled && (kind.empty() || w.kind == kind); });
  }

  void click(Window window, const Widget& w) {
    testing::click_widget(*server_, window, w, dir_.path() / "xdotool.out");
  }

  // The screen once `shown` is drawn and two looks in a row see the same
  // (the frame that wrote the widget file may not be on the screen yet), kept
  // as `file` for a person to look at.
  void screenshot(Window w, const std::string& shown, const std::string& file) {
    const auto found = widget(shown);
    ASSERT_TRUE(found) << shown << "\n" << read_text(output());
    std::optional<testing::Screenshot> last;
    testing::Screenshot shot = testing::wait_for_screen(server_->display(), w, 800, 510, [&](const auto& s) {
      const bool settled = last && same(*last, s);
      last = s;
      return settled && s.lit(found->x0, found->y0, found->x1, found->y1) > 20;
    });
    ASSERT_TRUE(shot.ok());
    EXPECT_GT(shot.lit(found->x0, found->y0, found->x1, found->y1), 20) << shown << " is drawn";
    shot.save(file);
  }

  static bool same(const testing::Screenshot& a, const testing::Screenshot& b) {
    for (int y = 0; y < 510; ++y) {
      for (int x = 0; x < 800; ++x) {
        const testing::Pixel p = a.at(x, y), q = b.at(x, y);
        if (p.r != q.r || p.g != q.g || p.b != q.b) return false;
      }
    }
    return true;
  }

  // Clicks the widget once it shows.
  void step(Window w, const std::string& text, const std::string& kind) {
    const auto found = widget(text, kind);
    ASSERT_TRUE(found) << text << "\n" << read_text(output());
    click(w, *found);
  }

  Window wait_window() {
    Window w = 0;
    eventually([&] { return (w = testing::find_window(server_->display(), kTitle, 800)) != 0; });
    return w;
  }

  testing::TempDir dir_;
  std::unique_ptr<testing::XServer> server_;
};

TEST_F(PluginEndToEnd, InstallsIntoTheChosenProductAsTheRunDoes) {
  make_machine(true);
  OwnedProcess run = start();
  ASSERT_TRUE(run.started()) << run.error();
  const Window w = wait_window();
  ASSERT_NE(w, 0u) << read_text(output());

  screenshot(w, "Please choose your region:", "plugin_region.png");
  step(w, "QD Germany", "two_line_card_button");
  step(w, "Continue", "button");
  screenshot(w, "Please read the license agreement carefully:", "plugin_licence.png");
  step(w, "Accept", "button");
  screenshot(w, kProductName, "plugin_products.png");
  step(w, kProductName, "two_line_card_button");
  screenshot(w, "Install", "plugin_product_chosen.png");
  step(w, "Install", "button");
  screenshot(w, "The installation was completed successfully.", "plugin_installed.png");
  step(w, "Exit", "button");
  EXPECT_EQ(run.wait_exit(kLimit), 0) << read_text(output());
  const std::string by_window = snapshot();
  const std::string entry = "Uninstall\\Pellora 2026.1]";
  EXPECT_NE(by_window.find(entry), std::string::npos) << by_window;
  EXPECT_NE(by_window.find("QD Orbika 2026.1/install_config.json\""), std::string::npos) << by_window;
  EXPECT_NE(by_window.find("QD Orbika 2026.1/installer/pellora2026.1.exe\" 200000 "), std::string::npos)
      << by_window;

  // The same machine again, installed by the run itself.
  leave_root();
  fs::rename(root(), dir_.path() / "machine-window");
  make_machine(true);
  EXPECT_EQ(snapshot().find(entry), std::string::npos) << "a new machine";
  {
    RootInUse in_use(root());
    platform::set_current_executable_for_testing(executable());
    auto found = find_installed_products();
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    auto ran = run_plugin_install(log_file(), found->front(), Language::EN);
    platform::set_current_executable_for_testing(std::nullopt);
    ASSERT_TRUE(ran) << fmt_error(ran.error());
  }
  EXPECT_EQ(by_window, snapshot());
}

TEST_F(PluginEndToEnd, WithoutAProductOnlyTheNote) {
  make_machine(false);
  OwnedProcess run = start();
  ASSERT_TRUE(run.started()) << run.error();
  const Window w = wait_window();
  ASSERT_NE(w, 0u) << read_text(output());
  screenshot(w, "The installer could not find any product for the plugin.", "plugin_no_product.png");
  step(w, "Exit", "button");
  EXPECT_EQ(run.wait_exit(kLimit), 0) << read_text(output());
}

// A program running from the product's binary: the product shows on the dark
// block with the program to close, and the window closes by its close button.
TEST_F(PluginEndToEnd, AProgramOfTheProductShowsOnItsBlock) {
  make_machine(true);
  testing::HolderProcesses holders;
  ASSERT_NE(holders.start(product_dir() / "qdorbika.exe", ""), 0u);
  OwnedProcess run = start();
  ASSERT_TRUE(run.started()) << run.error();
  const Window w = wait_window();
  ASSERT_NE(w, 0u) << read_text(output());
  step(w, "QD Germany", "two_line_card_button");
  step(w, "Continue", "button");
  step(w, "Accept", "button");
  screenshot(w, " \u2022 qdorbika.exe", "plugin_product_running.png");
  EXPECT_TRUE(widget("Please close the following processes and try again:"));
  step(w, "\u274C", "small_button");
  EXPECT_EQ(run.wait_exit(kLimit), 0) << read_text(output());
}

}  // namespace
}  // namespace installer
