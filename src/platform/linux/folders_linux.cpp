#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/faults.hpp"
#include "platform/folders.hpp"
#include "platform/win32_codes.hpp"

namespace installer::platform {

Expected<void, OsError> create_directory(const Path& path) {
  if (auto code = faults::take("folders.create_directory")) return fail(os_error_from_code(*code));
  if (::mkdir(path.c_str(), 0755) != 0) return fail(last_os_error());
  return {};
}

Expected<Path, OsError> create_private_directory(const Path& parent, std::string_view prefix) {
  if (auto code = faults::take("folders.create_private")) return fail(os_error_from_code(*code));
  // No folder means no place; never the current directory.
  if (parent.empty()) return fail(os_error_from_code(ENOENT));
  // mkdtemp makes the folder exclusively under a random name, mode 0700. Its
  // six characters of [A-Za-z0-9] mix the three kinds more often than not; a
  // name that does not is removed at once and another is drawn.
  const std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).native();
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::string name = pattern;
    if (::mkdtemp(name.data()) == nullptr) return fail(last_os_error());
    if (private_directory_suffix(std::string_view(name).substr(name.size() - 6))) return Path(name);
    if (::rmdir(name.c_str()) != 0) return fail(last_os_error());
  }
  return fail(os_error_from_code(EEXIST));
}

bool private_directory_suffix(std::string_view suffix) {
  if (suffix.size() != 6) return false;
  bool digit = false;
  bool lower = false;
  bool upper = false;
  for (const char c : suffix) {
    if (c >= '0' && c <= '9') digit = true;
    else if (c >= 'a' && c <= 'z') lower = true;
    else if (c >= 'A' && c <= 'Z') upper = true;
    else return false;
  }
  return digit && lower && upper;
}

Expected<std::uint64_t, std::uint32_t> volume_free_bytes(const Path& directory) {
  if (auto code = faults::take("folders.free_bytes")) {
    return fail(static_cast<std::uint32_t>(*code));
  }
  // A name with a NUL byte reaches the system as the empty text, as the wide
  // string the call takes would end there.
  const std::string& name = directory.native();
  const char* text = name.find('\0') == std::string::npos ? name.c_str() : "";
  struct statvfs st {};
  if (::statvfs(text, &st) != 0) return fail(win32::from_errno(errno));
  return static_cast<std::uint64_t>(st.f_bfree) * static_cast<std::uint64_t>(st.f_frsize);
}

}  // namespace installer::platform
