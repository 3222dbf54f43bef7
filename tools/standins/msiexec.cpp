// msiexec.exe: installs and removes packages of the Windows Installer.
//
//   msiexec.exe /i <package> [/norestart] [/quiet|/qn|/passive] [PROPERTY=VALUE ...]
//   msiexec.exe /x <{ProductCode}|package> [/norestart] [/quiet|/qn|/passive] [PROPERTY=VALUE ...]
//
// A package here is a text file of NAME=VALUE lines: ProductCode (a GUID in
// braces, required), ProductName, ProductVersion, Manufacturer. Installing
// registers the product as Windows Installer does, as the uninstall entry
// HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\{ProductCode}
// (DisplayName, DisplayVersion, Publisher, InstallSource, UninstallString,
// WindowsInstaller); removing deletes that entry, or, for a product that a
// 32-bit package registered, its entry in the 32-bit view
// (SOFTWARE\WOW6432Node\...\Uninstall), the 64-bit view first.
//
// Exit codes: 0 success, 1605 product not installed, 1619 package cannot be
// opened, 1620 package invalid, 1603 fatal error, 1639 invalid command line;
// an injected fault's code (msiexec.install, msiexec.uninstall), where 3010 and
// 1641 still install.
#include <cctype>

#include "base/paths.hpp"
#include "platform/fs.hpp"
#include "platform/registry.hpp"
#include "standin.hpp"

namespace installer::standin {
namespace {

namespace reg = platform::registry;

constexpr std::int32_t kSuccess = 0;
constexpr std::int32_t kInstallFailure = 1603;
constexpr std::int32_t kUnknownProduct = 1605;
constexpr std::int32_t kPackageOpenFailed = 1619;
constexpr std::int32_t kPackageInvalid = 1620;
constexpr std::int32_t kInvalidCommandLine = 1639;
constexpr std::int32_t kRebootInitiated = 1641;
constexpr std::int32_t kRebootRequired = 3010;

constexpr std::string_view kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr std::string_view kUninstallKey32 =
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

bool is_guid(std::string_view s) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (s.size() != 38 || s.front() != '{' || s.back() != '}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

struct Package {
  std::string product_code;
  std::string product_name;
  std::string product_version;
  std::string manufacturer;
  Path source;
};

// What is read of a package: its properties stand at its start.
constexpr std::size_t kPackageReadLimit = 1 << 20;

// Reads a package (a regular file; pipes and devices are refused without
// waiting on them), or gives the exit code of the failure.
Expected<Package, std::int32_t> read_package(const Path& path) {
  auto text = platform::read_file(path, kPackageReadLimit);
  if (!text) {
    err("This installation package could not be opened: " + path_text_lossy(path) + "\r\n");
    return fail(kPackageOpenFailed);
  }
  Package p;
  p.product_name = path_text_lossy(path.stem());
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, eq);
    const std::string value(line.substr(eq + 1));
    if (name == "ProductCode") p.product_code = upper(value);
    else if (name == "ProductName") p.product_name = value;
    else if (name == "ProductVersion") p.product_version = value;
    else if (name == "Manufacturer") p.manufacturer = value;
  }
  if (!is_guid(p.product_code)) {
    err("This installation package is not valid: " + path_text_lossy(path) + "\r\n");
    return fail(kPackageInvalid);
  }
  auto canonical = platform::canonicalize(path);
  p.source = canonical ? canonical->parent_path() : path.parent_path();
  return p;
}

std::int32_t install(const Path& package_path) {
  std::int32_t result = kSuccess;
  if (auto code = fault("msiexec.install")) {
    if (*code != kRebootRequired && *code != kRebootInitiated) return *code;
    result = *code;
  }
  auto package = read_package(package_path);
  if (!package) return package.error();

  auto written = [&]() -> reg::RegResult<void> {
    auto txn = TRY(reg::create_transaction());
    auto entry = TRY(reg::create_key_transacted(
        reg::Hive::LocalMachine, std::string(kUninstallKey) + "\\" + package->product_code,
        reg::kKeyAllAccess, txn));
    const auto text = [&](std::string_view name, std::string_view value) {
      const auto bytes = reg_sz(value);
      return reg::set_value(entry.key, name, reg::ValueType::Sz, bytes);
    };
    TRY(text("DisplayName", package->product_name));
    TRY(text("DisplayVersion", package->product_version));
    TRY(text("Publisher", package->manufacturer));
    TRY(text("InstallSource", path_text_lossy(package->source)));
    TRY(text("UninstallString", "MsiExec.exe /X" + package->product_code));
    const std::uint8_t one[4] = {1, 0, 0, 0};
    TRY(reg::set_value(entry.key, "WindowsInstaller", reg::ValueType::Dword, one));
    TRY(txn.commit());
    return {};
  }();
  if (!written) {
    err("Fatal error during installation: registry error " + std::to_string(written.error()) + "\r\n");
    return kInstallFailure;
  }
  return result;
}

std::int32_t uninstall(const std::string& target) {
  if (auto code = fault("msiexec.uninstall")) return *code;
  std::string product_code;
  if (is_guid(target)) {
    product_code = upper(target);
  } else {
    auto package = read_package(Path(target));
    if (!package) return package.error();
    product_code = package->product_code;
  }
  // The product is registered in the view of its package's bitness.
  std::string entry;
  for (std::string_view list : {kUninstallKey, kUninstallKey32}) {
    const std::string candidate = std::string(list) + "\\" + product_code;
    if (reg::open_key(reg::Hive::LocalMachine, candidate, reg::kKeyRead)) {
      entry = candidate;
      break;
    }
  }
  if (entry.empty()) {
    err("This action is only valid for products that are currently installed.\r\n");
    return kUnknownProduct;
  }
  if (auto deleted = reg::delete_tree(reg::Hive::LocalMachine, entry);
      !deleted && deleted.error() != reg::kErrorFileNotFound) {
    err("Fatal error during removal: registry error " + std::to_string(deleted.error()) + "\r\n");
    return kInstallFailure;
  }
  return kSuccess;
}

std::int32_t run(const std::vector<std::string>& args) {
  enum class Action { None, Install, Uninstall } action = Action::None;
  std::string target;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool install_option = is_option(a, "i") || is_option(a, "package");
    const bool uninstall_option = is_option(a, "x") || is_option(a, "uninstall");
    if (install_option || uninstall_option) {
      if (action != Action::None || i + 1 >= args.size()) return kInvalidCommandLine;
      action = install_option ? Action::Install : Action::Uninstall;
      target = args[++i];
    } else if (is_option(a, "quiet") || is_option(a, "qn") || is_option(a, "passive") ||
               is_option(a, "norestart") || is_option(a, "promptrestart") ||
               is_option(a, "forcerestart")) {
      // The user interface and restarts are the system's; nothing to do here.
    } else if (a.find('=') != std::string::npos && a.front() != '/' && a.front() != '-') {
      // A public property for the package; packages here have no logic that reads it.
    } else {
      err("Invalid command line argument: " + a + "\r\n");
      return kInvalidCommandLine;
    }
  }
  switch (action) {
    case Action::Install: return install(Path(target));
    case Action::Uninstall: return uninstall(target);
    case Action::None: break;
  }
  err("Usage: msiexec.exe /i <package> | /x <{ProductCode}|package> [/norestart] [/quiet]\r\n");
  return kInvalidCommandLine;
}

}  // namespace
}  // namespace installer::standin

int main(int argc, char** argv) {
  using namespace installer::standin;
  return finish(run(arguments(argc, argv)));
}
