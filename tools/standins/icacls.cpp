// icacls.exe: grants access rights on a file.
//
//   icacls.exe <path> /grant[:r] <trustee>:(<rights>) [...] [/c] [/q]
//
// The grant is recorded in the machine root's store (platform access grants),
// where tests and machine_show see it; the file's own mode bits are left
// alone. Exit codes: 0 success, 2 the file does not exist, 87 invalid
// arguments, the store's error when the grant cannot be recorded, or an
// injected fault's code (icacls.grant).
#include "base/paths.hpp"
#include "platform/fs.hpp"
#include "platform/system_programs.hpp"
#include "standin.hpp"

namespace installer::standin {
namespace {

constexpr std::int32_t kFileNotFound = 2;
constexpr std::int32_t kInvalidParameter = 87;

std::int32_t invalid(std::string_view arg) {
  err("Invalid parameter \"" + std::string(arg) + "\"\r\n");
  return kInvalidParameter;
}

std::int32_t run(const std::vector<std::string>& args) {
  // The first argument is always the file (absolute paths here start with "/").
  if (args.empty() || args[0].empty()) {
    err("Usage: icacls.exe <path> /grant[:r] <trustee>:(<rights>) [...]\r\n");
    return kInvalidParameter;
  }
  const std::string& name = args[0];
  bool quiet = false;
  bool granting = false;
  std::vector<platform::AccessGrant> grants;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (is_option(a, "grant") || is_option(a, "grant:r")) {
      granting = true;
    } else if (is_option(a, "c")) {
      // Go on after errors: there is one file, nothing to go on with.
    } else if (is_option(a, "q")) {
      quiet = true;
    } else if (granting && !a.empty() && a[0] != '/') {
      const auto colon = a.find(':');
      if (colon == std::string::npos || colon == 0) return invalid(a);
      const std::string rights = a.substr(colon + 1);
      if (rights.size() < 3 || rights.front() != '(' || rights.back() != ')') return invalid(a);
      grants.push_back({std::string(), a.substr(0, colon), rights});
    } else {
      return invalid(a);
    }
  }
  if (grants.empty()) return invalid(args.back());
  if (auto code = fault("icacls.grant")) return *code;

  auto path = platform::canonicalize(Path(name));
  if (!path) {
    err(name + ": The system cannot find the file specified.\r\n");
    out("Successfully processed 0 files; Failed processing 1 files\r\n");
    return kFileNotFound;
  }
  for (auto& grant : grants) {
    grant.path = path_text_lossy(*path);
    if (auto recorded = platform::record_access_grant(grant); !recorded) {
      err(name + ": the access rights could not be recorded (error " +
          std::to_string(recorded.error()) + ")\r\n");
      out("Successfully processed 0 files; Failed processing 1 files\r\n");
      return static_cast<std::int32_t>(recorded.error());
    }
  }
  if (!quiet) out("processed file: " + name + "\r\n");
  out("Successfully processed 1 files; Failed processing 0 files\r\n");
  return 0;
}

}  // namespace
}  // namespace installer::standin

int main(int argc, char** argv) {
  using namespace installer::standin;
  return finish(run(arguments(argc, argv)));
}
