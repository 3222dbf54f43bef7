// The archive reader on archives made by a small writer here, and the step
// that unpacks the archives of a record from beside the executable.
#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "installer_data/unarchive.hpp"
#include "platform/faults.hpp"
#include "platform/process.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::read_all;

// Markers that open a name line, a directory line and a content line. kEnd closes each line and
// ends in LF, but a frame may hold LF bytes of its own, so a bare LF is not a line end.
const std::string kFile = "|qd_file_name|";
const std::string kDir = "|qd_directory_name|";
const std::string kContent = "|qd_file_content|";
const std::string kEnd = "|qd_archive_end|\n";

// Level 3 compression into a worst-case-sized buffer cut to the written length; the frame's bytes
// are whatever zstd produces, LFs included.
std::string compress(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  out.resize(n);
  return out;
}

// A frame that holds `data` verbatim in raw blocks, so a test decides which
// bytes the archive's lines hold (the headers chosen hold no LF byte).
std::string raw_frame(const std::string& data) {
  std::string out = "\x28\xB5\x2F\xFD";
  out += '\x00';  // no content size, no checksum, no dictionary
  out += '\x38';  // window of 128 KiB
  std::size_t pos = 0;
  // A do-while, so empty data still yields one last block of size 0 with header 1.
  do {
    // Blocks hold at most 100000 bytes, which stays under the 128 KiB window declared above.
    const std::size_t size = std::min<std::size_t>(data.size() - pos, 100000);
    const bool last = pos + size == data.size();
    // The size is shifted left 3, bit 0 flags the last block, and the zero type bits mean raw. A
    // non-final 100000-byte block gives 800000, written little-endian as 0x00 0x35 0x0C; a final
    // 3-byte block gives 25.
    const std::uint32_t header = (static_cast<std::uint32_t>(size) << 3) | (last ? 1U : 0U);
    out += static_cast<char>(header & 0xFF);
    out += static_cast<char>((header >> 8) & 0xFF);
    out += static_cast<char>((header >> 16) & 0xFF);
    out.append(data, pos, size);
    pos += size;
  } while (pos < data.size());
  return out;
}

std::string dir_entry(const std::string& name) { return kDir + name + kEnd; }
// A file entry is a name line followed by a content line that holds the frame and then the end
// marker.
std::string file_entry(const std::string& name, const std::string& frame) {
  return kFile + name + kEnd + kContent + frame + kEnd;
}

class UnarchiveTest : public ::testing::Test {
 protected:
  fs::path target() const { return tmp_.path() / "T"; }
  fs::path archive_path() const { return tmp_.path() / "data.qdzip"; }

  // Rewrites the archive on each call, so one test can unpack several archives into the same
  // target.
  Expected<void, FileError> unpack(const std::string& bytes) {
    std::ofstream(archive_path(), std::ios::binary) << bytes;
    Archive archive;
    archive.target_dir = target();
    archive.name = "data.qdzip";
    return unarchive_file(archive, archive_path());
  }

  // Every path below the test's folder but the archive, as text relative to it.
  std::vector<std::string> tree() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(tmp_.path())) {
      if (e.path() != archive_path()) out.push_back(fs::relative(e.path(), tmp_.path()).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::TempDir tmp_;
};

TEST_F(UnarchiveTest, DirectoryAndFileWithLineFeedsInTheFrame) {
  const std::string frame = compress("x\ny");
  // Makes sure the frame really holds an LF, so the test covers frames split by a bare line feed.
  ASSERT_NE(frame.find('\n'), std::string::npos);
  LogCapture log;
  ASSERT_TRUE(unpack(dir_entry("sub") + file_entry("sub/a.txt", frame)));
  EXPECT_EQ(read_all(target() / "sub" / "a.txt"), "x\ny");
  EXPECT_EQ(tree(), (std::vector<std::string>{"T", "T/sub", "T/sub/a.txt"}));
  const std::string temp = (target() / "sub" / "a.txt.qdziptmp").string();
  // The file is written to a .qdziptmp companion and decompressed there; the tree check above
  // shows that only the final name remains.
  EXPECT_EQ(log.messages("installer::installer_data::unarchive"),
            (std::vector<std::string>{"created directory: sub", "created file: " + temp,
                                      "uncompress: " + temp}));
}

TEST_F(UnarchiveTest, ContentsWithManyLineFeedsAndLongLines) {
  // A fixed seed keeps the 200000 random bytes, and the LFs among them, the same on every run.
  std::mt19937 random(7);
  std::string noisy(200000, '\0');
  for (char& c : noisy) c = static_cast<char>(random());
  std::string long_line(50000, 'q');  // one line of more than six buffers
  // The third entry has no content marker, yet a frame right after a name line is still unpacked;
  // the backslash in the second name becomes a folder.
  const std::string archive = file_entry("noisy.bin", compress(noisy)) +
                              file_entry("dir\\long.txt", raw_frame(long_line)) +
                              kFile + "plain.txt" + kEnd + compress("no marker\n") + kEnd;
  ASSERT_TRUE(unpack(archive));
  EXPECT_EQ(read_all(target() / "noisy.bin"), noisy);
  EXPECT_EQ(read_all(target() / "dir" / "long.txt"), long_line);
  EXPECT_EQ(read_all(target() / "plain.txt"), "no marker\n");
}

// End markers and line starts that fall on every position around the reader's
// buffer boundary.
TEST_F(UnarchiveTest, MarkersAcrossTheBufferBoundary) {
  // Sliding the size moves the end marker and the next name line over each position near a buffer
  // boundary; raw frames keep those offsets exact, and file b shows the reader resumes correctly.
  for (std::size_t size = 8140; size <= 8200; ++size) {
    const std::string data(size, 'z');
    const std::string archive = file_entry("a", raw_frame(data)) + file_entry("b", raw_frame("b"));
    ASSERT_TRUE(unpack(archive)) << size;
    ASSERT_EQ(read_all(target() / "a"), data) << size;
    ASSERT_EQ(read_all(target() / "b"), "b") << size;
  }
}

TEST_F(UnarchiveTest, NameOverTwoLinesKeepsItsLineFeed) {
  // A name runs until the end marker, so its embedded LF becomes part of the file name.
  ASSERT_TRUE(unpack(kFile + "two\nlines" + kEnd + kContent + compress("2") + kEnd));
  EXPECT_EQ(read_all(target() / "two\nlines"), "2");
}

TEST_F(UnarchiveTest, ContentBeforeAnyName) {
  // Content with no file open fails rather than being written anywhere.
  auto r = unpack(kContent + "data" + kEnd);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<FileError::FileNotWritten>());
  EXPECT_EQ(fmt_file_error(r.error()), "File is not created/opened");

  // A marker-only line there is empty and passed over.
  LogCapture log;
  // An empty content line is logged and skipped, and the following entry still unpacks.
  ASSERT_TRUE(unpack(kContent + kEnd + file_entry("a", compress("a"))));
  EXPECT_TRUE(log.contains("Empty bytes"));
  EXPECT_EQ(read_all(target() / "a"), "a");
}

TEST_F(UnarchiveTest, EndMarkerAfterACompletedFileChangesNothing) {
  LogCapture log;
  // Stray empty content and end markers after a finished file leave it and the tree untouched.
  ASSERT_TRUE(unpack(file_entry("a", compress("done")) + kContent + kEnd + kEnd));
  EXPECT_EQ(read_all(target() / "a"), "done");
  EXPECT_TRUE(log.contains("Empty bytes"));
  EXPECT_EQ(tree(), (std::vector<std::string>{"T", "T/a"}));
}

TEST_F(UnarchiveTest, NameThatIsNotUtf8) {
  // A byte that is not valid UTF-8 fails before anything, even the target, is created.
  auto r = unpack(kFile + "bad\xFF" + kEnd);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<FileError::Utf8>());
  EXPECT_EQ(tree(), std::vector<std::string>{});
}

TEST_F(UnarchiveTest, NamesThatLeaveTheTargetAreRefused) {
  // Parent escapes, absolute and drive-letter forms, an empty name and an embedded NUL are all
  // refused; the NUL needs the explicit length 3.
  const std::string names[] = {"../x", "/x", "\\x", "C:\\x", "c:x", "a/../../x", "a\\..\\..\\x",
                               "", std::string("a\0b", 3)};
  for (const std::string& name : names) {
    for (const std::string& entry : {dir_entry(name), file_entry(name, compress("x"))}) {
      auto r = unpack(entry);
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(fmt_file_error(r.error()),
                "Could not create file: invalid archive entry name " + debug_quote(name));
      // Refusal happens before the target folder is made.
      EXPECT_EQ(tree(), std::vector<std::string>{}) << name;
    }
  }
}

TEST_F(UnarchiveTest, LinkInTheTargetIsNotFollowedOut) {
  const fs::path outside = tmp_.path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(target());
  fs::create_directory_symlink(outside, target() / "link");
  // Each entry whose path passes through a link leading outside is refused, including the link
  // entry itself, and nothing reaches the outside folder.
  for (const std::string& entry :
       {dir_entry("link/sub"), file_entry("link/a", compress("x")), dir_entry("link")}) {
    auto r = unpack(entry);
    ASSERT_FALSE(r) << entry;
    EXPECT_TRUE(fmt_file_error(r.error()).starts_with("Could not create file: invalid archive entry name"));
    EXPECT_TRUE(fs::is_empty(outside));
  }
  // A link that stays inside the target is a folder like any other.
  fs::create_directories(target() / "real");
  // This link resolves inside the target, so writing through it succeeds and lands in the real
  // folder.
  fs::create_directory_symlink(target() / "real", target() / "inner");
  ASSERT_TRUE(unpack(file_entry("inner/a", compress("in"))));
  EXPECT_EQ(read_all(target() / "real" / "a"), "in");
}

TEST_F(UnarchiveTest, UnfinishedEntriesFailAndLeaveNoTemporaryFile) {
  const std::string frame = compress("abc");
  struct Case {
    std::string archive;
    std::string name;
  };
  // Cases: content at end of file; content followed by a bare LF; an end marker closed by CR LF,
  // which does not count; a name at end of file. In the last case the CR LF keeps the first name
  // open, so it swallows the marker text.
  const Case cases[] = {
      {kFile + "a" + kEnd + kContent + frame, "a"},                              // content at EOF
      {kFile + "a" + kEnd + kContent + frame + "\n" + dir_entry("d"), "a"},      // before a name
      {kFile + "a" + kEnd + kContent + frame + "|qd_archive_end|\r\n", "a"},     // CR LF end
      {kFile + "nam", "nam"},                                                    // name at EOF
      {kDir + "d|qd_archive_end|\r\n" + dir_entry("e"), "d|qd_archive_end|\r\n"},  // name before a name
  };
  for (const Case& c : cases) {
    // Each case starts without a target, so leftovers from an earlier case cannot hide a stray
    // temporary file.
    fs::remove_all(target());
    auto r = unpack(c.archive);
    ASSERT_FALSE(r) << c.archive;
    EXPECT_EQ(fmt_file_error(r.error()),
              "Could not create file: incomplete archive entry " + debug_quote(c.name));
    for (const auto& path : tree()) EXPECT_FALSE(path.ends_with(".qdziptmp")) << path;
  }
}

TEST_F(UnarchiveTest, StreamThatEndsInsideItsFrame) {
  const std::string frame = compress(std::string(1000, 'a') + "tail");
  // Cutting 3 bytes leaves the end marker intact but the frame short, so decompression reports an
  // incomplete frame.
  auto r = unpack(file_entry("a", frame.substr(0, frame.size() - 3)));
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<FileError::FileDecompress>());
  EXPECT_EQ(fmt_file_error(r.error()),
            "Could not decompress " + (target() / "a.qdziptmp").string() + ": incomplete frame");
  // The temporary file is removed on this failure too.
  EXPECT_FALSE(fs::exists(target() / "a.qdziptmp"));
}

TEST_F(UnarchiveTest, MissingArchiveFileAndUncreatableFolder) {
  Archive archive;
  archive.target_dir = target();
  // A missing archive file is an I/O error.
  auto r = unarchive_file(archive, tmp_.path() / "missing");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<FileError::Io>());

  // A plain file at T blocks the target folder from being created.
  std::ofstream(tmp_.path() / "T") << "a file where the target belongs";
  r = unpack(dir_entry("sub"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(fmt_file_error(r.error()).starts_with("Could not create directory: Error while creating directory "));
}

// extract_archives looks for archives beside the running executable (the test
// program); each test uses names of its own there.
class ExtractArchivesTest : public ::testing::Test {
 protected:
  // Files written beside the executable outlive the temporary folder, so they are deleted here.
  void TearDown() override {
    for (const auto& p : written_) fs::remove(p);
  }
  fs::path beside_executable(const std::string& name) {
    const fs::path p = platform::current_executable()->parent_path() / name;
    written_.push_back(p);
    return p;
  }
  std::string unique(const std::string& stem) const {
    // The process id and a random stamp keep names apart between concurrent runs; the stamp is
    // drawn once per fixture, so repeated calls return the same name.
    return stem + "." + std::to_string(platform::current_process_id()) + "." + stamp_ + ".qdzip";
  }

  testing::TempDir tmp_;
  std::vector<fs::path> written_;
  std::string stamp_ = std::to_string(std::random_device()());
};

TEST_F(ExtractArchivesTest, MissingArchivesAreAllReportedAndNothingIsUnpacked) {
  const std::string present = unique("present");
  std::ofstream(beside_executable(present), std::ios::binary) << dir_entry("made");
  InstallConfig config;
  config.install_dir = tmp_.path() / "install";
  for (const std::string& name : {present, unique("one"), unique("two")}) {
    Archive a;
    a.target_dir = tmp_.path() / "install";
    a.name = name;
    config.archives.push_back(a);
  }
  // All archives are checked before any is unpacked: the present one is not extracted.
  auto r = extract_archives(config, false, true);
  ASSERT_FALSE(r);
  const auto* missing = r.error().get<Error::MissingInstallerData>();
  ASSERT_NE(missing, nullptr);
  // Missing archives are listed in configuration order.
  EXPECT_EQ(missing->files, (std::vector<std::string>{unique("one"), unique("two")}));
  EXPECT_FALSE(fs::exists(tmp_.path() / "install"));
}

// Only "no such file" makes an archive missing: an archive that cannot be
// looked at fails the step with the system's reason, and nothing is unpacked.
TEST_F(ExtractArchivesTest, AnArchiveThatCannotBeLookedAtIsNotReportedMissing) {
  const std::string first = unique("first");
  const std::string second = unique("second");
  std::ofstream(beside_executable(first), std::ios::binary) << dir_entry("made");
  std::ofstream(beside_executable(second), std::ios::binary) << dir_entry("made too");
  InstallConfig config;
  config.install_dir = tmp_.path() / "install";
  for (const std::string& name : {first, second}) {
    Archive a;
    a.target_dir = tmp_.path() / "install";
    a.name = name;
    config.archives.push_back(a);
  }
  Result<void> r;
  {
    // Per its own comment, the fault hits only the second archive's look-up, so the first is
    // examined normally and still nothing is unpacked.
    platform::faults::ScopedFault denied("fs.metadata", 13, 1, 1);  // the second archive
    r = extract_archives(config, false, true);
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_error(r.error()), "Error while reading installer data: " +
                                      fmt_file_error(FileError::Io{platform::os_error_from_code(13)}));
  // Error 13 carries the system's text, which must name the permission problem.
  EXPECT_NE(fmt_error(r.error()).find("Permission denied"), std::string::npos);
  EXPECT_FALSE(fs::exists(tmp_.path() / "install"));
}

TEST_F(ExtractArchivesTest, UnpacksInOrderAndSelectsByInstallationDirectory) {
  const std::string inside = unique("inside");
  const std::string outside = unique("outside");
  std::ofstream(beside_executable(inside), std::ios::binary) << file_entry("a.txt", compress("A"));
  std::ofstream(beside_executable(outside), std::ios::binary) << dir_entry("o");
  InstallConfig config;
  config.install_dir = tmp_.path() / "install";
  Archive a;
  a.target_dir = tmp_.path() / "install" / "data";
  a.name = inside;
  Archive b;
  b.target_dir = tmp_.path() / "installer-other";  // a name that merely starts alike
  b.name = outside;
  config.archives = {a, b};

  LogCapture log;
  // This call unpacks only archive a, whose target lies below the installation directory; b's
  // target shares only the text prefix.
  ASSERT_TRUE(extract_archives(config, true, false));
  EXPECT_EQ(read_all(a.target_dir / "a.txt"), "A");
  EXPECT_FALSE(fs::exists(b.target_dir));
  EXPECT_EQ(log.messages("installer::install"), std::vector<std::string>{"Extract archives"});

  LogCapture all;
  // With the other flags, b is unpacked as well and a second step message is logged.
  ASSERT_TRUE(extract_archives(config, false, true));
  EXPECT_TRUE(fs::is_directory(b.target_dir / "o"));
  EXPECT_EQ(all.messages("installer::install"),
            (std::vector<std::string>{"Extract archives", "Copying archives to install dir"}));

  // A failing archive stops the step with the reader's error.
  std::ofstream(beside_executable(outside), std::ios::binary) << kContent + "x" + kEnd;
  // Rewriting b with content before any name makes the step fail with the reader's error wrapped
  // in the installer-data message.
  auto r = extract_archives(config, false, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_error(r.error()), "Error while reading installer data: File is not created/opened");
}

}  // namespace
}  // namespace installer
