/*
 * Checks the path helpers used when tidying up. They split a path into cumulative directory
 * prefixes and collect the parent directories of many names, deepest first. They also join names
 * onto a base directory, delete leftover temporary files beside a name, and remove directories or
 * files only when that is harmless. The removal tests run in a fresh temporary directory with the
 * log captured. Besides results, they check which outcomes count as success, which become typed
 * errors, and what each one logs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/log.hpp"
#include "directories_utils.hpp"
#include "support/temp_dir.hpp"

namespace installer {
namespace {

using Texts = std::vector<std::string>;
namespace fs = std::filesystem;

TEST(PathComponents, CumulativePrefixesOfTheDirectories) {
  struct Case {
    std::string path;
    Texts expected;
  };
  // Both separators split, and the output always uses "/". "." and empty parts are dropped. ".."
  // is skipped, not resolved, so "a/../b/c" keeps "a". A root, a drive or a server and share
  // prefix is dropped. The last component is left out only when it is a plain name.
  const Case cases[] = {
      {"a/b/c.txt", {"a", "a/b"}},
      {"a\\b\\c.txt", {"a", "a/b"}},
      {"a/b\\c/d.txt", {"a", "a/b", "a/b/c"}},
      {"c.txt", {}},
      {"", {}},
      {"./a/b.txt", {"a"}},
      {"a/b/..", {"a", "a/b"}},       // ".." is no file name: nothing is left out
      {"x/x", {"x"}},                 // only the last component is left out
      {"a//b/./c.txt", {"a", "a/b"}},  // repeated separators and "." vanish
      {"/abs/dir/f", {"abs", "abs/dir"}},
      {"C:\\Data\\sub\\f.lnk", {"Data", "Data/sub"}},
      {"\\\\server\\share\\dir\\f", {"dir"}},
      {"a/../b/c", {"a", "a/b"}},
      {"a/\xFF/f", {"a", "a/\xEF\xBF\xBD"}},  // invalid bytes become U+FFFD
  };
  // Streaming the input path labels the failing row.
  for (const auto& c : cases) EXPECT_EQ(path_components(Path(c.path)), c.expected) << c.path;
}

TEST(ParentDirectories, DeepestFirstEachOnce) {
  struct Case {
    Texts names;
    Texts expected;
  };
  // Longer directories, counted in characters, come first, and ties are in ascending order. For
  // {"b/z", "a/z", "ab/z", "a\\c\\z"} the directories are b, a, ab and a/c, so a/c (3) comes
  // first, then ab (2), then a and b. Each directory appears once, and names without a folder add
  // nothing.
  const Case cases[] = {
      {{}, {}},
      {{"a.txt", "b.dll"}, {}},
      {{"a/b/c.txt", "a/d.txt", "e/f.txt"}, {"a/b", "a", "e"}},
      {{"x/y/1.txt", "x/y/2.txt", "x/3.txt"}, {"x/y", "x"}},
      {{"b/z", "a/z", "ab/z", "a\\c\\z"}, {"a/c", "ab", "a", "b"}},
      // Character count, not bytes: "é" is one character and sorts with "b".
      {{"\xC3\xA9/1", "b/2", "cc/3"}, {"cc", "b", "\xC3\xA9"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parent_directories(std::span<const std::string>(c.names)), c.expected);
  }
  // The same function takes a span of string_view.
  const std::vector<std::string_view> views = {"t/u/v.txt", "t/w.txt"};
  EXPECT_EQ(parent_directories(std::span<const std::string_view>(views)), (Texts{"t/u", "t"}));
}

TEST(JoinNamesOntoDir, AppendsJoinedTexts) {
  Texts out = {"kept"};
  const Texts names = {"A", "A/B", "/abs/x"};
  // Results are appended after what `out` already holds. An absolute name replaces the base, as
  // filesystem path joining does.
  join_names_onto_dir(Path("/base/dir"), names, out);
  EXPECT_EQ(out, (Texts{"kept", "/base/dir/A", "/base/dir/A/B", "/abs/x"}));
}

// Each test gets its own temporary directory and log capture.
class RemoveDirectoryTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  LogCapture log;
};

// What a run that died while writing a shortcut or a copy leaves beside it
// goes; everything else in the folder, and what is not a regular file, stays.
TEST_F(RemoveDirectoryTest, UnfinishedFilesOfANameAreDeleted) {
  const fs::path folder = dir / "Menu" / "Quindle";
  fs::create_directories(folder);
  const fs::path outside = dir / "outside";
  std::ofstream(outside) << "not ours";
  struct Case {
    std::string name;
    char kind;  // f file, l link to `outside`, d folder
    bool stays;
  };
  // Only the first row is deleted. It is a regular file named as a dot, the exact shortcut name,
  // that token and ".tmp". Each other row differs in one way: a link, a folder, an uppercase
  // token, a shorter token, another base name, no leading dot, or the name itself.
  const Case cases[] = {
      {".Pellora 2026.1.lnk.24fe156047e123d3.tmp", 'f', false},
      {".Pellora 2026.1.lnk.0000000000000000.tmp", 'l', true},
      {".Pellora 2026.1.lnk.1111111111111111.tmp", 'd', true},
      {".Pellora 2026.1.lnk.24FE156047E123D3.tmp", 'f', true},
      {".Pellora 2026.1.lnk.24fe1560.tmp", 'f', true},
      {".Other.lnk.24fe156047e123d3.tmp", 'f', true},
      {"Pellora 2026.1.lnk.24fe156047e123d3.tmp", 'f', true},
      {"Pellora 2026.1.lnk", 'f', true},
  };
  for (const auto& c : cases) {
    if (c.kind == 'f') std::ofstream(folder / c.name) << "x";
    if (c.kind == 'l') fs::create_symlink(outside, folder / c.name);
    if (c.kind == 'd') fs::create_directory(folder / c.name);
  }
  // The second argument is relative to the base; its folder part selects which directory is
  // searched.
  ASSERT_TRUE(delete_unfinished_files_below(dir / "Menu", "Quindle/Pellora 2026.1.lnk"));
  for (const auto& c : cases) {
    // symlink_status checks a link as itself, not as its target.
    EXPECT_EQ(fs::exists(fs::symlink_status(folder / c.name)), c.stays) << c.name;
  }
  std::ifstream in(outside);
  // The link's target keeps its content, so the link was neither followed nor its target removed.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not ours");
  // A folder that is gone, or a link on the way, removes nothing.
  EXPECT_TRUE(delete_unfinished_files_below(dir / "Gone", "Quindle/Pellora 2026.1.lnk"));
  fs::create_directory_symlink(folder, dir / "Menu" / "Linked");
  std::ofstream(folder / ".Pellora 2026.1.lnk.24fe156047e123d3.tmp") << "x";
  // When the folder is reached through a directory symlink, the call fails and the leftover file
  // stays.
  EXPECT_FALSE(delete_unfinished_files_below(dir / "Menu", "Linked/Pellora 2026.1.lnk"));
  EXPECT_TRUE(fs::exists(folder / ".Pellora 2026.1.lnk.24fe156047e123d3.tmp"));
}

TEST_F(RemoveDirectoryTest, EmptyDirectoryIsRemoved) {
  fs::create_directories(dir / "empty");
  // An empty directory is removed, and its deletion is logged.
  ASSERT_TRUE(remove_directory_tree_if_empty(dir / "empty"));
  EXPECT_FALSE(fs::exists(dir / "empty"));
  EXPECT_TRUE(log.contains("Directory " + (dir / "empty").string() + " deleted"));
}

TEST_F(RemoveDirectoryTest, MissingDirectoryIsSuccess) {
  // A missing directory counts as success, with a log line saying so.
  ASSERT_TRUE(remove_directory_tree_if_empty(dir / "missing"));
  EXPECT_TRUE(log.contains("Could not delete directory " + (dir / "missing").string() +
                           ". Since it does not exist"));
}

TEST_F(RemoveDirectoryTest, DirectoryWithAnEmptySubDirectoryStays) {
  fs::create_directories(dir / "outer" / "inner");
  // A tree that holds only an empty subdirectory still counts as not empty. Nothing is removed,
  // and the result is success.
  ASSERT_TRUE(remove_directory_tree_if_empty(dir / "outer"));
  EXPECT_TRUE(fs::exists(dir / "outer" / "inner"));
  EXPECT_TRUE(log.contains((dir / "outer").string() + " is not empty. Won't clean"));
}

TEST_F(RemoveDirectoryTest, FileIsAnIoError) {
  std::ofstream(dir / "file") << "x";
  // A regular file gives an Io error of kind NotADirectory and one Error event under the
  // directories_utils target.
  auto r = remove_directory_tree_if_empty(dir / "file");
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<Error::Io>());
  EXPECT_EQ(r.error().get<Error::Io>()->error.kind, platform::OsErrorKind::NotADirectory);
  EXPECT_TRUE(fs::exists(dir / "file"));
  const auto events = log.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().level, LogLevel::Error);
  EXPECT_EQ(events.back().target, "installer::directories_utils");
  EXPECT_TRUE(events.back().message.starts_with("Could not read directory " +
                                                (dir / "file").string() + ": "));
}

TEST_F(RemoveDirectoryTest, RefusedRemovalIsDirectoryDelete) {
  // The system refuses to remove a directory named through ".".
  fs::create_directories(dir / "d");
  // The path is named through ".", so the removal is refused. The error keeps the path as given,
  // and the log line embeds the full formatted error.
  const Path path = dir / "d" / ".";
  auto r = remove_directory_tree_if_empty(path);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<Error::DirectoryDelete>());
  EXPECT_EQ(r.error().get<Error::DirectoryDelete>()->path, path);
  const std::string text = fmt_error(r.error());
  EXPECT_TRUE(text.starts_with("Error while deleting directory " + path.string() + ": "));
  EXPECT_TRUE(log.contains("Could not delete directory " + path.string() + ": " + text));
  EXPECT_TRUE(fs::exists(dir / "d"));
}

TEST_F(RemoveDirectoryTest, DeleteFileIfExists) {
  std::ofstream(dir / "f") << "x";
  ASSERT_TRUE(delete_file_if_exists(dir / "f"));
  EXPECT_FALSE(fs::exists(dir / "f"));

  // A second call on the now missing file succeeds and logs under the uninstall target.
  ASSERT_TRUE(delete_file_if_exists(dir / "f"));
  const auto events = log.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().target, "installer::uninstall");
  EXPECT_EQ(events.back().message,
            "Could not delete file " + (dir / "f").string() + ", since it does not exist");

  fs::create_directories(dir / "sub");
  const std::size_t logged = log.events().size();
  // A directory gives a FileDeletion error holding the path, and nothing is logged here.
  auto r = delete_file_if_exists(dir / "sub");
  ASSERT_FALSE(r);
  EXPECT_EQ(log.events().size(), logged);  // the caller reports the failure
  ASSERT_TRUE(r.error().is<Error::FileDeletion>());
  EXPECT_EQ(r.error().get<Error::FileDeletion>()->path, dir / "sub");
  EXPECT_TRUE(fs::exists(dir / "sub"));
}

}  // namespace
}  // namespace installer
