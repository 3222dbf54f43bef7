// The listing of the files below a machine root: a walk by directory
// descriptors that never follows a link, each file with its size and the
// XXH3 128-bit digest of its content.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/linux/machine_store.hpp"
#include "platform/machine_snapshot.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

namespace installer::platform {
namespace {

struct Listed {
  std::string key;  // the path relative to the root, a NUL between names
  std::string line;
};

// Sorting by this key puts a folder's content right after the folder: "a",
// "a/b", "a.txt".
std::string sort_key(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\0');
  return path;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::string failure(std::string_view what, const std::string& path) {
  return fmt::format("cannot {} {}: {}", what, debug_quote(path), os_error_text(last_os_error()));
}

// The store's own files in the root: the database and what SQLite keeps beside it.
bool is_store_file(const std::string& name, const std::string& store) {
  return name == store || name == store + "-wal" || name == store + "-shm" || name == store + "-journal";
}

// "<size> <digest>" of the file `name` in the directory; the size is what was read.
Expected<std::string, std::string> file_summary(int dir_fd, const std::string& name, const std::string& path) {
  UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return fail(failure("open", path));
  std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(), &XXH3_freeState);
  if (!state || XXH3_128bits_reset(state.get()) != XXH_OK) return fail("cannot hash " + debug_quote(path));
  std::array<char, 64 * 1024> buffer;
  std::uint64_t size = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(failure("read", path));
    }
    if (n == 0) break;
    XXH3_128bits_update(state.get(), buffer.data(), static_cast<std::size_t>(n));
    size += static_cast<std::uint64_t>(n);
  }
  XXH128_canonical_t digest;
  XXH128_canonicalFromHash(&digest, XXH3_128bits_digest(state.get()));
  std::string text = std::to_string(size) + " ";
  for (unsigned char b : digest.digest) text += fmt::format("{:02x}", b);
  return text;
}

Expected<std::string, std::string> link_target(int dir_fd, const std::string& name, const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dir_fd, name.c_str(), target.data(), target.size());
    if (n < 0) return fail(failure("read the link", path));
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

}  // namespace

SnapshotResult write_machine_files(std::string& out, const Path& root) {
  const std::string store = path_text_lossy(store::store_file(root).filename());
  UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd.valid()) return fail(failure("list", path_text_lossy(root)));

  std::vector<Listed> listed;
  // Folders still to list: each held open, with its path relative to the root.
  std::vector<std::pair<UniqueFd, std::string>> pending;
  pending.emplace_back(std::move(root_fd), std::string());
  while (!pending.empty()) {
    auto [fd, prefix] = std::move(pending.back());
    pending.pop_back();
    const std::string shown_prefix = prefix.empty() ? path_text_lossy(root) : prefix;
    DirHandle dir(::fdopendir(fd.get()));
    if (!dir) return fail(failure("list", shown_prefix));
    fd.release();  // the directory stream owns it now
    const int dir_fd = ::dirfd(dir.get());
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) return fail(failure("list", shown_prefix));
        break;
      }
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (prefix.empty() && is_store_file(name, store)) continue;
      const std::string path = prefix.empty() ? name : prefix + "/" + name;
      struct stat st {};
      if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone since it was listed
        return fail(failure("look at", path));
      }
      if (S_ISDIR(st.st_mode)) {
        listed.push_back({sort_key(path), "folder " + debug_quote(path)});
        UniqueFd child(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child.valid()) return fail(failure("list", path));
        pending.emplace_back(std::move(child), path);
      } else if (S_ISREG(st.st_mode)) {
        listed.push_back({sort_key(path), "file " + debug_quote(path) + " " + TRY(file_summary(dir_fd, name, path))});
      } else if (S_ISLNK(st.st_mode)) {
        listed.push_back({sort_key(path), "link " + debug_quote(path) + " -> " + debug_quote(TRY(link_target(dir_fd, name, path)))});
      } else {
        listed.push_back({sort_key(path), "other " + debug_quote(path)});
      }
    }
  }

  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.key < b.key; });
  if (listed.empty()) out += "(no files)\n";
  for (const Listed& l : listed) out += l.line + "\n";
  out += "\n";
  return {};
}

}  // namespace installer::platform
