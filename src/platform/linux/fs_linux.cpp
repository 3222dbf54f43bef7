#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <random>

#include <fmt/format.h>

#include "platform/faults.hpp"
#include "platform/fs.hpp"
#include "platform/output_file.hpp"

namespace installer::platform {

namespace {

OsError err() { return last_os_error(); }

OsResult<void> ok() { return {}; }

// The fault a test has set for an operation, if any.
constexpr auto injected = faults::take_as<OsError>;

// A name the system would read only up to an embedded NUL: refused, since the
// call would act on another name than the one asked for.
bool cut_by_nul(std::string_view name) { return name.find('\0') != std::string_view::npos; }
bool cut_by_nul(const Path& path) { return cut_by_nul(std::string_view(path.native())); }
OsError invalid() { return os_error_from_code(EINVAL); }

#define REFUSE_NUL(p) \
  if (cut_by_nul(p)) return fail(invalid())

// Clears O_NONBLOCK, set only so that opening a pipe never waits.
bool make_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace


namespace {
// Windows runs a file by its name: files named "*.exe" are made executable here.
bool runs_by_name(std::string_view name) {
  if (name.size() < 4) return false;
  std::string ext(name.substr(name.size() - 4));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".exe";
}
bool runs_by_name(const Path& path) { return runs_by_name(std::string_view(path.native())); }
::mode_t mode_for(std::string_view name) { return runs_by_name(name) ? 0755 : 0644; }
::mode_t mode_for(const Path& path) { return mode_for(std::string_view(path.native())); }
}  // namespace

namespace {

// What File::create and File::create_output do with a name that holds
// something other than a regular file of its own.
enum class AtTheName {
  // A pipe, a device or a socket there is replaced by a new file.
  Replace,
  // Anything that is not a regular file or a link stays: a character device is
  // written to as it is, the rest is refused.
  Keep,
};

OsError not_a_regular_file() { return os_error_custom("not a regular file", OsErrorKind::InvalidInput); }

// The descriptor of the file opened for writing at `path`, for File::create
// and File::create_output.
OsResult<int> open_for_writing(const Path& path, AtTheName special) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    // Without blocking: opening a pipe that nobody reads would wait forever.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                    mode_for(path));
    if (fd < 0) {
      // A symbolic link (ELOOP) stands at the name: replace the name, never
      // write through it. ENXIO is a pipe without a reader, a socket or a
      // device without a driver: replaced, or kept and refused.
      if (errno == ENXIO && special == AtTheName::Keep) return fail(not_a_regular_file());
      if (errno == ELOOP || errno == ENXIO) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(err());
        continue;
      }
      return fail(err());
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      OsError e = err();
      ::close(fd);
      return fail(e);
    }
    if (S_ISDIR(st.st_mode)) {
      ::close(fd);
      return fail(os_error_from_code(EISDIR));
    }
    if (special == AtTheName::Keep && !S_ISREG(st.st_mode)) {
      // A character device (the null device, a terminal) takes the writes as
      // it is; a pipe with a reader, a block device and the like are left
      // alone and not written.
      if (!S_ISCHR(st.st_mode) || !make_blocking(fd)) {
        OsError e = S_ISCHR(st.st_mode) ? err() : not_a_regular_file();
        ::close(fd);
        return fail(e);
      }
      return fd;
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
      // Not a plain file of its own (a device, a pipe, a hard link shared with
      // another name): give the name a new file instead of writing through it.
      ::close(fd);
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(err());
      continue;
    }
    if (!make_blocking(fd)) {
      OsError e = err();
      ::close(fd);
      return fail(e);
    }
    // Only a file that holds data is emptied: truncating a new file would make
    // the file system flush it when it is closed.
    if (st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
      OsError e = err();
      ::close(fd);
      return fail(e);
    }
    // An existing program file that lost its execute bits gets them back.
    if (runs_by_name(path) && (st.st_mode & 0111) == 0) {
      (void)::fchmod(fd, (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2));
    }
    return fd;
  }
  return fail(os_error_from_code(EEXIST));
}

}  // namespace

OsResult<File> File::create(const Path& path) {
  if (auto e = injected("fs.create_file")) return fail(*e);
  REFUSE_NUL(path);
  return File(TRY(open_for_writing(path, AtTheName::Replace)));
}

OsResult<File> File::create_output(const Path& path) {
  if (auto e = injected("fs.create_file")) return fail(*e);
  REFUSE_NUL(path);
  return File(TRY(open_for_writing(path, AtTheName::Keep)));
}

OsResult<void> write_output_file(const Path& path, std::string_view content) {
  REFUSE_NUL(path);
  const int fd = TRY(open_for_writing(path, AtTheName::Keep));
  const char* p = content.data();
  std::size_t size = content.size();
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      OsError e = err();
      ::close(fd);
      return fail(e);
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(err());
  return ok();
}

OsResult<File> File::create_new(const Path& path) {
  REFUSE_NUL(path);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_for(path));
  if (fd < 0) return fail(err());
  return File(fd);
}

OsResult<File> File::open_read(const Path& path) {
  if (auto e = injected("fs.open_read")) return fail(*e);
  REFUSE_NUL(path);
  // Without blocking, so that a pipe at the name is refused instead of waited on.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(err());
  File file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(err());
  if (S_ISDIR(st.st_mode)) return fail(os_error_from_code(EISDIR));
  if (!S_ISREG(st.st_mode)) {
    return fail(os_error_custom("not a regular file", OsErrorKind::InvalidInput));
  }
  if (!make_blocking(fd)) return fail(err());
  return file;
}

OsResult<void> File::write_all(const void* data, std::size_t size) {
  if (auto e = injected("fs.write")) return fail(*e);
  if (!fd_.valid()) return fail(os_error_from_code(EBADF));
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_.get(), p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(err());
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return ok();
}

OsResult<std::size_t> File::read(void* data, std::size_t size) {
  if (auto e = injected("fs.read")) return fail(*e);
  if (!fd_.valid()) return fail(os_error_from_code(EBADF));
  for (;;) {
    ssize_t n = ::read(fd_.get(), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(err());
    }
    return static_cast<std::size_t>(n);
  }
}

OsResult<std::uint64_t> File::size() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return fail(err());
  return static_cast<std::uint64_t>(st.st_size);
}

OsResult<void> File::sync() {
  if (auto e = injected("fs.sync")) return fail(*e);
  if (::fsync(fd_.get()) != 0) return fail(err());
  return ok();
}

OsResult<void> File::close() {
  if (fd_.close() != 0) return fail(err());
  return ok();
}

namespace {
Metadata from_stat(const struct stat& st) {
  Metadata m;
  if (S_ISREG(st.st_mode)) m.type = FileType::File;
  else if (S_ISDIR(st.st_mode)) m.type = FileType::Directory;
  else if (S_ISLNK(st.st_mode)) m.type = FileType::Symlink;
  else m.type = FileType::Other;
  m.size = static_cast<std::uint64_t>(st.st_size);
  m.device = static_cast<std::uint64_t>(st.st_dev);
  m.inode = static_cast<std::uint64_t>(st.st_ino);
  m.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return m;
}
}  // namespace

OsResult<Metadata> File::metadata() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return fail(err());
  return from_stat(st);
}

OsResult<Metadata> symlink_metadata(const Path& path) {
  if (auto e = injected("fs.metadata")) return fail(*e);
  REFUSE_NUL(path);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(err());
  return from_stat(st);
}

OsResult<Metadata> metadata(const Path& path) {
  if (auto e = injected("fs.metadata")) return fail(*e);
  REFUSE_NUL(path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(err());
  return from_stat(st);
}

OsResult<void> create_directories(const Path& path) {
  if (auto e = injected("fs.create_directories")) return fail(*e);
  if (path.empty()) return ok();
  REFUSE_NUL(path);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ok();
    return fail(os_error_from_code(EEXIST));
  }
  // A file in the way answers ENOTDIR for this path: that is the answer to give.
  if (errno != ENOENT) return fail(err());
  const Path parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    auto r = platform::create_directories(parent);
    if (!r) {
      // The parent is there but is no directory (it appeared meanwhile).
      if (r.error().code == EEXIST) return fail(os_error_from_code(ENOTDIR));
      return r;
    }
  }
  if (::mkdir(path.c_str(), 0755) != 0) {
    if (errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ok();
    return fail(err());
  }
  return ok();
}

OsResult<void> remove_directory(const Path& path) {
  if (auto e = injected("fs.remove_directory")) return fail(*e);
  REFUSE_NUL(path);
  if (::rmdir(path.c_str()) != 0) return fail(err());
  return ok();
}

OsResult<void> remove_directory_all(const Path& path) {
  REFUSE_NUL(path);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(err());
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return fail(err());
    return ok();
  }
  auto names = platform::list_directory(path);
  if (!names) return fail(names.error());
  for (const auto& name : *names) {
    auto r = platform::remove_directory_all(path / name);
    if (!r) return r;
  }
  return platform::remove_directory(path);
}

OsResult<void> remove_file(const Path& path) {
  if (auto e = injected("fs.remove_file")) return fail(*e);
  REFUSE_NUL(path);
  if (::unlink(path.c_str()) != 0) return fail(err());
  return ok();
}

OsResult<void> rename(const Path& from, const Path& to) {
  if (auto e = injected("fs.rename")) return fail(*e);
  if (cut_by_nul(from) || cut_by_nul(to)) return fail(invalid());
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(err());
  return ok();
}

namespace {

// The names in an open directory stream (without "." and ".."); the stream is
// closed.
OsResult<std::vector<std::string>> read_names_and_close(DIR* dir) {
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* ent = ::readdir(dir)) {
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  const int e = errno;
  ::closedir(dir);
  if (e != 0) return fail(os_error_from_code(e));
  return names;
}

}  // namespace

OsResult<std::vector<std::string>> list_directory(const Path& path) {
  if (auto e = injected("fs.list_directory")) return fail(*e);
  REFUSE_NUL(path);
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return fail(err());
  return read_names_and_close(dir);
}

OsResult<Path> canonicalize(const Path& path) {
  if (auto e = injected("fs.canonicalize")) return fail(*e);
  REFUSE_NUL(path);
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return fail(err());
  Path p(resolved);
  std::free(resolved);
  return p;
}

OsResult<Path> absolute(const Path& path) {
  if (auto e = injected("fs.absolute")) return fail(*e);
  if (path.is_absolute()) return path;
  std::error_code error;
  Path joined = std::filesystem::absolute(path, error);
  if (error) return fail(os_error_from_code(error.value()));
  return joined;
}

OsResult<std::string> read_file(const Path& path, std::size_t limit) {
  auto f = File::open_read(path);
  if (!f) return fail(f.error());
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    auto n = f->read(buf, std::min(sizeof buf, limit - out.size()));
    if (!n) return fail(n.error());
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

namespace {

// A fresh name beside `name` for a file that is renamed over it when complete.
std::string temporary_name(std::string_view name) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  // Short enough for the file system's name limit whatever the name's length.
  return fmt::format(".{}.{:016x}.tmp", name.substr(0, 200), rng());
}

// A plain name of one directory entry: no separator, not "." or "..", no NUL.
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && !cut_by_nul(name);
}

}  // namespace


OsResult<Directory> Directory::open(const Path& path) {
  REFUSE_NUL(path);
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(err());
  return Directory(fd);
}

OsResult<Directory> Directory::open_below(std::span<const std::string> components,
                                          bool create) const {
  if (!fd_.valid()) return fail(os_error_from_code(EBADF));
  for (const std::string& name : components) {
    if (!plain_name(name)) return fail(invalid());
  }
  int current = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
  if (current < 0) return fail(err());
  Directory walked(current);
  for (const std::string& name : components) {
    // O_NOFOLLOW on a single name: a link at this step is never followed.
    int next = ::openat(walked.fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(walked.fd_.get(), name.c_str(), 0755) != 0 && errno != EEXIST) return fail(err());
      next = ::openat(walked.fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      // A link fails as a link, not as "not a directory".
      struct stat st {};
      if (errno == ENOTDIR && ::fstatat(walked.fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        return fail(os_error_from_code(ELOOP));
      }
      return fail(err());
    }
    walked = Directory(next);
  }
  return walked;
}

OsResult<std::pair<File, std::string>> Directory::create_temporary(std::string_view name) const {
  if (auto e = injected("fs.create_file")) return fail(*e);
  if (!fd_.valid()) return fail(os_error_from_code(EBADF));
  if (!plain_name(name)) return fail(invalid());
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string temp = temporary_name(name);
    int fd = ::openat(fd_.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      mode_for(name));
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(err());
    }
    return std::pair<File, std::string>(File(fd), std::move(temp));
  }
  return fail(os_error_from_code(EEXIST));
}

OsResult<void> Directory::rename(std::string_view from, std::string_view to) const {
  if (auto e = injected("fs.rename")) return fail(*e);
  if (!fd_.valid()) return fail(os_error_from_code(EBADF));
  if (!plain_name(from) || !plain_name(to)) return fail(invalid());
  const std::string f(from), t(to);
  if (::renameat(fd_.get(), f.c_str(), fd_.get(), t.c_str()) != 0) return fail(err());
  return ok();
}

OsResult<void> Directory::remove_file(std::string_view name) const {
  if (auto e = injected("fs.remove_file")) return fail(*e);
  if (!fd_.valid()) return fail(os_error_from_code(EBADF));
  if (!plain_name(name)) return fail(invalid());
  const std::string n(name);
  if (::unlinkat(fd_.get(), n.c_str(), 0) != 0) return fail(err());
  return ok();
}

OsResult<void> Directory::remove_directory(std::string_view name) const {
  if (auto e = injected("fs.remove_directory")) return fail(*e);
  if (!fd_.valid()) return fail(os_error_from_code(EBADF));
  if (!plain_name(name)) return fail(invalid());
  const std::string n(name);
  if (::unlinkat(fd_.get(), n.c_str(), AT_REMOVEDIR) != 0) return fail(err());
  return ok();
}

OsResult<Metadata> Directory::entry_metadata(std::string_view name) const {
  if (auto e = injected("fs.metadata")) return fail(*e);
  if (!fd_.valid()) return fail(os_error_from_code(EBADF));
  if (!plain_name(name)) return fail(invalid());
  const std::string n(name);
  struct stat st {};
  if (::fstatat(fd_.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(err());
  return from_stat(st);
}

OsResult<std::vector<std::string>> Directory::list() const {
  if (auto e = injected("fs.list_directory")) return fail(*e);
  if (!fd_.valid()) return fail(os_error_from_code(EBADF));
  // A descriptor of its own: the listing closes it, and its position is its own.
  int fd = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(err());
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    OsError e = err();
    ::close(fd);
    return fail(e);
  }
  return read_names_and_close(dir);
}

OsResult<void> write_file_atomic(const Path& path, std::string_view content) {
  REFUSE_NUL(path);
  const Path tmp = path.parent_path() / temporary_name(path.filename().native());
  auto f = File::create_new(tmp);
  if (!f) return fail(f.error());
  auto result = f->write_all(content.data(), content.size());
  if (result) result = f->sync();
  if (result) result = f->close();
  if (result) result = platform::rename(tmp, path);
  if (!result) {
    ::unlink(tmp.c_str());
    return result;
  }
  return ok();
}

OsResult<void> replace_output_file(const Path& path, std::string_view content) {
  REFUSE_NUL(path);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(os_error_from_code(EISDIR));
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return fail(not_a_regular_file());
  } else if (errno != ENOENT) {
    return fail(err());
  }
  return write_file_atomic(path, content);
}

namespace {

// Closes a descriptor when the scope ends.
struct FdGuard {
  int fd = -1;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

bool same_identity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

OsResult<std::uint64_t> copy_file(const Path& from, const Path& to, const std::atomic<bool>* cancel) {
  if (auto e = injected("fs.copy_file")) return fail(*e);
  REFUSE_NUL(from);
  REFUSE_NUL(to);
  FdGuard in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return fail(err());
  struct stat source {};
  if (::fstat(in.fd, &source) != 0) return fail(err());
  if (S_ISDIR(source.st_mode)) return fail(os_error_from_code(EISDIR));
  struct stat target {};
  if (::stat(to.c_str(), &target) == 0) {
    if (same_identity(source, target)) return fail(os_error_from_code(EINVAL));
    if (S_ISDIR(target.st_mode)) return fail(os_error_from_code(EISDIR));
  }

  // A new file of its own beside the target; only a complete copy takes its name.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const Path dir = to.has_parent_path() ? to.parent_path() : Path(".");
  Path tmp;
  FdGuard out;
  for (int attempt = 0; attempt < 8 && out.fd < 0; ++attempt) {
    tmp = dir / fmt::format(".{}.{:016x}.tmp", to.filename().string(), rng());
    out.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    source.st_mode & 0777);
    if (out.fd < 0 && errno != EEXIST) return fail(err());
  }
  if (out.fd < 0) return fail(os_error_from_code(EEXIST));
  auto abandon = [&](OsError e) -> OsResult<std::uint64_t> {
    ::close(out.fd);
    out.fd = -1;
    ::unlink(tmp.c_str());
    return fail(std::move(e));
  };

  constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::unique_ptr<char[]> buf(new char[kChunk]);
  std::uint64_t copied = 0;
  for (;;) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return abandon(os_error_from_code(ECANCELED));
    const ssize_t n = ::read(in.fd, buf.get(), kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(err());
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.fd, buf.get() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return abandon(err());
      }
      done += w;
    }
    copied += static_cast<std::uint64_t>(n);
  }
  if (cancel && cancel->load(std::memory_order_relaxed)) return abandon(os_error_from_code(ECANCELED));
  if (::close(out.fd) != 0) {
    out.fd = -1;
    OsError e = err();
    ::unlink(tmp.c_str());
    return fail(e);
  }
  out.fd = -1;
  if (::rename(tmp.c_str(), to.c_str()) != 0) {
    OsError e = err();
    ::unlink(tmp.c_str());
    return fail(e);
  }
  return copied;
}

OsResult<bool> same_file(const Path& a, const Path& b) {
  if (auto e = injected("fs.same_file")) return fail(*e);
  REFUSE_NUL(a);
  REFUSE_NUL(b);
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(err());
  }
  if (::stat(b.c_str(), &sb) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(err());
  }
  return same_identity(sa, sb);
}

}  // namespace installer::platform
