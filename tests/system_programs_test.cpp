/*
 * Checks that provisioning a machine root installs the system programs msiexec.exe, icacls.exe,
 * taskkill and cmd, and how each behaves once there. Every test runs in a fresh root that SetUp
 * provisions first. run() starts a program as a child with an empty file named by
 * kExitCodeFileVariable, reads the full 32-bit exit code the child writes there, and checks that
 * the process status agrees with it. The tests then compare that code, the child's output and the
 * registry keys or access grants the program leaves behind; INSTALLER_FAULTS makes a program fail
 * on purpose with a given code.
 */
#include "platform/system_programs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>

#include "base/utf16.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "support/bounded_wait.hpp"
#include "support/child_process.hpp"
#include "support/machine_root.hpp"

namespace installer {
namespace {

namespace reg = platform::registry;

constexpr const char* kProductCode = "{5C1B2A3D-0E4F-4A6B-8C9D-0123456789AB}";
constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Value bytes for a string: UTF-16LE with the terminating null, so "ab" becomes 61 00 62 00 00 00.
std::vector<std::uint8_t> sz(std::string_view text) {
  auto units = utf16_from_utf8(text);
  units.push_back(u'\0');
  return utf16le_bytes(units);
}

// 0 on success, otherwise the registry error, so a missing value can be compared with
// kErrorFileNotFound.
template <class T>
reg::Win32Error code_of(const reg::RegResult<T>& r) {
  return r ? 0 : r.error();
}

struct Answer {
  // -1 is itself a code a program can report, so a missing code is caught by the failed read
  // below, not by this value.
  std::int32_t code = -1;  // from the side channel
  testing::ChildResult result;
};

class SystemPrograms : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    auto provisioned = platform::provision_system_programs(root());
    ASSERT_TRUE(provisioned) << platform::os_error_text(provisioned.error());
  }

  // Runs a stand-in and reads its 32-bit exit code from the side channel.
  Answer run(std::string_view program, const std::vector<std::string>& args,
             const std::string& faults = "", const std::filesystem::path& cwd = {}) {
    const auto code_file = channel_.path() / "code";
    // Removing and recreating the file before each run keeps an earlier run's code from being read
    // again.
    std::filesystem::remove(code_file);
    std::ofstream(code_file).close();  // the starter makes the file; the child fills it
    testing::Environment env{{std::string(platform::kExitCodeFileVariable), code_file.string()}};
    if (!faults.empty()) env.emplace_back("INSTALLER_FAULTS", faults);
    Answer a;
    a.result = testing::run_child(platform::system_folder(root()) / std::string(program), args, env, cwd);
    std::ifstream in(code_file);
    // An empty file means the child ended without using the side channel.
    if (!(in >> a.code)) ADD_FAILURE() << program << " reported no exit code";
    // The process status cannot carry every 32-bit code, so it is only checked to match what
    // exit_status_for makes of the reported one.
    EXPECT_EQ(a.result.status, platform::exit_status_for(a.code)) << program;
    return a;
  }

  std::filesystem::path write_package(const std::string& name, const std::string& content) {
    const auto path = root() / name;
    std::ofstream(path) << content;
    return path;
  }

  // nullopt when the product has no key in the plain uninstall list.
  static std::optional<reg::Key> entry(const std::string& code) {
    auto k = reg::open_key(reg::Hive::LocalMachine, kUninstall + code, reg::kKeyRead);
    if (!k) return std::nullopt;
    return std::move(*k);
  }

  testing::TempDir channel_;
};

TEST_F(SystemPrograms, ProvisioningInstallsTheProgramsAndKeepsPlantedOnes) {
  for (auto name : platform::kSystemProgramNames) {
    const auto path = platform::system_folder(root()) / std::string(name);
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << name;
    EXPECT_NE(std::filesystem::status(path).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);
  }
  EXPECT_TRUE(std::filesystem::is_directory(root() / "Windows" / "Temp"));

  // A planted file of 8 bytes ("scripted") shows whether provisioning replaced it: kept by a plain
  // run, overwritten when forced.
  const auto planted = platform::system_folder(root()) / "icacls.exe";
  std::ofstream(planted) << "scripted";
  ASSERT_TRUE(platform::provision_system_programs(root()));
  EXPECT_EQ(std::filesystem::file_size(planted), 8u);
  ASSERT_TRUE(platform::provision_system_programs(root(), true));
  EXPECT_GT(std::filesystem::file_size(planted), 8u);

  // With kStandinDirVariable pointing at an empty folder, forced provisioning of a new root must
  // fail and name the missing msiexec.exe; the variable is unset again before the checks so it
  // cannot affect later runs.
  testing::TempDir empty;
  ::setenv(std::string(platform::kStandinDirVariable).c_str(), empty.path().c_str(), 1);
  auto missing = platform::provision_system_programs(empty.path() / "root", true);
  ::unsetenv(std::string(platform::kStandinDirVariable).c_str());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("stand-in program msiexec.exe not found"), std::string::npos);
}

TEST_F(SystemPrograms, MsiexecInstallsAndRemovesAProductEntry) {
  const std::string package =
      std::string("ProductCode=") + kProductCode +
      "\r\nProductName=QDEXPLORER INTEGRATION\r\nManufacturer=Quindle GmbH\r\nProductVersion=3.2.1\r\n";
  write_package("qdei.msi", package);
  // A relative package name is taken in the working directory, as for an additional installer.
  auto installed = run("msiexec.exe", {"/i", "qdei.msi", "/norestart", "/quiet", "ALLUSERS=1"}, "", root());
  EXPECT_EQ(installed.code, 0) << installed.result.err;

  auto key = entry(kProductCode);
  ASSERT_TRUE(key);
  EXPECT_EQ(reg::query_value(*key, "DisplayName")->data, sz("QDEXPLORER INTEGRATION"));
  EXPECT_EQ(reg::query_value(*key, "Publisher")->data, sz("Quindle GmbH"));
  EXPECT_EQ(reg::query_value(*key, "DisplayVersion")->data, sz("3.2.1"));
  EXPECT_EQ(reg::query_value(*key, "UninstallString")->data,
            sz(std::string("MsiExec.exe /X") + kProductCode));
  // A Dword of 1 as its four little-endian bytes.
  EXPECT_EQ(*reg::query_value(*key, "WindowsInstaller"),
            (reg::Value{reg::ValueType::Dword, {1, 0, 0, 0}}));

  // Removal by product code, as the old Explorer integration is removed; letter case does not matter.
  std::string lower = kProductCode;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(run("msiexec.exe", {"/x", lower, "/norestart", "/quiet"}).code, 0);
  EXPECT_FALSE(entry(kProductCode));
  // Removing again when no entry is left answers 1605.
  EXPECT_EQ(run("msiexec.exe", {"/x", kProductCode, "/norestart", "/quiet"}).code, 1605);

  // Removal by package path, as an additional installer's uninstall command does.
  const auto path = write_package("again.msi", package);
  ASSERT_EQ(run("msiexec.exe", {"/i", path.string(), "/norestart", "/quiet"}).code, 0);
  EXPECT_EQ(run("msiexec.exe", {"/x", path.string(), "/norestart", "/quiet"}).code, 0);
  EXPECT_FALSE(entry(kProductCode));
}

TEST_F(SystemPrograms, MsiexecRemovesAProductRegisteredInEitherView) {
  // As a 32-bit and a 64-bit package leave them: the same product code in both lists.
  const std::vector<std::string> entries = {
      kUninstall + std::string(kProductCode),
      std::string("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kProductCode};
  for (const auto& path : entries) {
    auto key = reg::create_key(reg::Hive::LocalMachine, path, reg::kKeyAllAccess);
    ASSERT_TRUE(key);
    ASSERT_TRUE(reg::set_value(key->key, "DisplayName", reg::ValueType::Sz, sz("QDEXPLORER INTEGRATION")));
  }
  const auto present = [&](const std::string& path) {
    return static_cast<bool>(reg::open_key(reg::Hive::LocalMachine, path, reg::kKeyRead));
  };
  // The 64-bit one first, then the 32-bit one, then nothing is left.
  EXPECT_EQ(run("msiexec.exe", {"/x", kProductCode, "/norestart", "/quiet"}).code, 0);
  EXPECT_FALSE(present(entries[0]));
  EXPECT_TRUE(present(entries[1]));
  EXPECT_EQ(run("msiexec.exe", {"/x", kProductCode, "/norestart", "/quiet"}).code, 0);
  EXPECT_FALSE(present(entries[1]));
  EXPECT_EQ(run("msiexec.exe", {"/x", kProductCode, "/norestart", "/quiet"}).code, 1605);
}

TEST_F(SystemPrograms, MsiexecAnswersWithTheInstallersExitCodes) {
  const auto good = write_package("good.msi", std::string("ProductCode=") + kProductCode + "\n");
  const auto bad = write_package("bad.msi", "ProductName=No code\n");
  // The cases run in order against one registry: the 3010 install leaves the product registered,
  // which the two failing removals and the failing install after it then find still there.
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string faults;
    std::int32_t code;
    bool installed_after;
  } cases[] = {
      {"missing package", {"/i", (root() / "none.msi").string(), "/quiet"}, "", 1619, false},
      {"package without a product code", {"/i", bad.string(), "/quiet"}, "", 1620, false},
      {"no action", {"/quiet", "/norestart"}, "", 1639, false},
      {"unknown option", {"/i", good.string(), "/frobnicate"}, "", 1639, false},
      {"a package asking for a restart", {"/i", good.string(), "/quiet"}, "msiexec.install=3010", 3010, true},
      {"a failing removal", {"/x", kProductCode, "/quiet"}, "msiexec.uninstall=1603", 1603, true},
      {"an ending with -1", {"/x", kProductCode, "/quiet"}, "msiexec.uninstall=-1", -1, true},
      {"a failing installation", {"/i", good.string(), "/quiet"}, "msiexec.install=1603", 1603, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run("msiexec.exe", c.args, c.faults).code, c.code) << c.what;
    EXPECT_EQ(entry(kProductCode).has_value(), c.installed_after) << c.what;
  }
}

TEST_F(SystemPrograms, MsiexecRefusesAPackageThatIsNoFile) {
  // A device that never ends and a pipe that nobody writes: refused, never read or waited on.
  const std::filesystem::path fifo = root() / "pipe.msi";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Both packages are answered 1619, as for a missing package.
  for (const std::filesystem::path& package : {std::filesystem::path("/dev/zero"), fifo}) {
    std::int32_t code = 0;
    ASSERT_TRUE(testing::returns_without_waiting_on(
        {fifo}, [&] { code = run("msiexec.exe", {"/i", package.string(), "/quiet"}).code; }))
        << package;
    EXPECT_EQ(code, 1619) << package;
  }
}

TEST_F(SystemPrograms, IcaclsRecordsTheGrantForTheLocalUsers) {
  const auto ini = root() / "settings.ini";
  std::ofstream(ini) << "[x]\n";
  // The rights text is split at the colon into the account and the rights the grant records.
  auto granted = run("icacls.exe", {ini.string(), "/grant", "*S-1-5-32-545:(D,GW,GR,GE)"});
  EXPECT_EQ(granted.code, 0) << granted.result.err;
  EXPECT_EQ(granted.result.out, "processed file: " + ini.string() +
                                    "\r\nSuccessfully processed 1 files; Failed processing 0 files\r\n");
  auto grants = platform::access_grants();
  ASSERT_TRUE(grants);
  EXPECT_EQ(*grants, (std::vector<platform::AccessGrant>{
                         {std::filesystem::canonical(ini).string(), "*S-1-5-32-545", "(D,GW,GR,GE)"}}));

  // Missing file, grant without rights, unknown option and an injected fault each fail with their
  // own code and add no grant, so one grant remains.
  EXPECT_EQ(run("icacls.exe", {(root() / "missing.ini").string(), "/grant", "*S-1-5-32-545:(D,GW,GR,GE)"}).code, 2);
  EXPECT_EQ(run("icacls.exe", {ini.string(), "/grant", "no-rights"}).code, 87);
  EXPECT_EQ(run("icacls.exe", {ini.string(), "/frobnicate"}).code, 87);
  EXPECT_EQ(run("icacls.exe", {ini.string(), "/grant", "*S-1-5-32-545:(F)"}, "icacls.grant=5").code, 5);
  EXPECT_EQ(platform::access_grants()->size(), 1u);
}

TEST_F(SystemPrograms, AGrantGoesWithItsFile) {
  const auto ini = root() / "settings.ini";
  std::ofstream(ini) << "[x]\n";
  ASSERT_EQ(run("icacls.exe", {ini.string(), "/grant", "*S-1-5-32-545:(D,GW,GR,GE)"}).code, 0);
  ASSERT_EQ(platform::access_grants()->size(), 1u);
  std::filesystem::remove(ini);
  EXPECT_TRUE(platform::access_grants()->empty()) << "the file is gone, so is its grant";
}

TEST_F(SystemPrograms, TaskkillEndsAProcessById) {
  // The child writes "ready" and then waits for a "go" that is never written, so it lives until
  // taskkill ends it; removing "ready" lets the next loop wait for the new child's file.
  testing::TempDir sync;  // the child waits for a "go" that never comes
  for (const bool force : {true, false}) {
    testing::Child victim(INSTALLER_REGISTRY_CHILD, {"hold-commit", "SOFTWARE\\Victim", sync.path().string()});
    ASSERT_TRUE(testing::wait_for_file(sync / "ready"));
    std::filesystem::remove(sync / "ready");
    const std::string pid = std::to_string(victim.pid());
    std::vector<std::string> args{"/PID", pid};
    if (force) args.push_back("/F");
    auto ended = run("taskkill", args);
    EXPECT_EQ(ended.code, 0) << ended.result.err;
    EXPECT_EQ(ended.result.out, force ? "SUCCESS: The process with PID " + pid + " has been terminated.\r\n"
                                      : "SUCCESS: Sent termination signal to the process with PID " + pid + ".\r\n");
    const auto result = victim.wait();
    // /F ends the process with SIGKILL, without it the program sends SIGTERM.
    EXPECT_EQ(result.signal, force ? SIGKILL : SIGTERM);
    // The victim has been waited for, so its id is gone and a second taskkill answers 128 with the
    // not-found message.
    auto again = run("taskkill", {"/PID", pid, "/F"});
    EXPECT_EQ(again.code, 128);
    EXPECT_EQ(again.result.err, "ERROR: The process \"" + pid + "\" not found.\r\n");
  }
  EXPECT_EQ(run("taskkill", {"/PID", "-1", "/F"}).code, 128);  // never "every process"
  // Without /PID, or with /IM, taskkill answers 1.
  EXPECT_EQ(run("taskkill", {"/F"}).code, 1);
  EXPECT_EQ(run("taskkill", {"/IM", "x.exe"}).code, 1);
}

TEST_F(SystemPrograms, CmdAssocSetsShowsAndRemovesAnAssociation) {
  // The command may come as one argument or split in several; the lookup ignores letter case and
  // echoes the extension as given, as ".QDL" shows.
  auto set = run("cmd", {"/C", "assoc .qdl=qdl_file"});
  EXPECT_EQ(set.code, 0) << set.result.err;
  EXPECT_EQ(set.result.out, ".qdl=qdl_file\r\n");
  auto key = reg::open_key(reg::Hive::LocalMachine, "SOFTWARE\\Classes\\.qdl", reg::kKeyRead);
  ASSERT_TRUE(key);
  EXPECT_EQ(*reg::query_value(*key, ""), (reg::Value{reg::ValueType::Sz, sz("qdl_file")}));
  // With no user class key present the write goes only to the machine's classes.
  EXPECT_FALSE(reg::open_key(reg::Hive::CurrentUser, "SOFTWARE\\Classes\\.qdl", reg::kKeyRead));

  auto shown = run("cmd", {"/c", "assoc", ".QDL"});
  EXPECT_EQ(shown.code, 0);
  EXPECT_EQ(shown.result.out, ".QDL=qdl_file\r\n");
  EXPECT_EQ(run("cmd", {"/c", "assoc .qdl="}).code, 0);
  auto gone = run("cmd", {"/c", "assoc .qdl"});
  EXPECT_EQ(gone.code, 1);
  EXPECT_EQ(gone.result.err, "File association not found for extension .qdl\r\n");

  // A class key that the user's hive has takes the write, as in the merged
  // classes view; the machine's stays as it was and is read after the user's.
  auto machine = reg::create_key(reg::Hive::LocalMachine, "SOFTWARE\\Classes\\.qdp", reg::kKeyAllAccess);
  ASSERT_TRUE(machine);
  ASSERT_TRUE(reg::set_value(machine->key, "", reg::ValueType::Sz, sz("machine_file")));
  EXPECT_EQ(run("cmd", {"/c", "assoc .qdp"}).result.out, ".qdp=machine_file\r\n");
  // A user key with no default value does not hide the machine's value on reading.
  auto user = reg::create_key(reg::Hive::CurrentUser, "SOFTWARE\\Classes\\.qdp", reg::kKeyAllAccess);
  ASSERT_TRUE(user);
  EXPECT_EQ(run("cmd", {"/c", "assoc .qdp"}).result.out, ".qdp=machine_file\r\n");
  EXPECT_EQ(run("cmd", {"/c", "assoc .qdp=qdp_file"}).code, 0);
  EXPECT_EQ(*reg::query_value(user->key, ""), (reg::Value{reg::ValueType::Sz, sz("qdp_file")}));
  EXPECT_EQ(reg::query_value(machine->key, "")->data, sz("machine_file"));
  EXPECT_EQ(run("cmd", {"/c", "assoc .qdp"}).result.out, ".qdp=qdp_file\r\n");
  // Removal clears only the user's value; the machine's value stays.
  EXPECT_EQ(run("cmd", {"/c", "assoc .qdp="}).code, 0);
  EXPECT_EQ(code_of(reg::query_value(user->key, "")), reg::kErrorFileNotFound);
  EXPECT_EQ(reg::query_value(machine->key, "")->data, sz("machine_file"));

  // Anything other than assoc after /c, a missing /c, or an injected fault fails, and the failed
  // set leaves no .x key behind.
  EXPECT_EQ(run("cmd", {"/c", "del /q *"}).code, 1);   // only assoc is there; never a shell
  EXPECT_EQ(run("cmd", {"assoc .x=y"}).code, 1);       // no /c
  EXPECT_EQ(run("cmd", {"/c", "assoc .x=y"}, "cmd.assoc=5").code, 5);
  EXPECT_FALSE(reg::open_key(reg::Hive::LocalMachine, "SOFTWARE\\Classes\\.x", reg::kKeyRead));
}

TEST_F(SystemPrograms, EndingAProcessThatIsNotThereIsInvalidParameter) {
  EXPECT_EQ(platform::end_process_by_id(0, true).error(), 87u);
  // 0x80000000 lies above the positive range of a 32-bit signed id and is refused with the same 87
  // as 0.
  EXPECT_EQ(platform::end_process_by_id(0x80000000u, true).error(), 87u);
}

}  // namespace
}  // namespace installer
