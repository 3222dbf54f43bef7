// Names that hold something other than a regular file of their own, for tests
// of files the installer writes at a name given from outside: a pipe without a
// reader, a pipe with one (held by the test), a link to a victim file, a
// socket and a folder. Each case says what stood there, so that a test can
// check afterwards that the thing is still there, unchanged, and that nothing
// was written into it or through it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace installer::testing {

class SpecialNames {
 public:
  struct Case {
    std::string name;
    std::filesystem::path path;
    bool link = false;  // a link to the victim: replaced or left, never written through
  };

  // Makes every case below `dir` (which must exist), and the victim file.
  explicit SpecialNames(const std::filesystem::path& dir) : victim_(dir / "victim") {
    namespace fs = std::filesystem;
    write_file(victim_, kVictimText);
    const fs::path fifo = dir / "fifo";
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path read_fifo = dir / "fifo-with-reader";
    EXPECT_EQ(::mkfifo(read_fifo.c_str(), 0600), 0);
    reader_ = ::open(read_fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(reader_, 0);
    const fs::path link = dir / "link";
    fs::create_symlink(victim_, link);
    const fs::path socket = dir / "socket";
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(listener_, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    EXPECT_LT(socket.native().size(), sizeof(address.sun_path));
    std::copy(socket.native().begin(), socket.native().end(), address.sun_path);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    const fs::path folder = dir / "folder";
    fs::create_directories(folder);
    cases_ = {{"fifo", fifo}, {"fifo with a reader", read_fifo}, {"link to a victim", link, true},
              {"socket", socket}, {"folder", folder}};
    for (const Case& c : cases_) {
      struct stat st {};
      EXPECT_EQ(::lstat(c.path.c_str(), &st), 0) << c.path;
      before_.push_back(st);
    }
  }
  ~SpecialNames() {
    if (reader_ >= 0) ::close(reader_);
    if (listener_ >= 0) ::close(listener_);
  }
  SpecialNames(const SpecialNames&) = delete;
  SpecialNames& operator=(const SpecialNames&) = delete;

  const std::vector<Case>& cases() const { return cases_; }

  // Adds a failure unless the victim is unchanged and the thing at the case's
  // name is the one that stood there (a link may have been replaced by a
  // regular file), with nothing written into the pipe.
  void expect_unchanged(const Case& c) const {
    EXPECT_EQ(read_all(victim_), kVictimText) << "written through " << c.path;
    const auto at = std::find_if(cases_.begin(), cases_.end(), [&](const Case& x) { return x.path == c.path; });
    const struct stat& before = before_[static_cast<std::size_t>(at - cases_.begin())];
    struct stat after {};
    ASSERT_EQ(::lstat(c.path.c_str(), &after), 0) << c.path << " is gone";
    if (c.link && S_ISREG(after.st_mode)) return;
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << c.path;
    EXPECT_EQ(after.st_ino, before.st_ino) << c.path;
    char byte = 0;
    if (reader_ >= 0) {
      EXPECT_LE(::read(reader_, &byte, 1), 0) << "written into the pipe";
    }
  }

 private:
  static constexpr const char* kVictimText = "precious";
  std::filesystem::path victim_;
  std::vector<Case> cases_;
  std::vector<struct stat> before_;
  int reader_ = -1;
  int listener_ = -1;
};

}  // namespace installer::testing
