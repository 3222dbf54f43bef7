// The installer itself in a window: the real executable on a fresh machine
// root, under an X server of the test's own, driven as a user would. Widgets
// are found by their text in the widget file the installer writes
// (INSTALLER_GUI_WIDGETS), the window's place comes from X, clicks go through
// xdotool. The shell's opener is a recording stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

// The registry's headers before X's, whose macros (None) they would meet.
#include "registry_values.hpp"
#include "support/gated_program.hpp"
#include "support/release_machine.hpp"
#include "uninstall_key.hpp"

#include "base/text.hpp"
#include "defaults.hpp"
#include "gui/support/x_server.hpp"
#include "install_config_file.hpp"
#include "platform/machine.hpp"
#include "platform/machine_snapshot.hpp"
#include "messages.hpp"
#include "platform/system_programs.hpp"
#include "gui/support/widget_click.hpp"
#include "gui/support/widget_lines.hpp"
#include "support/owned_process.hpp"
#include "support/scripted_program.hpp"
#include "support/temp_dir.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::OwnedProcess;

constexpr const char* kTitle = "Pellora 2026.1 Installer";
using testing::kXdotool;
constexpr auto kLimit = 60s;

using testing::eventually;
using testing::read_text;
using testing::read_widgets;
using testing::Widget;

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(testing::kXvfb) || !fs::exists(kXdotool)) {
      GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/setup.sh)";
    }
    fs::create_directories(root() / "Windows" / "Temp");
    ASSERT_TRUE(platform::provision_system_programs(root()));
    testing::plant_scripted_program(opener(), "record " + opener_calls().string() + "\n");
    server_ = std::make_unique<testing::XServer>(dir_.path() / "xvfb.log");
    ASSERT_NE(server_->display(), nullptr) << server_->error();
  }

  fs::path root() const { return dir_.path() / "machine"; }
  fs::path opener() const { return dir_.path() / "opener"; }
  fs::path opener_calls() const { return dir_.path() / "opener-calls.txt"; }
  fs::path log_file(const std::string& name) const { return dir_.path() / (name + ".log"); }
  fs::path widgets(const std::string& name) const { return dir_.path() / (name + ".widgets"); }
  fs::path output(const std::string& name) const { return dir_.path() / (name + ".out"); }

  std::vector<std::string> environment(const std::string& name, bool display = true) const {
    return {"INSTALLER_MACHINE_ROOT=" + root().string(),
            "DISPLAY=" + (display ? server_->name() : std::string()),
            "WAYLAND_DISPLAY=",
            "LIBGL_ALWAYS_SOFTWARE=1",
            "LANGUAGE=",
            "LC_ALL=en_US.UTF-8",
            "INSTALLER_FAULTS=",
            "INSTALLER_SHELL_OPENER=" + opener().string(),
            "INSTALLER_GUI_WIDGETS=" + widgets(name).string()};
  }
  // `environment` and the test's own variables (NAME=VALUE).
  std::vector<std::string> environment(const std::string& name, const std::vector<std::string>& extra) const {
    std::vector<std::string> env = environment(name);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  // Starts an installer run named `name` (its log, widget file and output take the name).
  OwnedProcess start(const char* program, const std::string& name, std::vector<std::string> args) {
    OwnedProcess::Options options;
    options.args = {program, "--log-file", log_file(name).string()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.env = environment(name);
    options.cwd = dir_.path();
    options.output = output(name);
    return OwnedProcess(options);
  }

  // Waits for the widget showing `text` (and of `kind`, when given) in the run's widget file.
  std::optional<Widget> widget(const std::string& name, const std::string& text, const std::string& kind = {}) {
    return testing::wait_for_widget(widgets(name), [&](const Widget& w) { return w.text == text && (kind.empty() || w.kind == kind); });
  }

  // Clicks the middle of a widget of the window.
  void click(Window window, const Widget& w) {
    testing::click_widget(*server_, window, w, dir_.path() / "xdotool.out");
  }

  Window wait_window(int width) {
    Window w = 0;
    eventually([&] { return (w = testing::find_window(server_->display(), kTitle, width)) != 0; });
    return w;
  }

  // The screen as a user sees it once the page is drawn and `shown` (a widget
  // of the page) is lit, kept as `file`.
  void screenshot(Window w, int width, int height, const Widget& shown, const std::string& file) {
    testing::Screenshot shot = testing::wait_for_screen(server_->display(), w, width, height, [&](const auto& s) {
      return s.count({13, 13, 13}, 20, height - 60, 200, height - 20) > 2000 &&
             s.lit(shown.x0, shown.y0, shown.x1, shown.y1) > 20;
    });
    ASSERT_TRUE(shot.ok());
    EXPECT_GT(shot.lit(shown.x0, shown.y0, shown.x1, shown.y1), 20) << shown.text << " is drawn";
    shot.save(file);
  }

  std::vector<testing::RecordedCall> opener_calls_now() const { return testing::recorded_calls(opener_calls()); }

  testing::TempDir dir_;
  std::unique_ptr<testing::XServer> server_;
};

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST_F(EndToEnd, UninstallerOnACleanMachineAndASecondInstance) {
  OwnedProcess first = start(INSTALLER_EXE, "first", {"--uninstall"});
  ASSERT_TRUE(first.started()) << first.error();
  const Window w = wait_window(800);
  ASSERT_NE(w, 0u) << read_text(output("first"));
  const testing::Geometry g = testing::geometry(server_->display(), w);
  EXPECT_EQ(g.width, 800);
  EXPECT_EQ(g.height, 510);
  EXPECT_EQ(g.x, 240);
  EXPECT_EQ(g.y, 257);

  const auto reason = widget("first", "\u2022 the installation for this uninstaller is not installed");
  ASSERT_TRUE(reason);
  ASSERT_TRUE(widget("first", "The installation is corrupted"));
  const auto log_link = widget("first", "View log file:", "link");
  ASSERT_TRUE(log_link);
  ASSERT_TRUE(widget("first", log_file("first").string()));
  const auto support = widget("first", "Please contact your local support team", "hyperlink");
  ASSERT_TRUE(support);
  screenshot(w, 800, 510, *reason, "message_page_en.png");

  // Each link reaches the opener with its one argument.
  click(w, *log_link);
  ASSERT_TRUE(eventually([&] { return opener_calls_now().size() == 1; }))
      << read_text(root() / "Platform" / "ShellExecute.log") << read_text(output("first"));
  EXPECT_EQ(opener_calls_now()[0].arguments, std::vector<std::string>{log_file("first").string()});
  click(w, *support);
  ASSERT_TRUE(eventually([&] { return opener_calls_now().size() == 2; }));
  EXPECT_EQ(opener_calls_now()[1].arguments,
            std::vector<std::string>{"https://www.quindle-global.example/en/services/support.html"});

  // A second instance meanwhile: the small window, in English and in Japanese.
  for (const char* language : {"en", "ja"}) {
    SCOPED_TRACE(language);
    const std::string name = std::string("second-") + language;
    OwnedProcess second = start(INSTALLER_EXE, name, {"--language", language});
    ASSERT_TRUE(second.started()) << second.error();
    const Window small = wait_window(500);
    ASSERT_NE(small, 0u) << read_text(output(name));
    const testing::Geometry s = testing::geometry(server_->display(), small);
    EXPECT_EQ(s.height, 200);
    EXPECT_EQ(s.x, 390);
    EXPECT_EQ(s.y, 412);
    if (std::string(language) == "en") {
      ASSERT_TRUE(widget(name, "Another installer is already running. Please try again later."));
    }
    const auto exit = widget(name, std::string(language) == "en" ? "Exit" : "\u7D42\u4E86", "button");
    ASSERT_TRUE(exit);
    screenshot(small, 500, 200, *exit, "already_running_" + std::string(language) + ".png");
    click(small, *exit);
    EXPECT_EQ(second.wait_exit(kLimit), 0) << read_text(output(name));
    EXPECT_TRUE(has_line(read_text(output(name)), " INFO Finished")) << read_text(output(name));
    EXPECT_TRUE(first.running()) << "the first stays open";
  }

  const auto exit = widget("first", "Exit", "button");
  ASSERT_TRUE(exit);
  click(w, *exit);
  EXPECT_EQ(first.wait_exit(kLimit), 0) << read_text(output("first"));
  EXPECT_TRUE(has_line(read_text(output("first")), " INFO Finished")) << read_text(output("first"));
}

TEST_F(EndToEnd, ANewerPatchInstalledRefusesInEveryLanguage) {
  OwnedProcess::Options install;
  install.args = {INSTALLER_NEXT_PATCH_EXE, "--silent", "--accept-eula", "y", "--log-file",
                  log_file("install").string()};
  install.env = environment("install");
  install.cwd = dir_.path();
  install.output = output("install");
  OwnedProcess installing(install);
  ASSERT_EQ(installing.wait_exit(300s), 0) << read_text(output("install"));

  for (const char* language : {"cs", "ja"}) {
    SCOPED_TRACE(language);
    const std::string name = std::string("newer-") + language;
    OwnedProcess run = start(INSTALLER_EXE, name, {"--language", language});
    ASSERT_TRUE(run.started());
    const Window w = wait_window(800);
    ASSERT_NE(w, 0u) << read_text(output(name));
    const auto reason = widget(name, "\u2022 a newer version is already installed");
    ASSERT_TRUE(reason);
    if (std::string(language) == "cs") {
      // Czech has no texts of its own: the heading and the button are the English ones.
      ASSERT_TRUE(widget(name, "Exit", "button"));
      for (const Widget& wd : read_widgets(widgets(name))) {
        EXPECT_FALSE((wd.kind == "label" || wd.kind == "button") && wd.text.empty()) << "a blank " << wd.kind;
      }
    }
    screenshot(w, 800, 510, *reason, "message_page_" + std::string(language) + ".png");
    const auto close = widget(name, "\u274C", "small_button");
    ASSERT_TRUE(close);
    click(w, *close);
    EXPECT_EQ(run.wait_exit(kLimit), 0) << read_text(output(name));
    EXPECT_TRUE(has_line(read_text(output(name)), " INFO Finished"));
  }
}

// The patch and modify pages over a real installation: a silent install
// first, then the page in the window, driven to its end.

// The test process looks at the run's machine root for the life of the object.
class RootInView {
 public:
  explicit RootInView(const fs::path& root) {
    if (const char* previous = std::getenv(std::string(platform::kMachineRootVariable).c_str())) previous_ = previous;
    platform::set_machine_root(root);
  }
  ~RootInView() {
    const std::string name(platform::kMachineRootVariable);
    if (previous_) ::setenv(name.c_str(), previous_->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  RootInView(const RootInView&) = delete;
  RootInView& operator=(const RootInView&) = delete;

 private:
  std::optional<std::string> previous_;
};

// A run's widget showing `text` (and of `kind`), waited for up to `limit`:
// the runs themselves take longer than a page's next frame.
std::optional<Widget> run_widget(const fs::path& file, const std::string& text, const std::string& kind,
                                 std::chrono::milliseconds limit) {
  std::optional<Widget> found;
  eventually(
      [&] {
        for (const Widget& w : read_widgets(file)) {
          if (w.text == text && (kind.empty() || w.kind == kind)) {
            found = w;
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

fs::path installation(const fs::path& root) { return root / "Program Files" / "Quindle" / "Pellora 2026.1"; }

// The record with this run's parts (its log file and the clean-up tool's log
// argument, which carries the time) put aside.
InstallConfig without_run_parts(InstallConfig config) {
  config.log_file.clear();
  for (AdditionalInstaller& installer : config.additional_installers) {
    for (auto* arguments : {&installer.install_arguments, &installer.uninstall_arguments}) {
      for (std::string& argument : *arguments) {
        if (argument.find("installer-cleanup.") != std::string::npos) argument = "<cleanup log>";
      }
    }
  }
  return config;
}

// Installs the normal build silently (extra options given) and returns the record.
InstallConfig silent_install(const OwnedProcess::Options& options, const fs::path& root) {
  OwnedProcess installing(options);
  EXPECT_EQ(installing.wait_exit(300s), 0) << read_text(options.output);
  auto record = read_install_config(installation(root));
  EXPECT_TRUE(record.has_value()) << read_text(options.output);
  return record ? std::move(*record) : InstallConfig{};
}

TEST_F(EndToEnd, TheNextPatchInTheWindowPatchesTheInstallation) {
  OwnedProcess::Options install;
  install.args = {INSTALLER_EXE, "--silent", "--accept-eula", "y", "--log-file", log_file("install").string()};
  install.env = environment("install");
  install.cwd = dir_.path();
  install.output = output("install");
  const InstallConfig before = silent_install(install, root());
  ASSERT_FALSE(HasFailure());

  OwnedProcess run = start(INSTALLER_NEXT_PATCH_EXE, "patch", {});
  ASSERT_TRUE(run.started()) << run.error();
  const Window w = wait_window(800);
  ASSERT_NE(w, 0u) << read_text(output("patch"));
  ASSERT_TRUE(widget("patch", "Installed version: 2026.1.0")) << read_text(output("patch"));
  const auto offered = widget("patch", "Version to install: 2026.1.1");
  ASSERT_TRUE(offered);
  screenshot(w, 800, 510, *offered, "patch_start.png");
  const auto proceed = widget("patch", "Continue", "button");
  ASSERT_TRUE(proceed);
  click(w, *proceed);
  const auto accept = widget("patch", "Accept & Install service pack", "button");
  ASSERT_TRUE(accept);
  ASSERT_TRUE(widget("patch", "Please read the license agreement carefully:"));
  std::optional<Widget> licence;
  ASSERT_TRUE(eventually([&] {
    for (const Widget& shown : read_widgets(widgets("patch"))) {
      if (shown.text.starts_with("END USER LICENCE AGREEMENT")) licence = shown;
    }
    return licence.has_value();
  })) << "the licence text";
  // Its first lines (the label runs on below the scrolled area).
  licence->y1 = licence->y0 + 100;
  screenshot(w, 800, 510, *licence, "patch_confirm.png");
  click(w, *accept);
  const auto done = run_widget(widgets("patch"), "The service pack was installed successfully.", "", 300s);
  ASSERT_TRUE(done) << read_text(output("patch"));
  screenshot(w, 800, 510, *done, "patch_success.png");
  const auto exit = widget("patch", "Exit", "button");
  ASSERT_TRUE(exit);
  click(w, *exit);
  EXPECT_EQ(run.wait_exit(kLimit), 0) << read_text(output("patch"));
  EXPECT_TRUE(has_line(read_text(output("patch")), " INFO Finished")) << read_text(output("patch"));

  const fs::path dir = installation(root());
  RootInView view(root());
  auto entry = open_uninstall_key(kReleaseName);
  ASSERT_TRUE(entry);
  EXPECT_EQ(read_u32_value(*entry, "Patch").value_or(99), 1u);
  auto after = read_install_config(dir);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->install_dir, before.install_dir);
  EXPECT_EQ(after->language, before.language);
  EXPECT_EQ(after->products, before.products);
  EXPECT_EQ(after->log_file, log_file("patch")) << "this run's log file";
  EXPECT_EQ(read_text(dir / "installer" / after->installer_name), read_text(INSTALLER_NEXT_PATCH_EXE))
      << "the installer copy is the next patch";
}

// The install step fails each time (no registry transaction commits): the
// failure view after the first run and after "Retry", whose run passes over
// the removal's failures but not the install's; then "Remove product" takes
// the product and its folder off.
TEST_F(EndToEnd, APatchThatFailsEachTimeOffersRetryAndRemoval) {
  OwnedProcess::Options install;
  install.args = {INSTALLER_EXE, "--silent", "--accept-eula", "y", "--log-file", log_file("install").string()};
  install.env = environment("install");
  install.cwd = dir_.path();
  install.output = output("install");
  const InstallConfig before = silent_install(install, root());
  ASSERT_FALSE(HasFailure());
  const std::string shell_before = read_text(root() / "Platform" / "ShellExecute.log");

  OwnedProcess::Options patch;
  patch.args = {INSTALLER_NEXT_PATCH_EXE, "--log-file", log_file("patch").string()};
  patch.env = environment("patch");
  for (std::string& variable : patch.env) {
    if (variable.starts_with("INSTALLER_FAULTS=")) variable = "INSTALLER_FAULTS=registry.commit=5";
  }
  patch.cwd = dir_.path();
  patch.output = output("patch");
  OwnedProcess run(patch);
  ASSERT_TRUE(run.started()) << run.error();
  const Window w = wait_window(800);
  ASSERT_NE(w, 0u) << read_text(output("patch"));
  const auto proceed = widget("patch", "Continue", "button");
  ASSERT_TRUE(proceed) << read_text(output("patch"));
  click(w, *proceed);
  const auto accept = widget("patch", "Accept & Install service pack", "button");
  ASSERT_TRUE(accept);
  click(w, *accept);

  auto patching_errors = [&] {
    const std::string out = read_text(output("patch"));
    std::size_t count = 0;
    for (std::size_t at = out.find("Patching error: "); at != std::string::npos;
         at = out.find("Patching error: ", at + 1)) {
      ++count;
    }
    return count;
  };
  for (std::size_t attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(eventually([&] { return patching_errors() == attempt; }, 300s)) << read_text(output("patch"));
    const auto heading = widget("patch", "An error occurred during the process");
    ASSERT_TRUE(heading) << read_text(output("patch"));
    const auto retry = widget("patch", "Retry", "button");
    ASSERT_TRUE(retry);
    ASSERT_TRUE(widget("patch", "Remove product", "button"));
    if (attempt == 1) {
      screenshot(w, 800, 510, *heading, "patch_failure.png");
      click(w, *retry);
    }
  }
  const auto remove = widget("patch", "Remove product", "button");
  ASSERT_TRUE(remove);
  click(w, *remove);
  const auto removed = run_widget(widgets("patch"), "The product was removed successfully.", "", 300s);
  ASSERT_TRUE(removed) << read_text(output("patch"));
  screenshot(w, 800, 510, *removed, "patch_removed.png");
  const auto exit = widget("patch", "Exit", "button");
  ASSERT_TRUE(exit);
  click(w, *exit);
  EXPECT_EQ(run.wait_exit(kLimit), 0) << read_text(output("patch"));
  const std::string out = read_text(output("patch"));
  EXPECT_TRUE(has_line(out, " INFO Finished")) << out;
  EXPECT_EQ(patching_errors(), 2u) << out;

  RootInView view(root());
  EXPECT_FALSE(open_uninstall_key(kReleaseName)) << "the product was removed";
  // The removal took the emptied folder too: the script has nothing left to
  // remove, so it cannot start; that is logged and the window closed all the same.
  EXPECT_FALSE(fs::exists(before.install_dir));
  EXPECT_EQ(read_text(root() / "Platform" / "ShellExecute.log"), shell_before);
  EXPECT_NE(out.find("ERROR Could not execute post uninstall Could not canonicalize "), std::string::npos) << out;
}

TEST_F(EndToEnd, TheModifyPageSpeaksTheInstalledLanguage) {
  OwnedProcess::Options install;
  install.args = {INSTALLER_EXE, "--silent", "--accept-eula", "y", "--language", "de",
                  "--log-file", log_file("install").string()};
  install.env = environment("install");
  install.cwd = dir_.path();
  install.output = output("install");
  const InstallConfig before = silent_install(install, root());
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(before.language, Language::DE);
  auto installed_state = [&] {
    RootInView view(root());
    auto snapshot = platform::take_machine_snapshot();
    EXPECT_TRUE(snapshot) << snapshot.error();
    return snapshot ? snapshot->registry + snapshot->firewall_rules + snapshot->access_grants : std::string();
  };
  const std::string state_before = installed_state();

  OwnedProcess run = start(INSTALLER_EXE, "modify", {});
  ASSERT_TRUE(run.started()) << run.error();
  const Window w = wait_window(800);
  ASSERT_NE(w, 0u) << read_text(output("modify"));
  const auto intro = widget("modify", "Sie k\u00F6nnen die vorhandene Installation jetzt \u00E4ndern oder reparieren.");
  ASSERT_TRUE(intro) << read_text(output("modify"));
  const auto install_button = widget("modify", "Installieren", "button");
  ASSERT_TRUE(install_button);
  screenshot(w, 800, 510, *intro, "modify_start_de.png");
  click(w, *install_button);
  const auto done = run_widget(widgets("modify"), "Die Installation wurde erfolgreich abgeschlossen.", "", 300s);
  ASSERT_TRUE(done) << read_text(output("modify"));
  screenshot(w, 800, 510, *done, "modify_success_de.png");
  const auto exit = widget("modify", "Beenden", "button");
  ASSERT_TRUE(exit);
  click(w, *exit);
  EXPECT_EQ(run.wait_exit(kLimit), 0) << read_text(output("modify"));
  EXPECT_TRUE(has_line(read_text(output("modify")), " INFO Finished")) << read_text(output("modify"));

  auto after = read_install_config(installation(root()));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->products, (std::vector<Product>{Product::Pellora, Product::ZUZododazeZerararidez}));
  EXPECT_EQ(after->language, Language::DE);
  EXPECT_EQ(after->log_file, log_file("modify")) << "this run's log file";
  EXPECT_EQ(without_run_parts(*after), without_run_parts(before));
  EXPECT_EQ(installed_state(), state_before) << "registry, firewall rules and access grants";
}

TEST_F(EndToEnd, WithoutADisplayTheMessagePageFails) {
  OwnedProcess::Options options;
  options.args = {INSTALLER_EXE, "--uninstall", "--log-file", log_file("nodisplay").string()};
  options.env = environment("nodisplay", false);
  options.output = output("nodisplay");
  OwnedProcess run(options);
  EXPECT_EQ(run.wait_exit(kLimit), 1);
  const std::string out = read_text(output("nodisplay"));
  EXPECT_NE(out.find("ERROR Error while running installer: Could not start the window system: "),
            std::string::npos)
      << out;
  EXPECT_FALSE(fs::exists(widgets("nodisplay")));
}

// A page without a run whose display goes away: the process ends with 1
// and names the lost display.
TEST_F(EndToEnd, TheDisplayLostUnderTheMessagePageEndsWithItsError) {
  OwnedProcess run = start(INSTALLER_EXE, "lost", {"--uninstall"});
  ASSERT_TRUE(run.started()) << run.error();
  ASSERT_NE(wait_window(800), 0u) << read_text(output("lost"));
  ASSERT_TRUE(widget("lost", "The installation is corrupted"));
  const std::string display = server_->name();
  server_->end_server();
  EXPECT_EQ(run.wait_exit(kLimit), 1) << read_text(output("lost"));
  const std::string out = read_text(output("lost"));
  EXPECT_TRUE(has_line(out, "ERROR Error while running installer: Lost the connection to the display " + display))
      << out;
  EXPECT_EQ(out.find("X connection to"), std::string::npos) << out;
}

// --- the install page ---

constexpr auto kInstallLimit = 300s;
const std::vector<std::string> kDriverCheck = {"INSTALLER_DEMO_CLEANUP_CHECK_GRAPHIC_CARD_DRIVER_EXIT_CODE=1",
                                               "INSTALLER_DEMO_CLEANUP_CHECK_GRAPHIC_CARD_DRIVER_STDOUT=01.02.2020"};

// The environment of a run whose last additional installer fails after
// `sleep_ms`, logging its calls to `demo_log`.
std::vector<std::string> failing_run(const fs::path& demo_log, int sleep_ms) {
  std::vector<std::string> extra = kDriverCheck;
  extra.push_back("INSTALLER_DEMO_CLEANUP_FIX_EXIT_CODE=1");
  extra.push_back("INSTALLER_DEMO_LOG=" + demo_log.string());
  extra.push_back("INSTALLER_DEMO_CLEANUP_FIX_SLEEP_MS=" + std::to_string(sleep_ms));
  return extra;
}

std::string text(MessageId id, Language language) { return std::string(message_text(id, language)); }
std::string en(MessageId id) { return text(id, Language::EN); }

// The file listing with the digest of install_config.json blanked (its
// clean-up log argument carries the time of the run), and, when asked, the
// log files and the temporary folders left out.
std::string comparable_files(const std::string& listing, bool without_logs_and_temporary) {
  std::string out;
  std::size_t at = 0;
  while (at < listing.size()) {
    const std::size_t end = std::min(listing.find('\n', at), listing.size());
    std::string line = listing.substr(at, end - at);
    at = end + 1;
    if (without_logs_and_temporary &&
        (line.find(".log\"") != std::string::npos || line.find("/Temp/") != std::string::npos)) {
      continue;
    }
    if (line.find("/install_config.json\" ") != std::string::npos) line.resize(line.rfind(' '));
    out += line + "\n";
  }
  return out;
}

class InstallEndToEnd : public EndToEnd {
 protected:
  // Starts a window install whose redistributable waits, clicks "Install",
  // and once the run waits there takes the window away with `lose` (given the
  // window and the display's name). The run must go on to its end without its
  // window: exit 0, the line starting with `lost_text` (its display name
  // appended) before "The run ended successfully without its window",
  // "Finished" last, and the machine a silent install leaves. Returns the
  // run's output.
  std::string install_losing_the_window(const std::string& name,
                                        const std::function<void(Window, const std::string&)>& lose,
                                        const std::string& lost_text);

  // What machine_show prints of the root (registry, rules, grants; files).
  std::string show(const std::string& what) {
    OwnedProcess::Options options;
    options.args = {INSTALLER_MACHINE_SHOW, "--root", root().string()};
    if (!what.empty()) options.args.push_back(what);
    const fs::path out = dir_.path() / ("show-" + std::to_string(++shows_) + ".txt");
    options.output = out;
    OwnedProcess shown(options);
    EXPECT_EQ(shown.wait_exit(kLimit), 0) << read_text(out);
    return read_text(out);
  }
  struct Shown {
    std::string machine;
    std::string files;
  };
  Shown shown(bool without_logs_and_temporary = false) {
    return {show(""), comparable_files(show("files"), without_logs_and_temporary)};
  }

  // The same root path wiped and provisioned again.
  void fresh_root() {
    fs::remove_all(root());
    fs::create_directories(root() / "Windows" / "Temp");
    ASSERT_TRUE(platform::provision_system_programs(root()));
  }

  // A silent install on the root with these variables, logging to the log
  // file of the run `log_name` (the record names its log file).
  void silent_install(const std::string& name, const std::vector<std::string>& extra, int status,
                      const std::string& log_name) {
    OwnedProcess::Options options;
    options.args = {INSTALLER_EXE, "--silent", "--accept-eula", "y", "--language", "en", "--log-file",
                    log_file(log_name).string()};
    options.env = environment(name, extra);
    options.cwd = dir_.path();
    options.output = output(name);
    OwnedProcess run(options);
    ASSERT_EQ(run.wait_exit(kInstallLimit), status) << read_text(output(name));
  }

  // Once the window run's script has ended, the machine is what a silent
  // install failing the same way leaves on a fresh root (logging as the run
  // `log_name` did).
  void expect_what_the_silent_failure_leaves(const std::string& log_name) {
    ASSERT_TRUE(scripts_done());
    const Shown after_window = shown(true);
    fresh_root();
    std::vector<std::string> silent_extra = kDriverCheck;
    silent_extra.push_back("INSTALLER_DEMO_CLEANUP_FIX_EXIT_CODE=1");
    silent_install("silent", silent_extra, 1, log_name);
    ASSERT_TRUE(scripts_done());
    const Shown after_silent = shown(true);
    EXPECT_EQ(after_window.machine, after_silent.machine);
    EXPECT_EQ(after_window.files, after_silent.files);
  }

  OwnedProcess start_install(const std::string& name, const std::vector<std::string>& extra,
                             const std::string& language = "en") {
    OwnedProcess::Options options;
    options.args = {INSTALLER_EXE, "--log-file", log_file(name).string(), "--language", language};
    options.env = environment(name, extra);
    options.cwd = dir_.path();
    options.output = output(name);
    return OwnedProcess(options);
  }
  // Takes the window install `run` (logging as `name`) to the path step: its
  // window, or 0 (the failure reported) when it did not open.
  Window open_path_step(const OwnedProcess& run, const std::string& name) {
    EXPECT_TRUE(run.started()) << run.error();
    if (!run.started()) return 0;
    const Window w = wait_window(800);
    EXPECT_NE(w, 0u) << read_text(output(name));
    if (w == 0) return 0;
    to_path_step(w, name);
    return w;
  }
  // The same, then clicks "Install": its window, or 0 (the failure reported)
  // when a step did not come.
  Window click_install(const OwnedProcess& run, const std::string& name) {
    const Window w = open_path_step(run, name);
    if (w == 0) return 0;
    const auto install = enabled_button(name, en(60));
    EXPECT_TRUE(install) << read_text(output(name));
    if (!install) return 0;
    click(w, *install);
    return w;
  }


  // Waits for the widget and clicks it.
  void click_text(Window w, const std::string& name, const std::string& text, const std::string& kind = {}) {
    const auto found = widget(name, text, kind);
    ASSERT_TRUE(found) << "no widget shows \"" << text << "\"\n" << read_text(output(name));
    click(w, *found);
  }

  // An enabled button.
  std::optional<Widget> enabled_button(const std::string& name, const std::string& text) {
    std::optional<Widget> found;
    eventually([&] {
      for (const Widget& wd : read_widgets(widgets(name))) {
        if (wd.text == text && wd.kind == "button" && wd.enabled) {
          found = wd;
          return true;
        }
      }
      return false;
    }, kInstallLimit);
    return found;
  }

  // Licence, the pre-install result of the driver check: the path step
  // (screenshots of the views named by `shot_code`, else by `language`'s code).
  void to_path_step(Window w, const std::string& name, Language language = Language::EN,
                    const std::string& shot_code = {}) {
    const std::string code = shot_code.empty() ? std::string(language_code(language)) : shot_code;
    const auto licence_button = widget(name, text(38, language), "button");
    ASSERT_TRUE(licence_button) << read_text(output(name));
    click(w, *licence_button);
    const auto accept = widget(name, text(120, language), "button");
    ASSERT_TRUE(accept);
    view_screenshot(w, *accept, "install_licence_" + code + ".png");
    click(w, *accept);
    const auto message = widget(name, text(26, language));
    ASSERT_TRUE(message) << read_text(output(name));
    EXPECT_EQ(std::count(message->text.begin(), message->text.end(), '\n'), 2) << "three lines";
    ASSERT_TRUE(widget(name, "01.02.2020"));
    view_screenshot(w, *message, "install_results_" + code + ".png");
    click_text(w, name, text(38, language), "button");
    const auto caption = widget(name, text(35, language));
    ASSERT_TRUE(caption);
  }

  // Waits until no post-uninstall script is left in the temporary folders:
  // each deletes itself, then its folder, as it ends.
  bool scripts_done() {
    return eventually([&] {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(root(), ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        if (it->path().extension() == ".bat" && it->path().string().find("/Temp/") != std::string::npos) {
          return false;
        }
        if (it->path().parent_path().filename() == "Temp" &&
            it->path().filename().string().starts_with("pellora-2026.1.0.")) {
          return false;
        }
      }
      return true;
    }, kInstallLimit);
  }

  // A screenshot of a new view: the screen must show the widget lit and
  // differ from the last view kept (the widget file may run ahead of the
  // drawn frame).
  void view_screenshot(Window w, const Widget& shown, const std::string& file) {
    testing::Screenshot shot = testing::wait_for_screen(server_->display(), w, 800, 510, [&](const auto& s) {
      return s.lit(shown.x0, shown.y0, shown.x1, shown.y1) > 20 && s.bright(0, 80, 800, 470) != last_view_;
    });
    ASSERT_TRUE(shot.ok());
    last_view_ = shot.bright(0, 80, 800, 470);
    shot.save(file);
  }

  int shows_ = 0;
  int last_view_ = -1;
};

TEST_F(InstallEndToEnd, TheWindowInstallsWhatTheSilentInstallDoes) {
  OwnedProcess run = start_install("gui", kDriverCheck);
  const Window w = click_install(run, "gui");
  ASSERT_NE(w, 0u);
  const auto done = widget("gui", en(95));
  ASSERT_TRUE(done) << read_text(output("gui"));
  view_screenshot(w, *done, "install_success_en.png");
  click_text(w, "gui", en(32), "button");
  EXPECT_EQ(run.wait_exit(kLimit), 0) << read_text(output("gui"));
  EXPECT_TRUE(has_line(read_text(output("gui")), " INFO Finished")) << read_text(output("gui"));
  const Shown after_window = shown();

  fresh_root();
  silent_install("silent", kDriverCheck, 0, "gui");
  const Shown after_silent = shown();
  EXPECT_EQ(after_window.machine, after_silent.machine);
  EXPECT_EQ(after_window.files, after_silent.files);
}

// In Japanese, chosen in the window: the fonts follow, the run gets the language.
TEST_F(InstallEndToEnd, InJapaneseBrowseChoosesTheFolder) {
  const fs::path chosen = dir_.path() / "chosen folder";
  fs::create_directories(chosen);
  fs::create_directories(root() / "Platform" / "FolderDialog");
  std::ofstream(root() / "Platform" / "FolderDialog" / "answer") << "choose\n" << chosen.string() << "\n";

  OwnedProcess run = start_install("browse", kDriverCheck);
  ASSERT_TRUE(run.started()) << run.error();
  const Window w = wait_window(800);
  ASSERT_NE(w, 0u) << read_text(output("browse"));
  // A row of the list's scroll area takes a click only once the pointer has
  // rested on it for a frame; xdotool's move and click may share one frame,
  // so the click is repeated until the page shows the language.
  const auto row = widget("browse", "JA - \u65E5\u672C\u8A9E", "check_button");
  ASSERT_TRUE(row);
  std::optional<Widget> prompt;
  for (int attempt = 0; attempt < 10 && !prompt; ++attempt) {
    click(w, *row);
    eventually([&] {
      for (const Widget& wd : read_widgets(widgets("browse"))) {
        if (wd.text == text(69, Language::JA)) prompt = wd;
      }
      return prompt.has_value();
    }, 5s);
  }
  ASSERT_TRUE(prompt) << "the page follows the language chosen";
  view_screenshot(w, *prompt, "install_language_ja.png");
  to_path_step(w, "browse", Language::JA);
  click_text(w, "browse", text(81, Language::JA), "button");
  const auto field = widget("browse", chosen.string(), "text_field");
  ASSERT_TRUE(field) << "the field shows the chosen folder";
  const auto install = enabled_button("browse", text(60, Language::JA));
  ASSERT_TRUE(install);
  view_screenshot(w, *install, "install_path_ja.png");
  click(w, *install);
  const auto done = widget("browse", text(95, Language::JA));
  ASSERT_TRUE(done) << read_text(output("browse"));
  view_screenshot(w, *done, "install_success_ja.png");
  const std::string record = read_text(chosen / "install_config.json");
  EXPECT_NE(record.find("\"install_dir\": \"" + chosen.string() + "\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"language\": \"ja\""), std::string::npos) << record;

  testing::send_delete_window(server_->display(), w);
  EXPECT_EQ(run.wait_exit(kLimit), 0) << "a close after the run is honoured";
  EXPECT_TRUE(has_line(read_text(output("browse")), " INFO Finished"));
}

// Czech has no texts of its own: the window shows the English ones, installs
// with Czech in the record, and the modify page over that record shows the
// English texts too.
TEST_F(InstallEndToEnd, InCzechTheWindowShowsTheEnglishTextsAndTheRecordKeepsCzech) {
  OwnedProcess run = start_install("cs", kDriverCheck, "cs");
  ASSERT_TRUE(run.started()) << run.error();
  const Window w = wait_window(800);
  ASSERT_NE(w, 0u) << read_text(output("cs"));
  const auto prompt = widget("cs", en(69));
  ASSERT_TRUE(prompt) << read_text(output("cs"));
  view_screenshot(w, *prompt, "install_language_cs.png");
  to_path_step(w, "cs", Language::EN, "cs");
  const auto install = enabled_button("cs", en(60));
  ASSERT_TRUE(install);
  view_screenshot(w, *install, "install_path_cs.png");
  click(w, *install);
  const auto done = widget("cs", en(95));
  ASSERT_TRUE(done) << read_text(output("cs"));
  view_screenshot(w, *done, "install_success_cs.png");
  click_text(w, "cs", en(32), "button");
  EXPECT_EQ(run.wait_exit(kLimit), 0) << read_text(output("cs"));
  EXPECT_TRUE(has_line(read_text(output("cs")), " INFO Finished")) << read_text(output("cs"));
  const auto record = read_install_config(installation(root()));
  ASSERT_TRUE(record) << read_text(output("cs"));
  EXPECT_EQ(record->language, Language::CS);

  OwnedProcess modify = start(INSTALLER_EXE, "modify-cs", {});
  ASSERT_TRUE(modify.started()) << modify.error();
  const Window m = wait_window(800);
  ASSERT_NE(m, 0u) << read_text(output("modify-cs"));
  const auto intro = widget("modify-cs", "You can now modify or repair the existing installation.");
  ASSERT_TRUE(intro) << read_text(output("modify-cs"));
  view_screenshot(m, *intro, "modify_start_cs.png");
  click_text(m, "modify-cs", en(60), "button");
  const auto modified = run_widget(widgets("modify-cs"), en(95), "", kInstallLimit);
  ASSERT_TRUE(modified) << read_text(output("modify-cs"));
  view_screenshot(m, *modified, "modify_success_cs.png");
  click_text(m, "modify-cs", en(32), "button");
  EXPECT_EQ(modify.wait_exit(kLimit), 0) << read_text(output("modify-cs"));
  const auto after = read_install_config(installation(root()));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->language, Language::CS);
}

// The runtime's installer fails with a code its record ignores: in Czech the
// window lists the generic warning with the English texts, as it shows every
// other text, and the record keeps Czech.
TEST_F(InstallEndToEnd, InCzechTheGenericWarningShowsTheEnglishTexts) {
  std::vector<std::string> extra = kDriverCheck;
  extra.push_back("INSTALLER_DEMO_DESKTOP_RUNTIME_EXIT_CODE=3010");
  OwnedProcess run = start_install("cs-warning", extra, "cs");
  ASSERT_TRUE(run.started()) << run.error();
  const Window w = wait_window(800);
  ASSERT_NE(w, 0u) << read_text(output("cs-warning"));
  to_path_step(w, "cs-warning", Language::EN, "cs");
  click_text(w, "cs-warning", en(60), "button");
  const auto toggle = enabled_button("cs-warning", en(20));
  ASSERT_TRUE(toggle) << read_text(output("cs-warning"));
  click(w, *toggle);
  const auto warning = widget("cs-warning",
                              "\u2022 The following command could not be executed successfully: "
                              "windowsdesktop-runtime-8.0.15-win-x64.exe \u2022 Error code: 3010");
  ASSERT_TRUE(warning) << read_text(widgets("cs-warning"));
  view_screenshot(w, *warning, "install_warnings_cs.png");
  click_text(w, "cs-warning", en(32), "button");
  EXPECT_EQ(run.wait_exit(kLimit), 0) << read_text(output("cs-warning"));
  const auto record = read_install_config(installation(root()));
  ASSERT_TRUE(record) << read_text(output("cs-warning"));
  EXPECT_EQ(record->language, Language::CS);
}

TEST_F(InstallEndToEnd, AFailedRunIsRetriedAndExitLeavesWhatTheSilentFailureLeaves) {
  const fs::path demo_log = dir_.path() / "demo.log";
  // The failing program waits first, so the run still goes on when the close comes.
  OwnedProcess run = start_install("failing", failing_run(demo_log, 3000));
  ASSERT_TRUE(run.started()) << run.error();
  const Window w = wait_window(800);
  ASSERT_NE(w, 0u) << read_text(output("failing"));
  const auto prompt = widget("failing", en(69));
  ASSERT_TRUE(prompt);
  view_screenshot(w, *prompt, "install_language_en.png");
  to_path_step(w, "failing");
  const auto install = enabled_button("failing", en(60));
  ASSERT_TRUE(install);
  view_screenshot(w, *install, "install_path_en.png");
  click(w, *install);
  const auto note = widget("failing", en(54));
  ASSERT_TRUE(note) << read_text(output("failing"));
  view_screenshot(w, *note, "install_progress_en.png");
  testing::send_delete_window(server_->display(), w);
  const auto heading = widget("failing", "The following command could not be executed successfully:");
  ASSERT_TRUE(heading) << read_text(output("failing"));
  ASSERT_TRUE(widget("failing", "\u2022 installer_cleanup.exe"));
  ASSERT_TRUE(widget("failing", "Error code: 1"));
  EXPECT_TRUE(run.running()) << "the close while the run went on was refused";
  view_screenshot(w, *heading, "install_failure_en.png");
  auto fix_runs = [&] {
    const std::string log = read_text(demo_log);
    std::size_t n = 0;
    for (std::size_t at = log.find("\tfix\n"); at != std::string::npos; at = log.find("\tfix\n", at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(fix_runs(), 1u) << read_text(demo_log);

  click_text(w, "failing", en(125), "button");
  ASSERT_TRUE(eventually([&] { return fix_runs() == 2; }, kInstallLimit)) << read_text(demo_log);
  const auto again = enabled_button("failing", en(125));
  ASSERT_TRUE(again) << "the failure view again";
  click_text(w, "failing", en(32), "button");
  EXPECT_EQ(run.wait_exit(kLimit), 0) << read_text(output("failing"));
  EXPECT_TRUE(has_line(read_text(output("failing")), " INFO Finished"));
  const std::string started = read_text(root() / "Platform" / "ShellExecute.log");
  EXPECT_NE(started.find("pellora-2026.1.0.bat"), std::string::npos) << started;
  expect_what_the_silent_failure_leaves("failing");
}

// For a person only: the failure view in Japanese, kept when screenshots are
// kept (INSTALLER_GUI_SCREENSHOTS); otherwise skipped, so CI does not pay for it.
TEST_F(InstallEndToEnd, JapaneseFailureViewForAPerson) {
  const char* shots = std::getenv("INSTALLER_GUI_SCREENSHOTS");
  if (shots == nullptr || *shots == '\0') GTEST_SKIP() << "INSTALLER_GUI_SCREENSHOTS is not set";
  std::vector<std::string> extra = kDriverCheck;
  extra.push_back("INSTALLER_DEMO_CLEANUP_FIX_EXIT_CODE=1");
  extra.push_back("INSTALLER_DEMO_CLEANUP_FIX_SLEEP_MS=3000");
  OwnedProcess run = start_install("ja-failing", extra, "ja");
  ASSERT_TRUE(run.started()) << run.error();
  const Window w = wait_window(800);
  ASSERT_NE(w, 0u);
  to_path_step(w, "ja-failing", Language::JA);
  const auto install = enabled_button("ja-failing", text(60, Language::JA));
  ASSERT_TRUE(install);
  click(w, *install);
  const auto note = widget("ja-failing", text(54, Language::JA));
  ASSERT_TRUE(note);
  view_screenshot(w, *note, "install_progress_ja.png");
  const auto retry = widget("ja-failing", text(125, Language::JA), "button");
  ASSERT_TRUE(retry);
  view_screenshot(w, *retry, "install_failure_ja.png");
  run.stop();
}

// Whether the demo's redistributable has been started (the install run is
// under way) by the run that logs to `demo_log`.
bool redistributable_started(const fs::path& demo_log) {
  return read_text(demo_log).find("REDISTRIBUTABLE\t") != std::string::npos;
}

// The demo programs log to `demo_log`; the redistributable takes a while, so
// that the run is still going when the test acts.
std::vector<std::string> slow_run(const fs::path& demo_log) {
  std::vector<std::string> extra = kDriverCheck;
  extra.push_back("INSTALLER_DEMO_LOG=" + demo_log.string());
  extra.push_back("INSTALLER_DEMO_REDISTRIBUTABLE_SLEEP_MS=10000");
  return extra;
}

// The close request (as Alt+F4 sends it) at several moments after the click
// on "Install", the last once the widget file shows the progress view: either
// it comes before the run, and the window closes with nothing installed, or
// the run has started and the close is refused: the window stays, a second
// installer is refused meanwhile, and the process ends with the run's outcome.
TEST_F(InstallEndToEnd, ACloseAsTheRunStartsNeverLeavesTheRunWithoutItsWindow) {
  // What a window closed at the path step leaves: the machine of a close that came first.
  OwnedProcess first = start_install("close-path", kDriverCheck);
  ASSERT_TRUE(first.started()) << first.error();
  const Window path_window = wait_window(800);
  ASSERT_NE(path_window, 0u) << read_text(output("close-path"));
  to_path_step(path_window, "close-path");
  ASSERT_TRUE(enabled_button("close-path", en(60)));
  testing::send_delete_window(server_->display(), path_window);
  ASSERT_EQ(first.wait_exit(kLimit), 0) << read_text(output("close-path"));
  const Shown clean = shown();
  int refused = 0;
  const std::vector<std::optional<std::chrono::milliseconds>> moments = {0ms, 10ms, 30ms, 60ms, 120ms, 350ms,
                                                                          std::nullopt};
  for (const auto& delay : moments) {
    const std::string name = "close-" + (delay ? std::to_string(delay->count()) : std::string("progress"));
    SCOPED_TRACE(name);
    const fs::path demo_log = dir_.path() / (name + "-demo.log");
    OwnedProcess run = start_install(name, slow_run(demo_log));
    const Window w = click_install(run, name);
    ASSERT_NE(w, 0u);
    if (delay) {
      std::this_thread::sleep_for(*delay);  // where the close falls, not a condition of the outcome
    } else {
      ASSERT_TRUE(widget(name, en(54))) << read_text(output(name));
    }
    testing::send_delete_window(server_->display(), w);
    ASSERT_TRUE(eventually([&] { return !run.running() || redistributable_started(demo_log); }, kInstallLimit));

    if (!run.running()) {
      EXPECT_EQ(run.wait_exit(kLimit), 0) << read_text(output(name));
      EXPECT_FALSE(redistributable_started(demo_log)) << "no run once the window has closed";
      const Shown after = shown();
      EXPECT_EQ(after.machine, clean.machine);
      EXPECT_EQ(after.files, clean.files);
      continue;
    }
    ++refused;
    EXPECT_NE(testing::find_window(server_->display(), kTitle, 800), 0u) << "the close was refused";
    silent_install(name + "-second", kDriverCheck, 1, name + "-second");
    EXPECT_TRUE(has_line(read_text(output(name + "-second")),
                         "ERROR Error while running installer: Another installer is running"))
        << read_text(output(name + "-second"));
    const auto done = widget(name, en(95));
    ASSERT_TRUE(done) << read_text(output(name));
    view_screenshot(w, *done, "install_after_refused_close_en.png");
    click_text(w, name, en(32), "button");
    EXPECT_EQ(run.wait_exit(kLimit), 0) << read_text(output(name));
    EXPECT_TRUE(has_line(read_text(output(name)), " INFO Finished")) << read_text(output(name));
    EXPECT_TRUE(fs::exists(installation(root()) / "install_config.json"));
    fresh_root();
  }
  EXPECT_GE(refused, 1) << "a close during the run was tried";
}

std::string InstallEndToEnd::install_losing_the_window(const std::string& name,
                                                     const std::function<void(Window, const std::string&)>& lose,
                                                     const std::string& lost_text) {
  const fs::path demo_log = dir_.path() / (name + "-demo.log");
  OwnedProcess run = start_install(name, slow_run(demo_log));
  const Window w = click_install(run, name);
  if (w == 0) return {};
  const bool waiting = eventually([&] { return redistributable_started(demo_log); }, kInstallLimit);
  EXPECT_TRUE(waiting) << read_text(output(name));
  if (!waiting) return {};
  const std::string display = server_->name();
  lose(w, display);

  EXPECT_EQ(run.wait_exit(kInstallLimit), 0) << read_text(output(name));
  const std::string out = read_text(output(name));
  const auto lost_at = out.find(lost_text + display);
  const auto ended_at = out.find("INFO The run ended successfully without its window");
  EXPECT_NE(lost_at, std::string::npos) << out;
  EXPECT_NE(ended_at, std::string::npos) << out;
  EXPECT_LT(lost_at, ended_at) << out;
  EXPECT_TRUE(out.ends_with(" INFO Finished\n")) << out;
  const Shown after_window = shown();

  fresh_root();
  silent_install("silent", kDriverCheck, 0, name);
  const Shown after_silent = shown();
  EXPECT_EQ(after_window.machine, after_silent.machine);
  EXPECT_EQ(after_window.files, after_silent.files);
  return out;
}

// The X server ends while the window's install runs: the run goes on to its
// end, the log names the lost display and the outcome, and the machine is
// what a whole install leaves.
TEST_F(InstallEndToEnd, TheDisplayLostDuringTheRunLetsTheRunEnd) {
  std::string display;
  const std::string out = install_losing_the_window(
      "lost",
      [&](Window, const std::string& name) {
        display = name;
        server_->end_server();
      },
      "ERROR Lost the connection to the display ");
  EXPECT_TRUE(has_line(out, "ERROR Lost the connection to the display " + display)) << out;
  EXPECT_EQ(out.find("X connection to"), std::string::npos) << out;
}

// Another client of the X server (here the test's own connection) destroys
// the window while the install runs: the window is taken as lost, the run
// goes on to its end, the log names the error, and the machine is what a
// whole install leaves.
TEST_F(InstallEndToEnd, TheWindowDestroyedByAnotherClientLetsTheRunEnd) {
  const std::string out = install_losing_the_window(
      "destroyed",
      [&](Window w, const std::string&) {
        XDestroyWindow(server_->display(), w);
        XSync(server_->display(), False);
      },
      "ERROR Lost the window on the display ");
  EXPECT_NE(out.find("ERROR Lost the window on the display " + server_->name() + ": Bad"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("X Error of failed request"), std::string::npos) << out;
}

// Another program whose window is gone before the installer's window answers
// it: the answer fails on that program's window, which is logged and passed
// over; the window goes on and takes the next click.
class PeerGoneEndToEnd : public InstallEndToEnd {
 protected:
  // Runs the peer program with `args` on the test's server, to its end.
  void run_peer(const std::vector<std::string>& args) {
    OwnedProcess::Options options;
    options.args = {INSTALLER_GUI_X_PEER};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.env = {"DISPLAY=" + server_->name()};
    options.output = dir_.path() / "peer.out";
    OwnedProcess peer(options);
    ASSERT_TRUE(peer.started()) << peer.error();
    ASSERT_EQ(peer.wait_exit(kLimit), 0) << read_text(dir_.path() / "peer.out");
  }

  // Waits until the run has logged the failed answer to the peer (`request`,
  // in Xlib's words) as passed over, or has ended; true for the first.
  bool passed_over(OwnedProcess& run, const std::string& name, const std::string& request) {
    const std::string line = " WARN Passed over an X error on another program's resource: BadWindow";
    const auto logged = [&] {
      const std::string out = read_text(output(name));
      const auto at = out.find(line);
      return at != std::string::npos && out.find(request, at) != std::string::npos;
    };
    eventually([&] { return logged() || !run.running(); });
    return logged();
  }

  // The result of the install, once the window shows it.
  std::optional<Widget> result_shown(const std::string& name) {
    return testing::wait_for_widget(widgets(name), [](const Widget& wd) { return wd.text == en(95); }, kInstallLimit);
  }

  // The window went on: it closes on request, and the process ends with 0
  // without having lost its window.
  void close_and_check(OwnedProcess& run, Window w, const std::string& name) {
    testing::send_delete_window(server_->display(), w);
    EXPECT_EQ(run.wait_exit(kLimit), 0) << read_text(output(name));
    const std::string out = read_text(output(name));
    EXPECT_EQ(out.find("Lost the window"), std::string::npos) << out;
    EXPECT_TRUE(has_line(out, " INFO Finished")) << out;
  }
};

// A drag enters the window at the language step from a source that closes at once.
TEST_F(PeerGoneEndToEnd, ADragWhoseSourceClosesAtTheLanguageStep) {
  OwnedProcess run = start_install("drag", kDriverCheck);
  ASSERT_TRUE(run.started()) << run.error();
  const Window w = wait_window(800);
  ASSERT_NE(w, 0u) << read_text(output("drag"));
  const auto next = widget("drag", en(38), "button");
  ASSERT_TRUE(next) << read_text(output("drag"));
  run_peer({"drag", std::to_string(w)});
  ASSERT_TRUE(passed_over(run, "drag", "X_SendEvent")) << read_text(output("drag"));
  EXPECT_TRUE(run.running());
  click(w, *next);
  ASSERT_TRUE(widget("drag", en(120), "button")) << "the licence step follows\n" << read_text(output("drag"));
  close_and_check(run, w, "drag");
}

// The installation path, copied with Ctrl+C, is asked for by a clipboard
// reader that closes at once.
TEST_F(PeerGoneEndToEnd, AClipboardReaderThatClosesAtThePathStep) {
  OwnedProcess run = start_install("clipboard", kDriverCheck);
  const Window w = open_path_step(run, "clipboard");
  ASSERT_NE(w, 0u);
  const auto field = testing::wait_for_widget(widgets("clipboard"), [](const Widget& wd) {
    return wd.kind == "text_field";
  });
  ASSERT_TRUE(field) << read_text(output("clipboard"));
  click(w, *field);
  Display* d = server_->display();
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  bool owned = false;
  for (int attempt = 0; attempt < 10 && !owned; ++attempt) {
    OwnedProcess::Options options;
    options.args = {kXdotool, "key", "ctrl+c"};
    options.env = {"DISPLAY=" + server_->name()};
    options.output = dir_.path() / "xdotool.out";
    OwnedProcess key(options);
    ASSERT_TRUE(key.started()) << key.error();
    ASSERT_EQ(key.wait_exit(kLimit), 0) << read_text(dir_.path() / "xdotool.out");
    owned = eventually([&] { return XGetSelectionOwner(d, clipboard) != 0; }, 5s);
  }
  ASSERT_TRUE(owned) << "Ctrl+C in the path field takes the clipboard\n" << read_text(output("clipboard"));
  run_peer({"clipboard"});
  ASSERT_TRUE(passed_over(run, "clipboard", "X_ChangeProperty")) << read_text(output("clipboard"));
  EXPECT_TRUE(run.running());
  const auto install = enabled_button("clipboard", en(60));
  ASSERT_TRUE(install);
  click(w, *install);
  ASSERT_TRUE(result_shown("clipboard")) << "the install runs to its result\n" << read_text(output("clipboard"));
  close_and_check(run, w, "clipboard");
}

// The same drag while the install runs: the window goes on drawing and shows
// the result.
TEST_F(PeerGoneEndToEnd, ADragWhoseSourceClosesDuringTheInstall) {
  const fs::path demo_log = dir_.path() / "drag-run-demo.log";
  OwnedProcess run = start_install("drag-run", slow_run(demo_log));
  const Window w = click_install(run, "drag-run");
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(eventually([&] { return redistributable_started(demo_log); }, kInstallLimit))
      << read_text(output("drag-run"));
  run_peer({"drag", std::to_string(w)});
  ASSERT_TRUE(passed_over(run, "drag-run", "X_SendEvent")) << read_text(output("drag-run"));
  const auto done = result_shown("drag-run");
  ASSERT_TRUE(done) << "the result is shown\n" << read_text(output("drag-run"));
  const testing::Screenshot shot = testing::wait_for_screen(server_->display(), w, 800, 510, [&](const auto& s) {
    return s.lit(done->x0, done->y0, done->x1, done->y1) > 20;
  });
  ASSERT_TRUE(shot.ok());
  EXPECT_GT(shot.lit(done->x0, done->y0, done->x1, done->y1), 20) << "the window draws the result";
  shot.save("install_success_after_drag_en.png");
  close_and_check(run, w, "drag-run");
}

// The display goes while the window's install runs, and the run then fails:
// the rollback takes the copy, and the process starts the post-uninstall
// script (as the failure step's "Exit" would have), which takes the emptied
// folder. The machine is what a silent failed install leaves.
TEST_F(InstallEndToEnd, TheDisplayLostDuringAFailingRunLeavesWhatTheSilentFailureLeaves) {
  const fs::path demo_log = dir_.path() / "lost-failing-demo.log";
  // The failing program waits first, so the run still goes on when the display goes.
  OwnedProcess run = start_install("lost-failing", failing_run(demo_log, 5000));
  const Window w = click_install(run, "lost-failing");
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(eventually([&] { return read_text(demo_log).find("\tfix\n") != std::string::npos; }, kInstallLimit))
      << read_text(output("lost-failing"));
  server_->end_server();

  EXPECT_EQ(run.wait_exit(kInstallLimit), 1) << read_text(output("lost-failing"));
  const std::string out = read_text(output("lost-failing"));
  EXPECT_NE(out.find("INFO The window is gone; waiting for the run to end"), std::string::npos) << out;
  EXPECT_NE(out.find("INFO The window has ended on a removal; starting the post-uninstall script"),
            std::string::npos)
      << out;
  ASSERT_TRUE(scripts_done());
  EXPECT_FALSE(fs::exists(installation(root()))) << out;
  expect_what_the_silent_failure_leaves("lost-failing");
}

// --- the uninstall and clean pages ---

// A root's state as machine_show and the file listing give it, without what
// differs between two equal runs: the post-uninstall scripts' private folders
// in the temporary folder (random names).
std::string state_without_temporary_files(const fs::path& root) {
  const std::string state = testing::machine_state(root);
  std::string kept;
  std::size_t at = 0;
  while (at < state.size()) {
    std::size_t end = state.find('\n', at);
    if (end == std::string::npos) end = state.size();
    const std::string line = state.substr(at, end - at);
    at = end + 1;
    if (line.find(" Users/User/AppData/Local/Temp/") == std::string::npos) kept += line + "\n";
  }
  return kept;
}

// Whether the release's uninstall entry is in a root's registry.
bool entry_listed(const fs::path& root) {
  const auto shown = testing::run_child(INSTALLER_MACHINE_SHOW, {"--root", root.string(), "registry"});
  return shown.out.find("\\Uninstall\\Pellora 2026.1]") != std::string::npos;
}

class EndToEndRemoval : public EndToEnd {
 protected:
  // Another root, made as the fixture's own is.
  fs::path provisioned_root(const std::string& name) {
    const fs::path other = dir_.path() / name;
    fs::create_directories(other / "Windows" / "Temp");
    EXPECT_TRUE(platform::provision_system_programs(other));
    return other;
  }
  std::vector<std::string> environment_in(const fs::path& machine, const std::string& name,
                                          const std::string& faults = {}, bool display = true) const {
    std::vector<std::string> env = environment(name, display);
    for (std::string& entry : env) {
      if (entry.starts_with("INSTALLER_MACHINE_ROOT=")) entry = "INSTALLER_MACHINE_ROOT=" + machine.string();
      if (entry.starts_with("INSTALLER_FAULTS=")) entry = "INSTALLER_FAULTS=" + faults;
    }
    return env;
  }
  // Starts the installer named `name` on `machine`.
  OwnedProcess start_in(const fs::path& machine, const std::string& name, std::vector<std::string> args,
                        const std::string& faults = {}, bool display = true) {
    return start_in(machine, INSTALLER_EXE, name, std::move(args), faults, display);
  }
  // The same with another build, or an installation's installer copy.
  OwnedProcess start_in(const fs::path& machine, const fs::path& program, const std::string& name,
                        std::vector<std::string> args, const std::string& faults = {}, bool display = true) {
    return OwnedProcess(options_in(machine, program, name, std::move(args), faults, display));
  }
  // How `start_in` starts a run.
  OwnedProcess::Options options_in(const fs::path& machine, const fs::path& program, const std::string& name,
                                   std::vector<std::string> args, const std::string& faults = {},
                                   bool display = true) const {
    OwnedProcess::Options options;
    options.args = {program.string(), "--log-file", log_file(name).string()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.env = environment_in(machine, name, faults, display);
    options.cwd = dir_.path();
    options.output = output(name);
    return options;
  }
  // A silent run on `machine` to its end.
  void silent(const fs::path& machine, const std::string& name, std::vector<std::string> args) {
    silent(machine, INSTALLER_EXE, name, std::move(args));
  }
  void silent(const fs::path& machine, const fs::path& program, const std::string& name,
              std::vector<std::string> args) {
    args.insert(args.begin(), "--silent");
    OwnedProcess run = start_in(machine, program, name, std::move(args));
    ASSERT_TRUE(run.started()) << run.error();
    ASSERT_EQ(run.wait_exit(300s), 0) << read_text(output(name));
  }
  std::string shell_requests(const fs::path& machine) const {
    return read_text(machine / "Platform" / "ShellExecute.log");
  }
  // The ways a user ends the window: its "Exit", the header's close button,
  // the window system's close request, the display lost (the X server ends:
  // the test's last window).
  enum class End { Exit, CloseButton, CloseRequest, DisplayLost };
  // A row of the tables that end the window one way each, on a machine of
  // the row's name.
  struct Ending {
    const char* name;
    End end;
  };
  void end_window(End end, Window w, const std::string& name) {
    switch (end) {
      case End::Exit:
      case End::CloseButton: {
        const auto button =
            end == End::Exit ? widget(name, "Exit", "button") : widget(name, "\u274C", "small_button");
        ASSERT_TRUE(button) << read_text(output(name));
        click(w, *button);
        break;
      }
      case End::CloseRequest: testing::send_delete_window(server_->display(), w); break;
      case End::DisplayLost: server_->end_server(); break;
    }
  }
  // Waits for the window of the uninstall run `name` and clicks its
  // "Uninstall"; the window, or 0 (with the failure recorded) when either is
  // missing.
  Window start_removal(const OwnedProcess& run, const std::string& name) {
    if (!run.started()) {
      ADD_FAILURE() << run.error();
      return 0;
    }
    const Window w = wait_window(800);
    const auto uninstall = w != 0 ? widget(name, "Uninstall", "button") : std::nullopt;
    if (!uninstall) {
      ADD_FAILURE() << read_text(output(name));
      return 0;
    }
    click(w, *uninstall);
    return w;
  }
  // How many post-uninstall scripts were started on `machine`.
  std::size_t scripts_started(const fs::path& machine) const {
    const std::string requests = shell_requests(machine);
    std::size_t count = 0;
    for (std::size_t at = requests.find(".bat"); at != std::string::npos; at = requests.find(".bat", at + 1)) ++count;
    return count;
  }
  // Waits until the scripts on `machine` (of every patch level of the
  // release) have ended and what they remove is gone (the installer folder,
  // and the installation unless `installation_stays`): each script removes
  // its own folder in the temporary folder last.
  bool removal_ended(const fs::path& machine, bool installation_stays = false) const {
    const fs::path temporary = machine / "Users" / "User" / "AppData" / "Local" / "Temp";
    return eventually([&] {
      if (fs::exists(installation_stays ? installation(machine) / "installer" : installation(machine))) return false;
      std::error_code ec;
      for (auto it = fs::directory_iterator(temporary, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().filename().string().starts_with("pellora-2026.1.")) return false;
      }
      return true;
    }, kLimit);
  }

  // The scene of an uninstall with warnings: a folder of the installation on
  // `machine` replaced by a link to a folder elsewhere, which holds a file of
  // the name the record lists in the folder.
  static fs::path linked_folder(const fs::path& machine) { return installation(machine) / "ZadizezuVizerovUrere"; }
  static fs::path link_target(const fs::path& machine) { return machine / "Elsewhere"; }
  static constexpr const char* kRelativeTarget = "../../../Elsewhere";
  static void link_a_folder_elsewhere(const fs::path& machine) {
    ASSERT_TRUE(fs::is_regular_file(linked_folder(machine) / "zvu_cad.dll"));
    fs::create_directories(link_target(machine));
    std::ofstream(link_target(machine) / "zvu_cad.dll") << "not the installation's";
    fs::remove_all(linked_folder(machine));
    fs::create_directory_symlink(kRelativeTarget, linked_folder(machine));
  }
  // The link and what it leads to, as the scene left them.
  static void expect_link_untouched(const fs::path& machine) {
    EXPECT_TRUE(fs::is_symlink(linked_folder(machine)));
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(linked_folder(machine), ec), fs::path(kRelativeTarget)) << ec.message();
    EXPECT_EQ(read_text(link_target(machine) / "zvu_cad.dll"), "not the installation's");
  }
};

TEST_F(EndToEndRemoval, TheWindowUninstallLeavesWhatASilentOneLeaves) {
  const fs::path twin = provisioned_root("twin");
  silent(root(), "install", {"--accept-eula", "y"});
  silent(twin, "twin-install", {"--accept-eula", "y"});
  ASSERT_TRUE(fs::exists(installation(root())));
  ASSERT_TRUE(fs::exists(installation(twin)));

  OwnedProcess run = start_in(root(), "uninstall", {"-u"});
  ASSERT_TRUE(run.started()) << run.error();
  const Window w = wait_window(800);
  ASSERT_NE(w, 0u) << read_text(output("uninstall"));
  ASSERT_TRUE(widget("uninstall", "You are about to uninstall this product"));
  const auto uninstall = widget("uninstall", "Uninstall", "button");
  ASSERT_TRUE(uninstall);
  screenshot(w, 800, 510, *uninstall, "uninstall_start_en.png");
  click(w, *uninstall);
  const auto exit = widget("uninstall", "Exit", "button");
  ASSERT_TRUE(exit) << read_text(output("uninstall"));
  ASSERT_TRUE(widget("uninstall", "The product was removed successfully."));
  screenshot(w, 800, 510, *exit, "uninstall_removed_en.png");
  EXPECT_TRUE(fs::exists(installation(root()) / "installer")) << "the script starts only on Exit";
  click(w, *exit);
  EXPECT_EQ(run.wait_exit(kLimit), 0) << read_text(output("uninstall"));
  const std::string out = read_text(output("uninstall"));
  EXPECT_TRUE(has_line(out, " INFO Finished")) << out;
  EXPECT_EQ(out.find("Uninstall error: "), std::string::npos) << out;
  EXPECT_EQ(out.find("Could not execute post uninstall "), std::string::npos) << out;
  EXPECT_EQ(out.find("starting the post-uninstall script"), std::string::npos) << "Exit started it: " << out;

  silent(twin, "twin-uninstall", {"-u"});
  // Both post-uninstall scripts remove what is left once their installer has ended.
  EXPECT_TRUE(eventually([&] { return !fs::exists(installation(root())); }))
      << shell_requests(root()) << read_text(output("uninstall"));
  EXPECT_TRUE(eventually([&] { return !fs::exists(installation(twin)); })) << shell_requests(twin);
  EXPECT_EQ(scripts_started(root()), 1u) << "Exit starts the script once: " << shell_requests(root());
  const std::string state = state_without_temporary_files(root());
  EXPECT_NE(state.find("== Registry =="), std::string::npos) << state;
  EXPECT_NE(state.find("D Windows/System32"), std::string::npos) << state;
  EXPECT_EQ(state, state_without_temporary_files(twin));
  EXPECT_TRUE(opener_calls_now().empty()) << "nothing opened with the shell's opener";
}

// The removed page of the window's uninstall ended any way but "Exit": the
// header's close button, the window system's close request, the display gone.
// Each time the process ends as before and starts the post-uninstall script
// once, which leaves the machine a silent uninstall leaves: no installation
// folder, no installer copy.
TEST_F(EndToEndRemoval, EveryEndOfTheWindowAfterTheRemovalLeavesWhatASilentOneLeaves) {
  const fs::path twin = provisioned_root("twin");
  silent(twin, "twin-install", {"--accept-eula", "y"});
  silent(twin, "twin-uninstall", {"-u"});
  ASSERT_TRUE(removal_ended(twin)) << shell_requests(twin);
  const std::string silent_state = state_without_temporary_files(twin);

  const Ending endings[] = {
      {"close-button", End::CloseButton},
      {"close-request", End::CloseRequest},
      {"display-lost", End::DisplayLost},  // last: the server is gone
  };
  for (const Ending& ending : endings) {
    const std::string name = ending.name;
    SCOPED_TRACE(name);
    const fs::path machine = provisioned_root(name);
    silent(machine, name + "-install", {"--accept-eula", "y"});
    OwnedProcess run = start_in(machine, name, {"-u"});
    const Window w = start_removal(run, name);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(widget(name, "Exit", "button")) << read_text(output(name));
    ASSERT_TRUE(widget(name, "The product was removed successfully."));
    EXPECT_EQ(scripts_started(machine), 0u) << shell_requests(machine);
    end_window(ending.end, w, name);

    EXPECT_EQ(run.wait_exit(kLimit), 0) << read_text(output(name));
    const std::string out = read_text(output(name));
    EXPECT_TRUE(out.ends_with(" INFO Finished\n")) << out;
    EXPECT_NE(out.find("INFO The window has ended on a removal; starting the post-uninstall script"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Could not execute post uninstall "), std::string::npos) << out;
    EXPECT_TRUE(removal_ended(machine)) << shell_requests(machine) << out;
    EXPECT_EQ(scripts_started(machine), 1u) << shell_requests(machine);
    EXPECT_EQ(state_without_temporary_files(machine), silent_state);
  }
}

// The window's uninstall ends with warnings (a folder of the installation is
// a link to a folder elsewhere), and the window is ended on its warnings view
// by "Exit" or by the header's close button. As after the silent uninstall of
// the same scene, the post-uninstall script starts once and takes the
// installer copy and its folder; the link and what it leads to stay untouched.
TEST_F(EndToEndRemoval, TheWindowUninstallWithWarningsLeavesWhatASilentOneLeaves) {
  const fs::path twin = provisioned_root("twin");
  silent(twin, "twin-install", {"--accept-eula", "y"});
  link_a_folder_elsewhere(twin);
  silent(twin, "twin-uninstall", {"-u"});
  ASSERT_TRUE(removal_ended(twin, true)) << shell_requests(twin);
  EXPECT_EQ(scripts_started(twin), 1u) << shell_requests(twin);
  EXPECT_FALSE(entry_listed(twin));
  expect_link_untouched(twin);
  const std::string silent_state = state_without_temporary_files(twin);

  const Ending endings[] = {
      {"warnings-exit", End::Exit},
      {"warnings-close-button", End::CloseButton},
  };
  for (const Ending& ending : endings) {
    const std::string name = ending.name;
    SCOPED_TRACE(name);
    const fs::path machine = provisioned_root(name);
    silent(machine, name + "-install", {"--accept-eula", "y"});
    link_a_folder_elsewhere(machine);
    OwnedProcess run = start_in(machine, name, {"-u"});
    const Window w = start_removal(run, name);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(run_widget(widgets(name), "The product was removed with some warnings.", "", 300s))
        << read_text(output(name));
    ASSERT_TRUE(widget(name, "Show warning(s)", "button"));
    EXPECT_FALSE(entry_listed(machine)) << "the run removed the entry";
    EXPECT_EQ(scripts_started(machine), 0u) << shell_requests(machine);
    end_window(ending.end, w, name);

    EXPECT_EQ(run.wait_exit(kLimit), 0) << read_text(output(name));
    const std::string out = read_text(output(name));
    EXPECT_TRUE(out.ends_with(" INFO Finished\n")) << out;
    EXPECT_EQ(out.find("Could not execute post uninstall "), std::string::npos) << out;
    EXPECT_EQ(out.find("The window has ended on a removal; starting the post-uninstall script") != std::string::npos,
              ending.end != End::Exit)  // "Exit" starts the script itself
        << out;
    EXPECT_TRUE(removal_ended(machine, true)) << shell_requests(machine) << out;
    EXPECT_EQ(scripts_started(machine), 1u) << shell_requests(machine);
    expect_link_untouched(machine);
    EXPECT_EQ(state_without_temporary_files(machine), silent_state);
  }
}

TEST_F(EndToEndRemoval, ACleanOfAnInstallationWhoseFolderIsGone) {
  const fs::path denied = provisioned_root("denied");
  silent(root(), "install", {"--accept-eula", "y"});
  silent(denied, "denied-install", {"--accept-eula", "y"});
  for (const fs::path& machine : {root(), denied}) {
    fs::remove_all(installation(machine));
    ASSERT_TRUE(entry_listed(machine));
  }
  const std::string requests_before = shell_requests(root());

  OwnedProcess run = start_in(root(), "clean", {});
  ASSERT_TRUE(run.started()) << run.error();
  Window w = wait_window(800);
  ASSERT_NE(w, 0u) << read_text(output("clean"));
  ASSERT_TRUE(widget("clean",
                     "The installation is corrupted. We'll try to remove as many product-related items as possible."));
  ASSERT_TRUE(widget("clean", "JA - \u65E5\u672C\u8A9E", "check_button"));
  const auto uninstall = widget("clean", "Uninstall", "button");
  ASSERT_TRUE(uninstall);
  screenshot(w, 800, 510, *uninstall, "clean_start_en.png");
  click(w, *uninstall);
  auto exit = widget("clean", "Exit", "button");
  ASSERT_TRUE(exit) << read_text(output("clean"));
  ASSERT_TRUE(widget("clean", "The product was removed successfully."));
  screenshot(w, 800, 510, *exit, "clean_removed_en.png");
  click(w, *exit);
  EXPECT_EQ(run.wait_exit(kLimit), 0) << read_text(output("clean"));
  EXPECT_TRUE(has_line(read_text(output("clean")), " INFO Finished")) << read_text(output("clean"));
  EXPECT_FALSE(entry_listed(root()));
  EXPECT_EQ(shell_requests(root()), requests_before) << "no script without a folder";

  // The entry cannot be deleted: the failure view, whose Exit starts nothing.
  OwnedProcess refused = start_in(denied, "clean-denied", {}, "registry.delete_tree=5");
  ASSERT_TRUE(refused.started()) << refused.error();
  w = wait_window(800);
  ASSERT_NE(w, 0u) << read_text(output("clean-denied"));
  const auto again = widget("clean-denied", "Uninstall", "button");
  ASSERT_TRUE(again);
  click(w, *again);
  const auto reason = widget("clean-denied", "\u2022 Access is denied. (os error 5)");
  ASSERT_TRUE(reason) << read_text(output("clean-denied"));
  ASSERT_TRUE(widget("clean-denied", "An error occurred during the process"));
  exit = widget("clean-denied", "Exit", "button");
  ASSERT_TRUE(exit);
  screenshot(w, 800, 510, *reason, "clean_failure_en.png");
  click(w, *exit);
  EXPECT_EQ(refused.wait_exit(kLimit), 0) << read_text(output("clean-denied"));
  const std::string out = read_text(output("clean-denied"));
  EXPECT_TRUE(has_line(out, " INFO Finished")) << out;
  EXPECT_NE(out.find("ERROR Repair error: IO Error: Access is denied. (os error 5)"), std::string::npos) << out;
  EXPECT_TRUE(entry_listed(denied));
  EXPECT_EQ(shell_requests(denied).find(".bat"), std::string::npos) << shell_requests(denied);
}

// A sound installation whose entry lost its patch number is cleaned in the
// window. However the window then ends on its removed view ("Exit", the
// header's close button), the clean-up script starts once and takes the
// installer copy and the emptied installer folder, which no entry names any
// more; the record and the program files stay, and so does their folder: the
// clean touches nothing else.
TEST_F(EndToEndRemoval, TheCleanOfAnEntryWithoutPatchTakesTheInstallerCopy) {
  const Ending endings[] = {
      {"clean-exit", End::Exit},
      {"clean-close-button", End::CloseButton},
  };
  for (const Ending& ending : endings) {
    const std::string name = ending.name;
    SCOPED_TRACE(name);
    const fs::path machine = provisioned_root(name);
    silent(machine, name + "-install", {"--accept-eula", "y"});
    {
      RootInView view(machine);
      auto key = platform::registry::open_key(platform::registry::Hive::LocalMachine,
                                              uninstall_entry_path(kReleaseName), platform::registry::kKeyAllAccess);
      ASSERT_TRUE(key);
      ASSERT_TRUE(platform::registry::delete_value(*key, "Patch"));
    }
    const std::string before = state_without_temporary_files(machine);
    OwnedProcess run = start_in(machine, name, {});
    const Window w = start_removal(run, name);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(widget(name, "Exit", "button")) << read_text(output(name));
    ASSERT_TRUE(widget(name, "The product was removed successfully."));
    EXPECT_FALSE(entry_listed(machine));
    EXPECT_EQ(scripts_started(machine), 0u) << shell_requests(machine);
    end_window(ending.end, w, name);

    EXPECT_EQ(run.wait_exit(kLimit), 0) << read_text(output(name));
    const std::string out = read_text(output(name));
    EXPECT_TRUE(has_line(out, " INFO Finished")) << out;
    EXPECT_NE(out.find("ERROR Error while reading the installation patch: "), std::string::npos) << out;
    EXPECT_EQ(out.find("Could not execute post uninstall "), std::string::npos) << out;
    EXPECT_TRUE(removal_ended(machine, true)) << shell_requests(machine) << out;
    EXPECT_EQ(scripts_started(machine), 1u) << shell_requests(machine);
    // Only the entry, the copy and its folder went.
    const std::string entry = "- [HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                              "Pellora 2026.1]";
    const std::string folder = "- == Files == D Program Files/Quindle/Pellora 2026.1/installer";
    const std::string copy = "- == Files == F Program Files/Quindle/Pellora 2026.1/installer/pellora2026.1.exe ";
    std::vector<std::string> others;
    bool entry_went = false, copy_went = false;
    std::istringstream difference(testing::state_difference(before, state_without_temporary_files(machine),
                                                             [](const std::string&) { return false; }));
    for (std::string line; std::getline(difference, line);) {
      if (line.starts_with(entry)) entry_went = true;
      else if (line.starts_with(copy)) copy_went = true;
      else others.push_back(line);
    }
    EXPECT_TRUE(entry_went);
    EXPECT_TRUE(copy_went);
    EXPECT_EQ(others, std::vector<std::string>{folder});
    EXPECT_TRUE(read_install_config(installation(machine)).has_value());
    EXPECT_TRUE(fs::is_regular_file(installation(machine) / "pellora.exe"));
  }
}

TEST_F(EndToEndRemoval, WithoutADisplayTheUninstallPageFailsAndOpensTheLog) {
  silent(root(), "install", {"--accept-eula", "y"});
  OwnedProcess run = start_in(root(), "nodisplay", {"-u"}, {}, false);
  ASSERT_TRUE(run.started()) << run.error();
  EXPECT_EQ(run.wait_exit(kLimit), 1);
  const std::string out = read_text(output("nodisplay"));
  EXPECT_NE(out.find("ERROR Error while running installer: Could not start the window system: "), std::string::npos)
      << out;
  EXPECT_EQ(out.find("window toolkit not available"), std::string::npos) << out;
  EXPECT_TRUE(eventually([&] { return opener_calls_now().size() == 1; })) << shell_requests(root());
  EXPECT_EQ(opener_calls_now().at(0).arguments, std::vector<std::string>{log_file("nodisplay").string()});
  EXPECT_TRUE(fs::exists(installation(root()) / "install_config.json")) << "nothing was removed";
}

// --- a window refused as another installer works ---

// One patch level's installer at work: a silent removal of its own
// installation, held as it takes the installation's first file association
// off. The other level's installer is started in the window meanwhile and
// shows the already-running page. Once the working run has ended, a lone
// installer of the refused level installs, while the refused window still
// shows its page: that window holds no lock.
struct RefusedWindowCase {
  const char* name;
  const char* working;  // the build at work
  const char* refused;  // the build whose window is refused
  std::uint32_t refused_patch;
};

void PrintTo(const RefusedWindowCase& c, std::ostream* os) { *os << c.name; }

class RefusedWindow : public EndToEndRemoval, public ::testing::WithParamInterface<RefusedWindowCase> {};

TEST_P(RefusedWindow, HoldsNoLockOnceTheWorkingInstallerHasEnded) {
  const RefusedWindowCase& c = GetParam();
  silent(root(), c.working, "install", {"--accept-eula", "y"});
  ASSERT_FALSE(HasFailure());
  testing::GatedProgram assoc(root() / "Windows" / "System32" / "cmd", dir_.path(), "/C");
  OwnedProcess working = start_in(root(), c.working, "working", {"--silent", "-u"});
  ASSERT_TRUE(working.started()) << working.error();
  ASSERT_TRUE(assoc.reached()) << read_text(output("working"));

  OwnedProcess refused = start_in(root(), c.refused, "refused", {});
  ASSERT_TRUE(refused.started()) << refused.error();
  const Window w = wait_window(500);
  ASSERT_NE(w, 0u) << read_text(output("refused"));
  const auto text = widget("refused", "Another installer is already running. Please try again later.");
  ASSERT_TRUE(text) << read_text(output("refused"));
  ASSERT_TRUE(widget("refused", "Exit", "button"));
  screenshot(w, 500, 200, *text, std::string("refused_") + c.name + ".png");

  assoc.open();
  ASSERT_EQ(working.wait_exit(300s), 0) << read_text(output("working"));
  ASSERT_TRUE(removal_ended(root())) << shell_requests(root());
  ASSERT_TRUE(refused.running()) << "the refused window still shows its page";

  silent(root(), c.refused, "lone", {"--accept-eula", "y"});
  {
    RootInView view(root());
    auto entry = open_uninstall_key(kReleaseName);
    ASSERT_TRUE(entry) << read_text(output("lone"));
    EXPECT_EQ(read_u32_value(*entry, "Patch").value_or(99), c.refused_patch);
    const auto program = testing::entry_program();
    ASSERT_TRUE(program);
    EXPECT_EQ(read_text(*program), read_text(c.refused)) << "the installer copy is the refused level's";
  }
  EXPECT_TRUE(refused.running());

  end_window(End::CloseRequest, w, "refused");
  EXPECT_EQ(refused.wait_exit(kLimit), 0) << read_text(output("refused"));
  EXPECT_TRUE(has_line(read_text(output("refused")), " INFO Finished")) << read_text(output("refused"));
}

INSTANTIATE_TEST_SUITE_P(
    BothWaysRound, RefusedWindow,
    ::testing::Values(RefusedWindowCase{"TheReleaseWorksTheNextPatchIsRefused", INSTALLER_EXE,
                                        INSTALLER_NEXT_PATCH_EXE, 1},
                      RefusedWindowCase{"TheNextPatchWorksTheReleaseIsRefused", INSTALLER_NEXT_PATCH_EXE,
                                        INSTALLER_EXE, 0}),
    [](const ::testing::TestParamInfo<RefusedWindowCase>& row) { return std::string(row.param.name); });

// --- a late clean-up: the window of a removal left open ---

class LateCleanUp : public EndToEndRemoval {
 protected:
  // Installs the release silently on `machine`, patches it silently with the
  // next patch level and returns the program the entry names then.
  fs::path patched_installation(const fs::path& machine, const std::string& name) {
    silent(machine, name + "-install", {"--accept-eula", "y"});
    silent(machine, INSTALLER_NEXT_PATCH_EXE, name + "-patch", {"--accept-eula", "y"});
    return entry_program_of(machine);
  }
  // The installers of one logon session share their locks; another user's
  // session on the machine (its own user id here, with the access to the
  // machine's folders an administrator has) does not see them. Empty when
  // this test cannot run a program so.
  static std::vector<std::string> other_session() {
    if (::geteuid() != 0 || !fs::exists(kSetpriv)) return {};
    const std::string caps = "+dac_override,+dac_read_search,+fowner";
    return {kSetpriv, "--reuid=4242", "--regid=4242", "--clear-groups", "--securebits=+no_setuid_fixup",
            "--inh-caps=" + caps, "--ambient-caps=" + caps, "--"};
  }
  static constexpr const char* kSetpriv = "/usr/bin/setpriv";
  // The program the entry of `machine` names; empty without an entry.
  static fs::path entry_program_of(const fs::path& machine) {
    RootInView view(machine);
    return testing::entry_program().value_or(fs::path());
  }
};

// A patched installation removed in the window through the program its entry
// names (the next patch level's copy), the window left on its success view,
// and the release's own installer run meanwhile. In the window's session it is
// refused as already running, and however the window then ends it leaves what
// a silent removal of the patched installation leaves. Another user's session
// does not share the lock: its installation comes into the folder before the
// window ends, and the clean-up that the end of the window starts leaves it
// whole. Either way, the program the entry names afterwards removes the
// installation.
TEST_F(LateCleanUp, AnInstallWhileTheRemovalShowsIsNeverTakenByTheWindowsCleanUp) {
  const fs::path twin = provisioned_root("twin");
  const fs::path twin_program = patched_installation(twin, "twin");
  ASSERT_EQ(twin_program, installation(twin) / "installer" / std::string(kInstallerFileName));
  ASSERT_EQ(read_text(twin_program), read_text(INSTALLER_NEXT_PATCH_EXE)) << "the copy is the next patch";
  silent(twin, twin_program, "twin-uninstall", {"-u"});
  ASSERT_TRUE(removal_ended(twin)) << shell_requests(twin);
  const std::string silent_state = state_without_temporary_files(twin);
  const std::vector<std::string> session = other_session();

  struct SessionEnding {
    const char* name;
    End end;
    bool other_session;
  };
  const SessionEnding endings[] = {
      {"exit", End::Exit, false},
      {"close-button", End::CloseButton, false},
      {"other-session", End::Exit, true},
      {"display-lost", End::DisplayLost, false},  // last: the server is gone
  };
  for (const SessionEnding& ending : endings) {
    const std::string name = ending.name;
    SCOPED_TRACE(name);
    if (ending.other_session && session.empty()) {
      std::cout << "[ SKIPPED  ] " << name << ": no other user id can be taken (not root, or no setpriv)\n";
      continue;
    }
    const fs::path machine = provisioned_root(name);
    const fs::path program = patched_installation(machine, name);
    ASSERT_EQ(program, installation(machine) / "installer" / std::string(kInstallerFileName));
    OwnedProcess run = start_in(machine, program, name, {"-u"});
    const Window w = start_removal(run, name);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(widget(name, "Exit", "button")) << read_text(output(name));
    ASSERT_TRUE(widget(name, "The product was removed successfully."));

    // The release's installer while the window shows the removal.
    const std::string again_name = name + "-again";
    OwnedProcess::Options options =
        options_in(machine, INSTALLER_EXE, again_name, {"--silent", "--accept-eula", "y"});
    if (ending.other_session) options.args.insert(options.args.begin(), session.begin(), session.end());
    OwnedProcess again(options);
    ASSERT_TRUE(again.started()) << again.error();
    const std::optional<int> again_exit = again.wait_exit(300s);
    const std::string again_out = read_text(output(again_name));
    if (ending.other_session) {
      ASSERT_EQ(again_exit, 0) << again_out;
      ASSERT_TRUE(fs::is_regular_file(entry_program_of(machine))) << again_out;
    } else {
      EXPECT_EQ(again_exit, 1) << again_out;
      EXPECT_TRUE(has_line(again_out, "ERROR Error while running installer: Another installer is running"))
          << again_out;
      EXPECT_FALSE(fs::exists(installation(machine) / "install_config.json"));
      EXPECT_EQ(entry_program_of(machine), fs::path()) << "no entry";
    }
    EXPECT_EQ(scripts_started(machine), 0u) << shell_requests(machine);

    end_window(ending.end, w, name);
    EXPECT_EQ(run.wait_exit(kLimit), 0) << read_text(output(name));
    const std::string out = read_text(output(name));
    EXPECT_TRUE(has_line(out, " INFO Finished")) << out;
    EXPECT_EQ(out.find("Could not execute post uninstall "), std::string::npos) << out;
    if (ending.other_session) {
      EXPECT_NE(out.find(" INFO The installation directory " + fs::canonical(installation(machine)).string() +
                         " holds an installation again; the post-uninstall script is not started\n"),
                std::string::npos)
          << out;
      EXPECT_EQ(scripts_started(machine), 0u) << shell_requests(machine);
    } else {
      EXPECT_TRUE(removal_ended(machine)) << shell_requests(machine) << out;
      EXPECT_EQ(scripts_started(machine), 1u) << shell_requests(machine);
      EXPECT_EQ(state_without_temporary_files(machine), silent_state);
      silent(machine, name + "-later", {"--accept-eula", "y"});
    }

    // The installation is whole, and its entry's program removes it.
    const fs::path later = entry_program_of(machine);
    ASSERT_TRUE(fs::is_regular_file(later)) << later;
    EXPECT_EQ(read_text(later), read_text(INSTALLER_EXE));
    {
      RootInView view(machine);
      const auto record = read_install_config(installation(machine));
      ASSERT_TRUE(record);
      for (const auto& file : record->files) {
        EXPECT_TRUE(fs::exists(join_name(installation(machine), file))) << file;
      }
    }
    silent(machine, later, name + "-later-uninstall", {"-u"});
    EXPECT_TRUE(removal_ended(machine)) << shell_requests(machine);
    EXPECT_EQ(state_without_temporary_files(machine), silent_state);
  }
}

}  // namespace
}  // namespace installer
