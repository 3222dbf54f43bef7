/*
 * Tests the guards of the platform file layer. Every path call refuses a path that holds a NUL
 * with EINVAL and leaves files untouched. Directory handles act on single-component names without
 * following links. Reads refuse pipes and devices, while creation and the record write replace a
 * pipe without blocking on it. copy_file replaces the target through a new file, keeps the
 * source's mode, and leaves nothing behind on cancel or failure. Operations name fault points that
 * ScopedFault can fail and CallRecording lists.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

#include "install_config.hpp"
#include "install_config_file.hpp"
#include "platform/faults.hpp"
#include "platform/fs.hpp"
#include "support/bounded_wait.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::read_all;
using testing::returns_without_waiting_on;

// The text os_error_text gives for EINVAL. Every refused path or name is expected to produce it.
const std::string kInvalid = "Invalid argument (os error 22)";

// A path whose text holds a NUL: the system would see only "<dir>/victim".
Path with_nul(const Path& dir, std::string_view tail) {
  // The NUL follows "victim", so a call that passed the C string on would act on victim, whose
  // content the loop checks.
  std::string text = (dir / "victim").native();
  text.push_back('\0');
  text.append(tail);
  return Path(text);
}

TEST(PlatformFiles, PathWithANulIsRefusedBeforeTheSystemSeesIt) {
  testing::TempDir dir;
  const Path victim = dir / "victim";
  const Path cut = with_nul(dir.path(), ".new");
  struct Case {
    const char* call;
    // Each call drops its value through map, so every case shares the type OsResult<void>.
    std::function<platform::OsResult<void>()> run;
  } cases[] = {
      {"create", [&] { return platform::File::create(cut).map([](auto&&) {}); }},
      {"create_new", [&] { return platform::File::create_new(cut).map([](auto&&) {}); }},
      {"open_read", [&] { return platform::File::open_read(cut).map([](auto&&) {}); }},
      {"metadata", [&] { return platform::metadata(cut).map([](auto&&) {}); }},
      {"symlink_metadata", [&] { return platform::symlink_metadata(cut).map([](auto&&) {}); }},
      {"create_directories", [&] { return platform::create_directories(cut); }},
      {"remove_directory", [&] { return platform::remove_directory(cut); }},
      {"remove_directory_all", [&] { return platform::remove_directory_all(cut); }},
      {"remove_file", [&] { return platform::remove_file(cut); }},
      {"rename from", [&] { return platform::rename(cut, dir / "other"); }},
      {"rename to", [&] { return platform::rename(dir / "other", cut); }},
      {"copy_file", [&] { return platform::copy_file(dir / "other", cut).map([](auto&&) {}); }},
      {"list_directory", [&] { return platform::list_directory(cut).map([](auto&&) {}); }},
      {"canonicalize", [&] { return platform::canonicalize(cut).map([](auto&&) {}); }},
      {"read_file", [&] { return platform::read_file(cut).map([](auto&&) {}); }},
      {"write_file_atomic", [&] { return platform::write_file_atomic(cut, "new"); }},
      {"Directory::open", [&] { return platform::Directory::open(cut).map([](auto&&) {}); }},
  };
  for (const Case& c : cases) {
    // Both files are rewritten before each case, so damage from an earlier call cannot hide a
    // later one.
    std::ofstream(victim, std::ios::trunc) << "keep";
    std::ofstream(dir / "other", std::ios::trunc) << "other";
    auto r = c.run();
    ASSERT_FALSE(r) << c.call;
    EXPECT_EQ(platform::os_error_text(r.error()), kInvalid) << c.call;
    // Neither the file the NUL would cut to nor the other rename or copy end changed.
    EXPECT_EQ(read_all(victim), "keep") << c.call;
    EXPECT_EQ(read_all(dir / "other"), "other") << c.call;
  }
}

// open_below walks the components one at a time from the open directory and creates missing ones
// when create is set. Links, non-directories and names that are not a single plain component are
// refused.
TEST(PlatformFiles, WalkBelowADirectoryRefusesLinksAndOddNames) {
  testing::TempDir dir;
  fs::create_directories(dir / "t" / "a");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "t" / "link");
  std::ofstream(dir / "t" / "file") << "x";
  auto t = platform::Directory::open(dir / "t");
  ASSERT_TRUE(t);
  struct Case {
    std::vector<std::string> components;
    bool create;
    std::string error;  // empty: success
  } cases[] = {
      {{"a"}, false, ""},
      {{"a", "b", "c"}, true, ""},
      {{"a", "missing"}, false, "No such file or directory (os error 2)"},
      {{"link"}, false, "Too many levels of symbolic links (os error 40)"},
      {{"link", "x"}, true, "Too many levels of symbolic links (os error 40)"},
      {{"file"}, false, "Not a directory (os error 20)"},
      {{"file", "x"}, true, "Not a directory (os error 20)"},
      {{".."}, false, kInvalid},
      {{"."}, false, kInvalid},
      {{""}, true, kInvalid},
      {{"a/b"}, false, kInvalid},
      {{std::string("a\0b", 3)}, true, kInvalid},
  };
  for (const Case& c : cases) {
    // The last component labels the failure.
    auto r = t->open_below(c.components, c.create);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.components.back();
    } else {
      ASSERT_FALSE(r) << c.components.back();
      EXPECT_EQ(platform::os_error_text(r.error()), c.error) << c.components.back();
    }
  }
  // The create case made the whole chain a/b/c.
  EXPECT_TRUE(fs::is_directory(dir / "t" / "a" / "b" / "c"));
  // Walking through the link with create set made nothing inside the link's target.
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

// The open directory's removal and look-up of one entry never follow a link:
// a link is looked at and removed itself, and a link where a folder is asked
// for is not a folder.
TEST(PlatformFiles, EntriesOfAnOpenDirectoryAreNeverFollowed) {
  testing::TempDir dir;
  fs::create_directories(dir / "t" / "empty");
  fs::create_directories(dir / "elsewhere" / "inner");
  std::ofstream(dir / "elsewhere" / "file") << "x";
  fs::create_directory_symlink(dir / "elsewhere" / "inner", dir / "t" / "dirlink");
  fs::create_symlink(dir / "elsewhere" / "file", dir / "t" / "filelink");
  std::ofstream(dir / "t" / "file") << "x";
  auto t = platform::Directory::open(dir / "t");
  ASSERT_TRUE(t);

  // entry_metadata reports the link itself, not its target.
  EXPECT_EQ(t->entry_metadata("filelink")->type, platform::FileType::Symlink);
  EXPECT_EQ(t->entry_metadata("dirlink")->type, platform::FileType::Symlink);
  EXPECT_EQ(t->entry_metadata("empty")->type, platform::FileType::Directory);
  EXPECT_EQ(t->entry_metadata("file")->type, platform::FileType::File);
  EXPECT_EQ(platform::os_error_text(t->entry_metadata("missing").error()), "No such file or directory (os error 2)");
  auto names = t->list();
  ASSERT_TRUE(names);
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"dirlink", "empty", "file", "filelink"}));

  // A link to a directory is not a directory for remove_directory, but remove_file deletes the
  // link itself.
  auto not_a_folder = t->remove_directory("dirlink");
  ASSERT_FALSE(not_a_folder);
  EXPECT_EQ(platform::os_error_text(not_a_folder.error()), "Not a directory (os error 20)");
  EXPECT_TRUE(t->remove_file("dirlink"));
  EXPECT_TRUE(t->remove_file("filelink"));
  EXPECT_TRUE(t->remove_directory("empty"));
  // A name containing ".." and separators is refused, so nothing outside t is reached.
  EXPECT_FALSE(t->remove_file("../elsewhere/file"));
  // The link targets survive the removal of their links.
  EXPECT_TRUE(fs::is_directory(dir / "elsewhere" / "inner"));
  EXPECT_TRUE(fs::exists(dir / "elsewhere" / "file"));
  EXPECT_EQ(*t->list(), std::vector<std::string>{"file"});

  // Each asks for the fault of its path call.
  fs::create_directories(dir / "t" / "d");
  // The open-directory calls ask for the same fault names as the path-based calls.
  const std::pair<const char*, std::function<bool()>> cases[] = {
      {"fs.remove_file", [&] { return bool(t->remove_file("file")); }},
      {"fs.remove_directory", [&] { return bool(t->remove_directory("d")); }},
      {"fs.metadata", [&] { return bool(t->entry_metadata("file")); }},
      {"fs.list_directory", [&] { return bool(t->list()); }},
  };
  for (const auto& [name, call] : cases) {
    platform::faults::ScopedFault fault(name, EACCES, 1);
    EXPECT_FALSE(call()) << name;
  }
  // The faulted removals left the file and the directory in place.
  EXPECT_TRUE(fs::exists(dir / "t" / "file"));
  EXPECT_TRUE(fs::exists(dir / "t" / "d"));
}

// Named pipes where files belong: refused or replaced, never waited on.
class FifoTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Makes a named pipe. Opening one for reading or writing can block until another process opens
  // the other end.
  Path fifo(const std::string& name) {
    const Path p = dir / name;
    EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
    return p;
  }
};

TEST_F(FifoTest, CreatingAFileAtAPipeReplacesThePipe) {
  const Path p = fifo("f");
  bool ok = false;
  // The create must finish without blocking on the pipe, then write and close successfully.
  ASSERT_TRUE(returns_without_waiting_on({p}, [&] {
    auto f = platform::File::create(p);
    ok = f && f->write_all("data", 4) && f->close();
  }));
  EXPECT_TRUE(ok);
  // The pipe has been replaced by a regular file that holds the data.
  EXPECT_TRUE(fs::is_regular_file(p));
  EXPECT_EQ(read_all(p), "data");
}

TEST_F(FifoTest, ReadingAPipeIsRefused) {
  const Path p = fifo("f");
  std::string text;
  ASSERT_TRUE(returns_without_waiting_on({p}, [&] {
    auto r = platform::read_file(p);
    text = r ? "read" : platform::os_error_text(r.error());
  }));
  // read_file refuses anything that is not a regular file with its own text, not an OS error
  // number.
  EXPECT_EQ(text, "not a regular file");
  // Devices too: reading one could go on forever.
  auto zero = platform::read_file("/dev/zero");
  ASSERT_FALSE(zero);
  EXPECT_EQ(platform::os_error_text(zero.error()), "not a regular file");
}

TEST_F(FifoTest, TheInstallationRecordIsNeverWaitedOn) {
  fs::create_directories(dir / "read");
  const Path record = dir / "read" / "install_config.json";
  ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
  std::string read_text;
  ASSERT_TRUE(returns_without_waiting_on({record}, [&] {
    // Reading the record fails, and the error text carries that reason.
    auto r = read_install_config(dir / "read");
    read_text = r ? "read" : install_config_error_text(r.error());
  }));
  EXPECT_TRUE(read_text.ends_with("can not be opened: `not a regular file`")) << read_text;

  // A pipe at the new record's name or at the record's name is replaced by the write.
  for (const char* name : {"install_config.json.new", "install_config.json"}) {
    const Path sub = dir / name;
    // Each name gets its own directory, so a pipe at the new record's name and a pipe at the
    // record's name are tested separately.
    fs::create_directories(sub);
    const Path p = sub / name;
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    bool written = false;
    ASSERT_TRUE(returns_without_waiting_on({p}, [&] {
      // The write must replace the pipe rather than open it, and it must still produce a record.
      written = static_cast<bool>(write_install_config_json(sub, InstallConfig{}));
    })) << name;
    EXPECT_TRUE(written) << name;
    EXPECT_TRUE(fs::is_regular_file(sub / "install_config.json")) << name;
    // The result reads back as a valid record.
    EXPECT_TRUE(read_install_config(sub)) << name;
  }
}

// The copy of a (possibly running) program, file identity, and the record of
// the operations asked for fault injection.
namespace copy_and_faults {

using testing::TempDir;

// Binary mode, so the bytes are written exactly as given.
void write_text(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

class FsOps : public ::testing::Test {
 protected:
  void SetUp() override { platform::faults::clear(); }
  void TearDown() override { platform::faults::clear(); }
  TempDir dir_;
  fs::path at(const std::string& name) const { return dir_.path() / name; }
  // Lists the directory sorted, so a temporary file left by a copy shows up in the comparisons.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(FsOps, CopyReplacesTheTargetThroughANewFileAndKeepsTheMode) {
  // The source is 3 × 2^20 + 17 = 3,145,745 bytes, several mebibytes long and ending off any
  // power-of-two boundary.
  const std::string content(3 * (1 << 20) + 17, 'x');
  write_text(at("from.exe"), content);
  fs::permissions(at("from.exe"), fs::perms(0750));
  write_text(at("to.exe"), "old");
  struct stat before {};
  // The target's inode is taken before the copy, to compare against afterwards.
  ASSERT_EQ(::stat(at("to.exe").c_str(), &before), 0);

  auto copied = platform::copy_file(at("from.exe"), at("to.exe"));
  ASSERT_TRUE(copied) << platform::os_error_text(copied.error());
  // copy_file returns the number of bytes copied.
  EXPECT_EQ(*copied, content.size());
  EXPECT_EQ(testing::read_all(at("to.exe")), content);
  struct stat after {};
  ASSERT_EQ(::stat(at("to.exe").c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "a running program at the target is replaced, not rewritten";
  // The mode comes from the source (0750), not from the old target.
  EXPECT_EQ(after.st_mode & 0777, 0750u);
  // Only the two files remain, so no temporary was left beside the target.
  EXPECT_EQ(names(), (std::vector<std::string>{"from.exe", "to.exe"}));
}

TEST_F(FsOps, CopyOntoItselfIsRefusedAndLeavesTheFile) {
  write_text(at("self.exe"), "program");
  fs::create_symlink(at("self.exe"), at("link.exe"));
  // The same path and a link to it are both refused with EINVAL, and the source keeps its content.
  for (const auto& target : {at("self.exe"), at("link.exe")}) {
    auto copied = platform::copy_file(at("self.exe"), target);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().code, EINVAL);
    EXPECT_EQ(testing::read_all(at("self.exe")), "program");
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"link.exe", "self.exe"}));
}

TEST_F(FsOps, ACancelledOrFailedCopyLeavesTheTargetAndNothingElse) {
  write_text(at("from.exe"), std::string(5 << 20, 'n'));
  write_text(at("to.exe"), "old");
  // The flag is already set when the call starts, and the copy fails with ECANCELED.
  std::atomic<bool> cancel{true};
  auto cancelled = platform::copy_file(at("from.exe"), at("to.exe"), &cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code, ECANCELED);

  // A missing source gives ENOENT.
  auto missing = platform::copy_file(at("missing.exe"), at("to.exe"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  {
    platform::faults::ScopedFault fault("fs.copy_file", EACCES, 1);
    auto denied = platform::copy_file(at("from.exe"), at("to.exe"));
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().code, EACCES);
  }
  // Cancel, missing source and injected fault all left the old target and no extra file.
  EXPECT_EQ(testing::read_all(at("to.exe")), "old");
  EXPECT_EQ(names(), (std::vector<std::string>{"from.exe", "to.exe"}));
}

TEST_F(FsOps, SameFileComparesIdentity) {
  write_text(at("a"), "1");
  write_text(at("b"), "1");
  fs::create_hard_link(at("a"), at("hard"));
  // same_file compares identity, not content. A hard link is the same file, while equal content in
  // another file is not, and a missing path or a path below a file gives false rather than an
  // error.
  EXPECT_TRUE(*platform::same_file(at("a"), at("hard")));
  EXPECT_FALSE(*platform::same_file(at("a"), at("b")));
  EXPECT_FALSE(*platform::same_file(at("a"), at("missing")));
  EXPECT_FALSE(*platform::same_file(at("a/below"), at("a")));
}

TEST_F(FsOps, OperationsAskForFaultsAndARecordingListsThem) {
  // While it exists, CallRecording collects the fault name each operation asks for.
  platform::faults::CallRecording recording;
  (void)platform::create_directories(at("d/e"));
  (void)platform::metadata(at("d"));
  (void)platform::list_directory(at("d"));
  (void)platform::remove_directory(at("d/e"));
  const auto calls = recording.calls();
  EXPECT_EQ(calls, (std::vector<std::string>{"fs.create_directories", "fs.create_directories",
                                             "fs.create_directories", "fs.metadata",
                                             "fs.list_directory", "fs.remove_directory"}))
      << "the creation asks once per level it walks";

  struct Case {
    const char* name;
    std::function<bool()> call;
  };
  write_text(at("f"), "x");
  // Each case fails under its own fault. symlink_metadata asks for the same name as metadata.
  const Case cases[] = {
      {"fs.create_directories", [&] { return bool(platform::create_directories(at("n"))); }},
      {"fs.remove_directory", [&] { return bool(platform::remove_directory(at("d"))); }},
      {"fs.remove_file", [&] { return bool(platform::remove_file(at("f"))); }},
      {"fs.list_directory", [&] { return bool(platform::list_directory(at("d"))); }},
      {"fs.open_read", [&] { return bool(platform::File::open_read(at("f"))); }},
      {"fs.metadata", [&] { return bool(platform::metadata(at("f"))); }},
      {"fs.metadata", [&] { return bool(platform::symlink_metadata(at("f"))); }},
      {"fs.canonicalize", [&] { return bool(platform::canonicalize(at("f"))); }},
      {"fs.same_file", [&] { return bool(platform::same_file(at("f"), at("f"))); }},
  };
  for (const auto& c : cases) {
    platform::faults::ScopedFault fault(c.name, EACCES, 1);
    EXPECT_FALSE(c.call()) << c.name;
  }
  // The faulted removals left f and d in place.
  EXPECT_TRUE(fs::exists(at("f")));
  EXPECT_TRUE(fs::exists(at("d")));
}

}  // namespace copy_and_faults

}  // namespace
}  // namespace installer
