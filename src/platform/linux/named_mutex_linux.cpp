#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "platform/faults.hpp"
#include "platform/linux/state_dir.hpp"
#include "platform/named_mutex.hpp"
#include "platform/win32_codes.hpp"

namespace installer::platform {

struct NamedMutexAccess {
  static NamedMutex make(int fd) { return NamedMutex(fd); }
};

namespace {

constexpr std::size_t kMaxNameLength = 260;  // MAX_PATH

bool plain_char(char c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || (c == '.' && !first);
}

// The lock file's name: the mutex name with every other byte as %XX. A name of
// up to 260 bytes gives at most 780 bytes, more than a file name may hold, so
// long encodings keep their start and end in a hash of the whole name.
std::string lock_file_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (plain_char(c, i == 0)) {
      out.push_back(c);
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  if (out.size() > 200) {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : name) {
      hash ^= c;
      hash *= 1099511628211ull;
    }
    out = fmt::format("{}~{:016x}", out.substr(0, 160), hash);
  }
  return out + ".lock";
}

}  // namespace

std::uint32_t NamedMutex::close() {
  if (!fd_.valid()) return win32::kErrorInvalidHandle;
  const int rc = fd_.close();  // releases the lock with the file description
  if (auto code = faults::take("mutex.close")) return static_cast<std::uint32_t>(*code);
  return rc == 0 ? win32::kErrorSuccess : win32::from_errno(errno);
}

CreateMutexResult create_mutex(std::string_view name) {
  CreateMutexResult result;
  if (auto code = faults::take("mutex.create")) {
    result.last_error = static_cast<std::uint32_t>(*code);
    return result;
  }
  if (name.empty()) {
    result.last_error = win32::kErrorInvalidName;
    return result;
  }
  if (name.size() > kMaxNameLength) {
    result.last_error = win32::kErrorFilenameExcedRange;
    return result;
  }
  auto dir = detail::platform_state_dir(Path("Sessions") / std::to_string(::geteuid()) /
                                        "BaseNamedObjects");
  if (!dir) {
    result.last_error = win32::from_errno(dir.error().code.value_or(EIO));
    return result;
  }
  const Path file = *dir / lock_file_name(name);
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    result.last_error = win32::from_errno(errno);
    return result;
  }
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      result.handle = NamedMutexAccess::make(fd);
      result.last_error = win32::kErrorSuccess;
      return result;
    }
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      // Another handle created the mutex: this one only refers to it.
      result.handle = NamedMutexAccess::make(fd);
      result.last_error = win32::kErrorAlreadyExists;
      return result;
    }
    result.last_error = win32::from_errno(errno);
    ::close(fd);
    return result;
  }
}

}  // namespace installer::platform
