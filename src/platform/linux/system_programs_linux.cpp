#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/faults.hpp"
#include "platform/fs.hpp"
#include "platform/linux/machine_store.hpp"
#include "platform/system_programs.hpp"

namespace installer::platform {

namespace {

Path standin_dir() {
  if (const char* dir = std::getenv(std::string(kStandinDirVariable).c_str()); dir && *dir) {
    return Path(dir);
  }
#ifdef INSTALLER_BUILD_STANDIN_DIR
  return Path(INSTALLER_BUILD_STANDIN_DIR);
#else
  return Path();
#endif
}

// Copies a program through a new file beside the target, executable, then renamed into place.
Expected<void, OsError> install_program(const Path& from, const Path& to) {
  const Path tmp = to.parent_path() / fmt::format(".{}.{}.tmp", to.filename().string(), ::getpid());
  Expected<void, OsError> copied;
  if (auto bytes = platform::copy_file(from, tmp); !bytes) copied = fail(bytes.error());
  if (copied && ::chmod(tmp.c_str(), 0755) != 0) copied = fail(last_os_error());
  if (copied) copied = platform::rename(tmp, to);
  if (!copied) ::unlink(tmp.c_str());
  return copied;
}

}  // namespace

Path system_folder(const Path& root) { return root / "Windows" / "System32"; }

Expected<void, OsError> provision_system_programs(const Path& root, bool replace) {
  if (auto code = faults::take("system_programs.provision")) return fail(os_error_from_code(*code));
  const Path source = standin_dir();
  if (source.empty()) {
    return fail(os_error_custom(fmt::format("the stand-in programs are not known; set {}",
                                            kStandinDirVariable),
                                OsErrorKind::NotFound));
  }
  const Path target = system_folder(root);
  if (auto made = platform::create_directories(target); !made) return made;
  if (auto made = platform::create_directories(root / "Windows" / "Temp"); !made) return made;
  for (std::string_view name : kSystemProgramNames) {
    const Path to = target / std::string(name);
    if (!replace && platform::symlink_metadata(to)) continue;
    const Path from = source / std::string(name);
    if (!platform::metadata(from)) {
      return fail(os_error_custom(
          fmt::format("stand-in program {} not found in {}", name, path_text_lossy(source)),
          OsErrorKind::NotFound));
    }
    if (auto installed = install_program(from, to); !installed) return installed;
  }
  return {};
}

Expected<void, std::uint32_t> end_process_by_id(std::uint32_t pid, bool force) {
  if (auto code = faults::take("system_programs.end_process")) {
    return fail(static_cast<std::uint32_t>(*code));
  }
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return fail(std::uint32_t{87});
  if (::kill(static_cast<pid_t>(pid), force ? SIGKILL : SIGTERM) != 0) {
    if (errno == ESRCH) return fail(std::uint32_t{87});   // ERROR_INVALID_PARAMETER
    if (errno == EPERM) return fail(std::uint32_t{5});    // ERROR_ACCESS_DENIED
    return fail(std::uint32_t{31});                       // ERROR_GEN_FAILURE
  }
  return {};
}

namespace {
// The identity of the file a path names ("device:inode"), or the empty text
// when it names none. A grant belongs to that file, as an access-control entry
// is part of the file on Windows: it goes when the file goes, and a new file
// made under the same name does not have it.
// The birth time, where the file system keeps one, tells a new file from an
// old one whose inode number it was given.
std::string file_identity(const std::string& path) {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &st) != 0) return std::string();
  std::string id = fmt::format("{}:{}:{}", st.stx_dev_major, st.stx_dev_minor,
                               static_cast<unsigned long long>(st.stx_ino));
  if (st.stx_mask & STATX_BTIME) {
    id += fmt::format(":{}.{}", static_cast<long long>(st.stx_btime.tv_sec), st.stx_btime.tv_nsec);
  }
  return id;
}
}  // namespace

Expected<void, std::uint32_t> record_access_grant(const AccessGrant& grant) {
  if (auto code = faults::take("access.grant")) return fail(static_cast<std::uint32_t>(*code));
  auto db = TRY(store::current());
  std::lock_guard lock(db->mutex());
  auto st = TRY(db->prepare(
      "INSERT INTO access_grants(path, trustee, rights, file_id) VALUES(?, ?, ?, ?)"));
  st.bind(1, grant.path).bind(2, grant.trustee).bind(3, grant.rights).bind(4, file_identity(grant.path));
  TRY(db->run(st));
  return {};
}

Expected<std::vector<AccessGrant>, std::uint32_t> access_grants() {
  if (auto code = faults::take("access.list")) return fail(static_cast<std::uint32_t>(*code));
  auto db = TRY(store::current());
  std::lock_guard lock(db->mutex());
  auto st = TRY(db->prepare("SELECT path, trustee, rights, file_id FROM access_grants ORDER BY id"));
  std::vector<AccessGrant> grants;
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    AccessGrant grant{st.text(0), st.text(1), st.text(2)};
    const std::string id = file_identity(grant.path);
    // Only grants whose file is still the one they were made on (a grant of
    // an older store, without identity, while its path names a file).
    if (id.empty() || (id != st.text(3) && !st.text(3).empty())) continue;
    grants.push_back(std::move(grant));
  }
  if (rc != SQLITE_DONE) return fail(db->report(rc, "cannot read the access grants"));
  return grants;
}

}  // namespace installer::platform
