// The post-uninstall batch file: its text, where it is written, how it is
// started, and a real run of it through the machine root's cmd.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "defaults.hpp"
#include "install_config_builders.hpp"
#include "install_config_file.hpp"
#include "json.hpp"
#include "platform/faults.hpp"
#include "platform/folders.hpp"
#include "platform/shell_execute.hpp"
#include "platform/system.hpp"
#include "platform/system_programs.hpp"
#include "post_uninstall.hpp"
#include "support/files.hpp"
#include "support/fresh_machine.hpp"
#include "support/machine_root.hpp"
#include "support/running_batch.hpp"
#include "uninstall.hpp"
#include "uninstall_key.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::read_all;

const std::string kFilled =
    "@echo off\r\n\r\nset max_retries=20\r\nset i=%max_retries%\r\n"
    "set \"executable=%~1\\installer\\pellora2026.1.exe\"\r\n\r\n:repeat\r\n"
    "if %i%==0 goto :end\r\nset /a i=%i%-1\r\ntimeout /t 1 /nobreak > nul\r\n"
    "echo %i% of %max_retries%: del /q /f \"%executable%\"\r\ndel /q /f \"%executable%\"\r\n"
    "if exist \"%executable%\" goto :repeat\r\n\r\nrmdir \"%~1\\installer\"\r\nrmdir \"%~1\"\r\n\r\n"
    "if not [%2] == [] (rmdir \"%~2\")\r\n\r\n:end\r\ndel \"%~f0\" & rmdir \"%~dp0\"\r\n";

// The name a script's copy is set aside under: the copy's name and the random
// part of the script's folder.
std::string copy_name_for(const fs::path& script) {
  const std::string folder = script.parent_path().filename().string();
  const std::string prefix = "pellora-2026.1.0.";
  EXPECT_TRUE(folder.starts_with(prefix)) << folder;
  return "pellora2026.1.exe." + folder.substr(prefix.size());
}

// The filled text of a script: its copy under the name set aside for it.
std::string filled_for(const fs::path& script) {
  std::string text = kFilled;
  const std::string name = "pellora2026.1.exe";
  text.replace(text.find(name), name.size(), copy_name_for(script));
  return text;
}

TEST(PostUninstallScript, Text) {
  EXPECT_EQ(POST_UNINSTALL_TEMPLATE.size(), 430U);
  const std::string text = post_uninstall_script_text();
  EXPECT_EQ(text, kFilled);
  EXPECT_EQ(text.size(), 407U);
  std::size_t lines = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++lines;
  EXPECT_EQ(lines, 21U);
  EXPECT_TRUE(text.ends_with("\r\n"));
}

class PostUninstallTest : public testing::MachineRootTest {
 protected:
  fs::path temp() const { return *platform::temp_path(); }
  fs::path maker() const { return root() / "Program Files" / "Quindle"; }
  fs::path install_dir() const { return maker() / "Pellora 2026.1"; }

  // A script as a build of `package` ("pellora-2026.1.1" for the next patch
  // level) writes it: in a new private folder "<package>.<token>" of the
  // temporary folder, named "<package>.bat".
  fs::path script_of(const std::string& package) const {
    auto folder = platform::create_private_directory(temp(), package + ".");
    EXPECT_TRUE(folder);
    const fs::path script = *folder / (package + ".bat");
    testing::write_file(script, "@echo off\r\n");
    return script;
  }
};

// The random part of a private folder's name (a script folder's token) mixes
// digits, lower- and upper-case letters, so that no word a user may give a
// file ("backup") and no number has its form.
TEST_F(PostUninstallTest, TheTokenOfAPrivateFolder) {
  for (int i = 0; i < 20; ++i) {
    const fs::path folder = *platform::create_private_directory(temp(), "prefix.");
    EXPECT_TRUE(platform::private_directory_suffix(folder.filename().string().substr(7))) << folder;
  }
  for (const std::string_view token : {"abC123", "Gone42", "a1B2c3", "0000zZ"}) {
    EXPECT_TRUE(platform::private_directory_suffix(token)) << token;
  }
  for (const std::string_view token : {"", "new", "backup", "Backup", "BACKUP", "abc123", "ABC123", "ABCxyz",
                                       "000000", "12345", "1234567", "abC12", "abC1234", "abC-12", "abC.12",
                                       "abC 12", "abC1\xc3\xa9"}) {
    EXPECT_FALSE(platform::private_directory_suffix(token)) << token;
  }
}

TEST_F(PostUninstallTest, WrittenIntoANewPrivateFolder) {
  auto first = write_post_uninstall_script();
  auto second = write_post_uninstall_script();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(first->parent_path(), second->parent_path());
  for (const auto& path : {*first, *second}) {
    EXPECT_EQ(path.filename(), "pellora-2026.1.0.bat");
    EXPECT_EQ(path.parent_path().parent_path(), fs::path(temp()).parent_path());
    EXPECT_EQ(read_all(path), filled_for(path));
    EXPECT_EQ(set_aside_copy_name(path), copy_name_for(path));
    struct stat st {};
    ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700U);
  }
  platform::faults::ScopedFault fault("folders.create_private", 28);
  auto failed = write_post_uninstall_script();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<Error::Io>());
}

TEST_F(PostUninstallTest, ArgumentsOfTheScript) {
  // No cmd in this machine root: the start fails, the request is recorded.
  fs::create_directories(install_dir());
  fs::create_directories(root() / "Elsewhere" / "Pellora 2026.1");
  ASSERT_FALSE(start_post_uninstall_script(install_dir()));
  ASSERT_FALSE(start_post_uninstall_script(root() / "Elsewhere" / "Pellora 2026.1"));
  const auto requests = platform::shell_execute_requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].verb, "open");
  EXPECT_EQ(requests[0].show_command, platform::kSwHide);
  EXPECT_TRUE(requests[0].file.ends_with("/pellora-2026.1.0.bat"));
  const std::string canonical_maker = fs::canonical(maker()).string();
  EXPECT_EQ(requests[0].parameters,
            "\"" + canonical_maker + "/Pellora 2026.1\" \"" + canonical_maker + "\"");
  EXPECT_EQ(requests[1].parameters,
            "\"" + fs::canonical(root() / "Elsewhere" / "Pellora 2026.1").string() + "\"");
}

TEST_F(PostUninstallTest, MissingDirectoryStartsNothing) {
  auto r = start_post_uninstall_script(install_dir());
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<Error::FileCanonicalize>());
  EXPECT_EQ(fmt_error(r.error()), "Could not canonicalize " + install_dir().string() +
                                      ": No such file or directory (os error 2)");
  EXPECT_TRUE(platform::shell_execute_requests().empty());
}

TEST_F(PostUninstallTest, FailedStartIsAWindowsError) {
  fs::create_directories(install_dir());
  platform::faults::ScopedFault fault("shell.execute", 5);
  LogCapture log;
  auto r = start_post_uninstall_script(install_dir());
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<Error::Windows>());
  EXPECT_EQ(r.error().get<Error::Windows>()->error.code, static_cast<std::int32_t>(0x80070005));
  const auto messages = log.messages("installer::post_uninstall");
  ASSERT_EQ(messages.size(), 1U);
  EXPECT_TRUE(messages[0].starts_with("Error while invoking the post uninstall script "));
  EXPECT_TRUE(messages[0].ends_with("pellora-2026.1.0.bat: Access is denied. (0x80070005)"));
}

// The location comes from an uninstall entry that others may have written: a
// name with a character no Windows path holds (a quote would end the script's
// argument and start another) starts no script and writes none.
TEST_F(PostUninstallTest, LocationsWithCharactersWindowsForbidsStartNothing) {
  struct Case {
    std::string name;
    bool started;
  };
  const Case cases[] = {
      {"a\" \"victim", false}, {"a\"", false}, {"a<b", false}, {"a>b", false}, {"a|b", false},
      {"a*b", false}, {"a?b", false}, {"a\x01" "b", false}, {"a\tb", false}, {"a\nb", false},
      {"a\rb", false}, {"a\x1f", false},
      // Characters a Windows path may hold.
      {"Pellora 2026.1", true}, {"a%b&c'd(e)f^g", true}, {"a:b", true}, {"\xc3\xa9t\xc3\xa9 \xe2\x80\xa2", true},
      {"a\x7f", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    const fs::path dir = root() / "Locations" / c.name;
    ASSERT_TRUE(fs::create_directories(dir));
    const std::size_t earlier = platform::shell_execute_requests().size();
    const auto temp_entries = [&] {
      return std::distance(fs::directory_iterator(temp()), fs::directory_iterator());
    };
    const auto written_before = temp_entries();
    auto r = start_post_uninstall_script(dir);
    // No cmd in this machine root: even a start that is asked for fails.
    ASSERT_FALSE(r);
    auto requests = platform::shell_execute_requests();
    requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(earlier));
    if (c.started) {
      ASSERT_EQ(requests.size(), 1U);
      EXPECT_EQ(requests[0].parameters, "\"" + fs::canonical(dir).string() + "\"");
      continue;
    }
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(temp_entries(), written_before) << "no script is written";
    ASSERT_TRUE(r.error().is<Error::Windows>());
    EXPECT_EQ(r.error().get<Error::Windows>()->error.code, static_cast<std::int32_t>(0x8007007B));
    const std::string message = r.error().get<Error::Windows>()->error.message;
    EXPECT_NE(message.find(json::debug_path(fs::canonical(dir))), std::string::npos) << message;
  }
}

// The copy a script is started for is set aside under the script's name for
// it, so that the script never deletes another copy; anything but a regular
// file at the copy's name is left as it is. A script that cannot be started
// puts the copy back under its own name and is removed with its folder.
TEST_F(PostUninstallTest, TheCopyIsSetAsideForItsScript) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& folder)> make;
    bool set_aside;
  };
  const fs::path outside = root() / "outside.exe";
  std::ofstream(outside) << "not ours";
  const Case cases[] = {
      {"copy", [](const fs::path& f) { std::ofstream(f / "pellora2026.1.exe") << "copy"; }, true},
      {"link", [&](const fs::path& f) { fs::create_symlink(outside, f / "pellora2026.1.exe"); }, false},
      {"folder", [](const fs::path& f) { fs::create_directory(f / "pellora2026.1.exe"); }, false},
      {"nothing", [](const fs::path&) {}, false},
  };
  const auto names_in = [](const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
  };
  const auto own_name = [](const Case& c) {
    return c.name == "nothing" ? std::vector<std::string>{} : std::vector<std::string>{"pellora2026.1.exe"};
  };
  // No cmd in this machine root: the start fails after the copy was set aside.
  for (const auto& c : cases) {
    SCOPED_TRACE("cannot start: " + c.name);
    const fs::path dir = root() / "Failed" / c.name;
    fs::create_directories(dir / "installer");
    c.make(dir / "installer");
    const std::size_t earlier = platform::shell_execute_requests().size();
    ASSERT_FALSE(start_post_uninstall_script(dir));
    ASSERT_EQ(platform::shell_execute_requests().size(), earlier + 1);
    const fs::path script = platform::shell_execute_requests().back().file;
    // The copy is back under its own name: no script will ever delete it.
    EXPECT_EQ(names_in(dir / "installer"), own_name(c));
    if (c.set_aside) {
      EXPECT_EQ(read_all(dir / "installer" / "pellora2026.1.exe"), "copy");
    }
    // A script that could not be started is removed with its folder, so no
    // later install waits for it.
    EXPECT_FALSE(fs::exists(script.parent_path()));
  }
  // A cmd that ends at once without reading the script: the copy stays aside.
  testing::plant_system_program("cmd", "");
  for (const auto& c : cases) {
    SCOPED_TRACE("started: " + c.name);
    const fs::path dir = root() / "Started" / c.name;
    fs::create_directories(dir / "installer");
    c.make(dir / "installer");
    ASSERT_TRUE(start_post_uninstall_script(dir));
    const fs::path script = platform::shell_execute_requests().back().file;
    if (c.set_aside) {
      EXPECT_EQ(names_in(dir / "installer"), std::vector<std::string>{copy_name_for(script)});
      EXPECT_EQ(read_all(dir / "installer" / copy_name_for(script)), "copy");
    } else {
      EXPECT_EQ(names_in(dir / "installer"), own_name(c));
    }
  }
  EXPECT_EQ(read_all(outside), "not ours");
}

// Every run that starts the script has removed the release's entry first. A
// folder that holds an installation again by then (a later run's record, or
// the entry naming the folder, by any spelling) is that installation's:
// nothing there is set aside or removed (not even the copies earlier runs
// left), and no script is written or started. What a clean leaves of a broken
// installation (a record that does not read back, or not as this folder's, or
// a link at the record's name), the run's own record (as it found it when it
// chose its mode, or as it wrote it) and an entry naming another folder do not
// stop the script; the own record replaced or written to since does.
TEST_F(PostUninstallTest, AFolderThatHoldsAnInstallationAgainIsLeftAlone) {
  // A cmd that ends at once: a started script's start succeeds.
  testing::plant_system_program("cmd", "");
  const auto record_of = [&](const fs::path& dir) {
    InstallConfig record = new_install_config(dir, root() / "x.log", Language::EN, true);
    record.products = {Product::Pellora, Product::ZUZododazeZerararidez};
    return apply_build_config(std::move(record));
  };
  // The record as this run writes it: its own.
  const auto own_record = [&](const fs::path& dir) {
    ASSERT_TRUE(write_install_config_json(dir, record_of(dir)));
  };
  // The record as another run wrote it, after this one chose its mode.
  const auto record = [&](const fs::path& dir) {
    own_record(dir);
    forget_own_install_configs();
  };
  // The record found in the folder as this run chose its mode.
  const auto found_record = [&](const fs::path& dir) {
    record(dir);
    remember_found_install_config(fs::canonical(dir));
  };
  // Another run's record put in place of the own one: a new file renamed over it.
  const auto replaced = [&](const fs::path& dir) {
    own_record(dir);
    const std::string text = read_all(dir / "install_config.json");
    testing::write_file(dir / "install_config.json.later", text);
    fs::rename(dir / "install_config.json.later", dir / "install_config.json");
  };
  // The own record written to in place, still sound: longer, or as long and later.
  const auto rewritten = [&](const fs::path& dir) {
    own_record(dir);
    std::ofstream(dir / "install_config.json", std::ios::app) << "\n";
  };
  const auto touched = [&](const fs::path& dir) {
    own_record(dir);
    const fs::path file = dir / "install_config.json";
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(1));
  };
  const auto entry = [](const fs::path& location) {
    ASSERT_TRUE(write_uninstall_key(location, location / "installer" / "pellora2026.1.exe", kReleaseName,
                                    kReleaseName, std::nullopt, 1, true));
  };
  const fs::path other = root() / "Other" / "Pellora 2026.1";
  fs::create_directories(other);
  struct Case {
    std::string name;
    std::function<void(const fs::path& dir)> make;
    bool started;
  };
  const Case cases[] = {
      {"a record", record, false},
      {"the entry", entry, false},
      {"a record and the entry", [&](const fs::path& d) { record(d), entry(d); }, false},
      {"the entry through a link",
       [&](const fs::path& d) {
         fs::create_directory_symlink(d, d.parent_path() / "link");
         entry(d.parent_path() / "link");
       },
       false},
      {"the own record replaced", replaced, false},
      {"the own record written to", rewritten, false},
      {"the own record written at another time", touched, false},
      {"the own record and the entry", [&](const fs::path& d) { own_record(d), entry(d); }, false},
      {"nothing", [](const fs::path&) {}, true},
      {"the own record as written", own_record, true},
      {"the own record as found", found_record, true},
      {"the entry naming another folder", [&](const fs::path&) { entry(other); }, true},
      {"a relative entry", [&](const fs::path&) { entry("Pellora 2026.1"); }, true},
      {"a record that does not read back",
       [](const fs::path& d) { testing::write_file(d / "install_config.json", "{"); }, true},
      {"another folder's record",
       [&](const fs::path& d) { ASSERT_TRUE(write_install_config_json(d, record_of(other))); }, true},
      {"a link to a record",
       [&](const fs::path& d) {
         record(other);
         fs::create_symlink(other / "install_config.json", d / "install_config.json");
       },
       true},
  };
  // Every entry below the folder with the size of a file.
  const auto tree = [](const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      const bool file = e.is_regular_file() && !e.is_symlink();
      found.push_back(e.path().lexically_relative(dir).string() +
                      (file ? " " + std::to_string(e.file_size()) : std::string()));
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  const auto temp_tree = [&] { return tree(temp()); };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = root() / "Cases" / std::to_string(++n) / "Pellora 2026.1";
    testing::write_file(dir / "installer" / "pellora2026.1.exe", "copy");
    testing::write_file(dir / "installer" / "pellora2026.1.exe.new", "staged copy");
    testing::write_file(dir / "user.txt", "mine");
    c.make(dir);
    ASSERT_FALSE(HasFatalFailure());
    const auto before = tree(dir);
    const auto temp_before = temp_tree();
    const std::size_t requests = platform::shell_execute_requests().size();
    LogCapture log;
    auto started = start_post_uninstall_script(dir);
    ASSERT_TRUE(started) << fmt_error(started.error());
    if (c.started) {
      EXPECT_EQ(platform::shell_execute_requests().size(), requests + 1);
      EXPECT_FALSE(fs::exists(dir / "installer" / "pellora2026.1.exe")) << "set aside for the script";
      EXPECT_FALSE(fs::exists(dir / "installer" / "pellora2026.1.exe.new")) << "left by an earlier run";
    } else {
      EXPECT_EQ(platform::shell_execute_requests().size(), requests);
      EXPECT_EQ(tree(dir), before);
      EXPECT_EQ(temp_tree(), temp_before) << "no script is written";
      EXPECT_EQ(log.messages("installer::post_uninstall"),
                std::vector<std::string>{"The installation directory " + fs::canonical(dir).string() +
                                         " holds an installation again; the post-uninstall script is not started"});
    }
    (void)delete_uninstall_key(kReleaseName);
  }
}

// The folder or the entry's location cannot be looked at: whether the folder
// holds an installation again cannot be told, and nothing is started.
TEST_F(PostUninstallTest, AFolderThatCannotBeLookedAtStartsNothing) {
  testing::plant_system_program("cmd", "");
  testing::write_file(install_dir() / "installer" / "pellora2026.1.exe", "copy");
  ASSERT_TRUE(write_uninstall_key(install_dir(), install_dir() / "installer" / "pellora2026.1.exe", kReleaseName,
                                  kReleaseName, std::nullopt, 1, true));
  for (const char* fault : {"fs.metadata", "fs.same_file"}) {
    SCOPED_TRACE(fault);
    platform::faults::ScopedFault failing(fault, 5);
    auto started = start_post_uninstall_script(install_dir());
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().is<Error::Io>()) << fmt_error(started.error());
    EXPECT_TRUE(platform::shell_execute_requests().empty());
    EXPECT_EQ(read_all(install_dir() / "installer" / "pellora2026.1.exe"), "copy");
    EXPECT_TRUE(fs::is_empty(temp()));
  }
}

// Before an install: a script folder whose script no command processor runs
// (the run that wrote it died before it started it) is removed at once; only a
// script that runs is waited for, at most the limit, and removed after it.
TEST_F(PostUninstallTest, TheWaitRemovesScriptsThatDoNotRunAtOnce) {
  const auto waiting = std::string("Waiting for the clean-up of an earlier run to end");
  const auto removing = [](const fs::path& script) {
    return "Removing the clean-up script " + script.string() + " of an earlier run that did not end";
  };
  const fs::path dead = *write_post_uninstall_script();
  {
    LogCapture log;
    wait_for_earlier_post_uninstall_scripts(std::chrono::seconds(2));
    EXPECT_EQ(log.messages("installer::post_uninstall"), std::vector<std::string>{removing(dead)});
    EXPECT_FALSE(fs::exists(dead.parent_path()));
  }
  const fs::path running = *write_post_uninstall_script();
  testing::RunningBatchFile cmd(running);
  const fs::path dead_too = *write_post_uninstall_script();
  LogCapture log;
  wait_for_earlier_post_uninstall_scripts(std::chrono::milliseconds(300));
  EXPECT_EQ(log.messages("installer::post_uninstall"),
            (std::vector<std::string>{removing(dead_too), waiting, removing(running)}));
  EXPECT_TRUE(fs::is_empty(temp()));
}

// An uninstall through a patched installation's copy starts the next patch
// level's script: the wait covers the scripts of every patch level of this
// release. One that runs is waited for until it ends, a dead one is removed
// at once; another release's folders and names that merely begin alike are
// left alone.
TEST_F(PostUninstallTest, TheWaitCoversTheScriptsOfEveryPatchLevel) {
  const auto removing = [](const fs::path& script) {
    return "Removing the clean-up script " + script.string() + " of an earlier run that did not end";
  };
  const std::string waiting = "Waiting for the clean-up of an earlier run to end";
  const fs::path dead = script_of("pellora-2026.1.1");
  const fs::path running = script_of("pellora-2026.1.1");
  std::vector<fs::path> not_ours = {script_of("pellora-2026.10.0"), script_of("pellora-2026.1.01"),
                                    script_of("pellora-2026.1.x"), script_of("pellora-2026.1"),
                                    script_of("pellora-2026.2.1")};
  fs::create_directory(temp() / "pellora-2026.1.1.abc-de");
  testing::write_file(temp() / "pellora-2026.1.1.abc-de" / "pellora-2026.1.1.bat", "@echo off\r\n");
  not_ours.push_back(temp() / "pellora-2026.1.1.abc-de" / "pellora-2026.1.1.bat");

  LogCapture log;
  std::atomic<bool> done = false;
  // Declared before the command processor, so that on a failure the
  // processor is ended first and the wait ends with it.
  std::jthread wait;
  testing::RunningBatchFile cmd(running);
  wait = std::jthread([&] {
    wait_for_earlier_post_uninstall_scripts(std::chrono::seconds(60));
    done = true;
  });
  ASSERT_TRUE(testing::wait_until([&] { return log.contains(waiting) || done; }, std::chrono::seconds(30)));
  ASSERT_TRUE(log.contains(waiting)) << "the next patch level's running script is not waited for";
  EXPECT_FALSE(done);
  // The script ends as it does: its file and folder go, then its processor.
  fs::remove(running);
  fs::remove(running.parent_path());
  cmd.end();
  wait.join();
  EXPECT_EQ(log.messages("installer::post_uninstall"), (std::vector<std::string>{removing(dead), waiting}));
  EXPECT_FALSE(fs::exists(dead.parent_path()));
  for (const auto& script : not_ours) EXPECT_TRUE(fs::exists(script)) << script;
}

// A script ends between the wait's looks: its file is seen, then no command
// processor runs it, because it deleted itself and ended. It is not warned
// about as one that did not end; one whose file is still there when no
// processor runs it is.
TEST_F(PostUninstallTest, AScriptThatEndsWhileLookedAtIsNotWarnedAbout) {
  const fs::path ended = *write_post_uninstall_script();
  const fs::path ending = *write_post_uninstall_script();
  const fs::path dead = *write_post_uninstall_script();
  std::vector<fs::path> looked_at;
  LogCapture log;
  wait_for_earlier_post_uninstall_scripts(std::chrono::seconds(30), [&](const fs::path& script) {
    looked_at.push_back(script);
    // As the script ends: its file goes, then (not yet for `ending`) its folder.
    if (script == ended || script == ending) fs::remove(script);
    if (script == ended) fs::remove(script.parent_path());
    return false;
  });
  std::sort(looked_at.begin(), looked_at.end());
  std::vector<fs::path> all = {ended, ending, dead};
  std::sort(all.begin(), all.end());
  EXPECT_EQ(looked_at, all);
  EXPECT_EQ(log.messages("installer::post_uninstall"),
            std::vector<std::string>{"Removing the clean-up script " + dead.string() +
                                     " of an earlier run that did not end"});
  EXPECT_FALSE(fs::exists(dead.parent_path()));
  EXPECT_FALSE(fs::exists(ended.parent_path()));
  // The script removes its own folder next.
  EXPECT_TRUE(fs::is_directory(ending.parent_path()));
  fs::remove(ending.parent_path());

  // One that runs when looked at and ends before the wait gives up on it (no
  // time left here) is not warned about either.
  const fs::path running = *write_post_uninstall_script();
  LogCapture at_the_limit;
  wait_for_earlier_post_uninstall_scripts(std::chrono::milliseconds(0), [&](const fs::path& script) {
    fs::remove(script);
    return true;
  });
  EXPECT_EQ(at_the_limit.messages("installer::post_uninstall"),
            std::vector<std::string>{"Waiting for the clean-up of an earlier run to end"});
  EXPECT_TRUE(fs::is_directory(running.parent_path()));
}

// A full removal takes the installer copies that earlier runs left in the
// installer folder: a copy set aside for a script that no longer runs (its
// folder gone, or its script never started) and a patch's staged copy. A copy
// whose script still runs stays for it; a link or a folder under such a name
// stays, and so does what a link names.
TEST_F(PostUninstallTest, TheRemovalTakesCopiesThatEarlierRunsLeft) {
  const fs::path running_script = *write_post_uninstall_script();
  const fs::path dead_script = *write_post_uninstall_script();
  testing::RunningBatchFile cmd(running_script);
  // The next patch level's scripts: a patched installation's copy is set
  // aside for one of them.
  const fs::path running_next = script_of("pellora-2026.1.1");
  const fs::path dead_next = script_of("pellora-2026.1.1");
  testing::RunningBatchFile cmd_next(running_next);
  const auto copy_of_next = [](const fs::path& script) {
    return "pellora2026.1.exe." + script.parent_path().filename().string().substr(17);
  };
  // Another release's running script with a token of its own.
  const fs::path other_release = script_of("pellora-2026.10.0");
  testing::RunningBatchFile cmd_other(other_release);
  const fs::path outside = root() / "outside.exe";
  std::ofstream(outside) << "not ours";
  const auto file = [](const fs::path& p) { std::ofstream(p) << "copy"; };
  const auto link = [&](const fs::path& p) { fs::create_symlink(outside, p); };
  const auto folder = [](const fs::path& p) { fs::create_directory(p); };
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool stays;
  };
  const Case cases[] = {
      {copy_name_for(running_script), file, true},
      {copy_name_for(dead_script), file, false},
      {copy_of_next(running_next), file, true},
      {copy_of_next(dead_next), file, false},
      {"pellora2026.1.exe." + other_release.parent_path().filename().string().substr(18), file, false},
      {"pellora2026.1.exe.Gone42", file, false},
      {"pellora2026.1.exe.new", file, false},
      {"pellora2026.1.exe.Link42", link, true},
      {"pellora2026.1.exe.new", link, true},
      {"pellora2026.1.exe.Fold42", folder, true},
      {"pellora2026.1.exe.new", folder, true},
      {"pellora2026.1.exe", file, true},
      {"pellora2026.1.exe.", file, true},
      {"other.exe.Gone42", file, true},
      // Names that only begin like a copy's: a user's files.
      {"pellora2026.1.exe.sig", file, true},
      {"pellora2026.1.exe.backup", file, true},
      {"pellora2026.1.exe.12345", file, true},
      {"pellora2026.1.exe.1234567", file, true},
      {"pellora2026.1.exe.abc-de", file, true},
      {"pellora2026.1.exe.abc.de", file, true},
      {"pellora2026.1.exe.new.old", file, true},
      {"pellora2026.1.exe.NEW", file, true},
      {"pellora2026.1.exe.Gone42.bak", file, true},
      {"pellora2026.1.exe..Gone42", file, true},
      {".pellora2026.1.exe.tmp", file, true},
      {".pellora2026.1.exe.new.tmp", file, true},
      // What a background copy that died was writing.
      {".pellora2026.1.exe.0123456789abcdef.tmp", file, false},
      {".pellora2026.1.exe.new.fedcba9876543210.tmp", file, false},
      {".pellora2026.1.exe.new.fedcba9876543210.tmp", link, true},
      {".pellora2026.1.exe.0123456789abcdef.tmp", folder, true},
      {".pellora2026.1.exe.0123456789ABCDEF.tmp", file, true},
      {".pellora2026.1.exe.123.tmp", file, true},
      {".other.exe.0123456789abcdef.tmp", file, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path dir = root() / "Installations" / std::to_string(++n);
    SCOPED_TRACE(c.name + " in " + dir.string());
    fs::create_directories(dir / "installer");
    c.make(dir / "installer" / c.name);
    EXPECT_TRUE(remove_installer_folder(dir).empty());
    EXPECT_EQ(fs::exists(fs::symlink_status(dir / "installer" / c.name)), c.stays);
  }
  EXPECT_EQ(read_all(outside), "not ours");
  // The removal takes copies, never scripts.
  EXPECT_TRUE(fs::exists(running_script));
  EXPECT_TRUE(fs::exists(dead_script));
}

// The script runs for real through the machine root's cmd once the caller is
// gone; the test waits for it (each run pauses a second before its first try).
// A copy that a newer installation puts into the folder once the script has
// started stays, and so do its folders.
TEST_F(PostUninstallTest, RealRunRemovesOnlyTheCopyItWasStartedFor) {
  ASSERT_TRUE(platform::provision_system_programs(root()));
  fs::create_directories(install_dir() / "installer");
  std::ofstream(install_dir() / "installer" / "pellora2026.1.exe") << "old copy";
  ASSERT_TRUE(start_post_uninstall_script(install_dir()));
  std::ofstream(install_dir() / "installer" / "pellora2026.1.exe") << "new copy";
  EXPECT_TRUE(testing::wait_until([&] { return fs::is_empty(temp()); }, std::chrono::seconds(30)));
  EXPECT_EQ(read_all(install_dir() / "installer" / "pellora2026.1.exe"), "new copy");
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(install_dir() / "installer")) left.push_back(e.path());
  EXPECT_EQ(left, std::vector<fs::path>{install_dir() / "installer" / "pellora2026.1.exe"});
}

// The script runs for real through the machine root's cmd once the caller is
// gone; the test waits for it (each run pauses a second before its first try).
TEST_F(PostUninstallTest, RealRunRemovesAnEmptyInstallation) {
  ASSERT_TRUE(platform::provision_system_programs(root()));
  fs::create_directories(install_dir() / "installer");
  std::ofstream(install_dir() / "installer" / "pellora2026.1.exe") << "copy";
  const fs::path kept = root() / "Kept" / "Pellora 2026.1";
  fs::create_directories(kept / "installer");
  std::ofstream(kept / "user.txt") << "mine";

  ASSERT_TRUE(start_post_uninstall_script(install_dir()));
  ASSERT_TRUE(start_post_uninstall_script(kept));
  const auto gone = [&] {
    return !fs::exists(maker()) && !fs::exists(kept / "installer");
  };
  EXPECT_TRUE(testing::wait_until(gone, std::chrono::seconds(20)));
  EXPECT_TRUE(fs::exists(root() / "Program Files"));
  EXPECT_EQ(read_all(kept / "user.txt"), "mine");
  // Each script deleted itself and its folder as it ended.
  EXPECT_TRUE(testing::wait_until([&] { return fs::is_empty(temp()); }, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace installer
