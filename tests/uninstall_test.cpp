// The removal steps on real folders, and the check that keeps them inside the
// directories of an installation record.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/log.hpp"
#include "support/temp_dir.hpp"
#include "uninstall.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder. The steps act on its subfolder T, while tree() lists
// the whole temporary folder, so anything left or created outside T shows up in the comparisons
// too.
class RemovalTest : public ::testing::Test {
 protected:
  // T is not created here: the tests create it, and touch also makes any missing parent folders.
  fs::path t() const { return tmp_.path() / "T"; }
  void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  // Every path below the test's folder, relative to it.
  std::vector<std::string> tree() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(tmp_.path())) {
      // Paths are taken relative to the temporary folder, so T itself is listed as "T" and its
      // contents as "T/...". The iterator does not descend into linked folders by default.
      out.push_back(fs::relative(e.path(), tmp_.path()).string());
    }
    // Sorted so the expected lists do not depend on the order in which the directory is read.
    std::sort(out.begin(), out.end());
    return out;
  }
  testing::TempDir tmp_;
};

TEST_F(RemovalTest, DeleteInstalledFiles) {
  touch(t() / "a.dll");
  touch(t() / "sub" / "b.dll");
  fs::create_directories(t() / "dir.dll");
  LogCapture log;
  // Four cases: a file at the top, one named with a backslash separator, one that does not exist,
  // and a folder under a file's name. Only the folder is an error, and the emptied sub folder is
  // left in place.
  const std::vector<std::string> names = {"a.dll", "sub\\b.dll", "gone.dll", "dir.dll"};
  auto errors = delete_installed_files(t(), names);
  ASSERT_EQ(errors.size(), 1U);
  const std::string failure =
      "Could not delete " + (t() / "dir.dll").string() + ": Is a directory (os error 21)";
  EXPECT_EQ(errors_to_strings(errors), std::vector<std::string>{failure});
  EXPECT_EQ(tree(), (std::vector<std::string>{"T", "T/dir.dll", "T/sub"}));
  // Every name is logged before its outcome. The missing file gets its own line instead of an
  // error, and the folder's failure is logged with the full error text.
  EXPECT_EQ(log.messages("installer::uninstall"),
            (std::vector<std::string>{
                "Deleting file: a.dll", "Deleting file: sub\\b.dll", "Deleting file: gone.dll",
                "Could not delete file " + (t() / "gone.dll").string() + ", since it does not exist",
                "Deleting file: dir.dll", "Could not delete file dir.dll: " + failure}));
}

TEST_F(RemovalTest, DeleteResourcesRemovesEmptiedFoldersDeepestFirst) {
  touch(t() / "x" / "y" / "one.pdf");
  touch(t() / "x" / "two.pdf");
  Resource r;
  r.target_dir = t();
  // Both separators are accepted. After both files go, the emptied x/y and then x are removed,
  // deepest first, and T itself stays.
  r.files = {"x\\y\\one.pdf", "x/two.pdf"};
  LogCapture log;
  EXPECT_TRUE(delete_resources(std::vector<Resource>{r}).empty());
  EXPECT_EQ(tree(), std::vector<std::string>{"T"});
  std::vector<std::string> cleaned;
  for (const auto& m : log.messages("installer::uninstall")) {
    if (m.starts_with("Cleaning")) cleaned.push_back(m);
  }
  EXPECT_EQ(cleaned, (std::vector<std::string>{"Cleaning resource directory " + (t() / "x/y").string(),
                                               "Cleaning resource directory " + (t() / "x").string()}));
}

TEST_F(RemovalTest, ResourceFolderThatKeepsFilesStays) {
  touch(t() / "x" / "one.pdf");
  touch(t() / "x" / "user.txt");
  Resource r;
  r.target_dir = t();
  r.files = {"x/one.pdf"};
  // The same resource is listed twice. The second pass finds its file already gone and still
  // yields no error, and x stays because it keeps a file that is not listed.
  EXPECT_TRUE(delete_resources(std::vector<Resource>{r, r}).empty());
  EXPECT_EQ(tree(), (std::vector<std::string>{"T", "T/x", "T/x/user.txt"}));
}

TEST_F(RemovalTest, DeleteArchiveContents) {
  touch(t() / "d" / "f1");
  touch(t() / "d" / "e" / "f2");
  fs::create_directories(t() / "keep");
  touch(t() / "keep" / "user.txt");
  InstallConfig config;
  Archive a;
  a.name = "data.qdzip";
  a.target_dir = t();
  // The folder d comes before its files: it is examined while still full, and
  // removed afterwards as a parent of the files.
  a.content = {"d", "d/f1", "d/e/f2", "keep", "missing"};
  config.archives = {a};
  LogCapture log;
  // keep is listed but holds a file that is not named, so it stays. The missing entry is no error.
  EXPECT_TRUE(delete_archive_contents(config).empty());
  EXPECT_EQ(tree(), (std::vector<std::string>{"T", "T/keep", "T/keep/user.txt"}));
  EXPECT_TRUE(log.contains("removing archive content data.qdzip"));
}

TEST_F(RemovalTest, DeleteDirectoriesWalksUpToTheTarget) {
  fs::create_directories(t() / "a" / "b" / "c");
  fs::create_directories(t() / "p");
  fs::create_directories(t() / "q");
  InstallConfig config;
  Directory d;
  d.target = t();
  // "." names the target itself, and "./q/." normalises to q. Each listed folder is deleted and
  // then its emptied parents, walking up to but not including the target, which stays.
  d.folders = {"a/b/c", "p", ".", "./q/."};
  config.directories = {d};
  LogCapture log;
  EXPECT_TRUE(delete_directories(config).empty());
  EXPECT_EQ(tree(), std::vector<std::string>{"T"});
  std::vector<std::string> deleted;
  for (const auto& m : log.messages("installer::directories_utils")) deleted.push_back(m);
  // Five deletions in order: c, b and a from the first entry's walk up, then p and q. T is not
  // among them.
  EXPECT_EQ(deleted, (std::vector<std::string>{
                         "Directory " + (t() / "a/b/c").string() + " deleted",
                         "Directory " + (t() / "a/b").string() + " deleted",
                         "Directory " + (t() / "a").string() + " deleted",
                         "Directory " + (t() / "p").string() + " deleted",
                         "Directory " + (t() / "q").string() + " deleted"}));
}

TEST_F(RemovalTest, RemoveInstallerFolderDeletesOnlyTheArchives) {
  const fs::path folder = t() / "installer";
  touch(folder / "pellora2026.1.exe");
  touch(folder / "one.qdzip");
  // Only the name column of these rows is relied on here: one.qdzip exists and is removed, and
  // two.qdzip is missing and causes no error.
  const ArchiveTemplate rows[] = {{nullptr, "one.qdzip", 0, 13, nullptr}, {nullptr, "two.qdzip", 0, 13, nullptr}};
  EXPECT_TRUE(remove_installer_folder(t(), rows).empty());
  // The installer copy is not an archive row and stays, and so does the folder that still holds
  // it.
  EXPECT_EQ(tree(), (std::vector<std::string>{"T", "T/installer", "T/installer/pellora2026.1.exe"}));
  // The release has no archive rows.
  EXPECT_TRUE(remove_installer_folder(t()).empty());
  EXPECT_TRUE(errors_to_strings({}).empty());
}

// Links and other entries planted below a base: removal walks from the base
// without following a link. A link on the way fails that entry and leaves what
// lies behind it; a link at the last name is removed itself (a folder's link
// is left); a pipe is never removed; a missing entry is no failure.
TEST_F(RemovalTest, RemovalNeverFollowsALinkBelowTheBase) {
  using Run = std::function<std::vector<Error>(const fs::path& base)>;
  // Each step is one removal function run against a base, together with the single entry it would
  // remove.
  struct Step {
    const char* name;
    std::string entry;  // "<folder>/<leaf>", relative to the base
    bool folder;        // the leaf is a folder of ours, not a file
    Run run;
  };
  const ArchiveTemplate rows[] = {{nullptr, "one.qdzip", 0, 13, nullptr}};
  const Step steps[] = {
      {"files", "sub/f.dll", false,
       [](const fs::path& b) { return delete_installed_files(b, std::vector<std::string>{"sub\\f.dll"}); }},
      {"resources", "sub/f.pdf", false,
       [](const fs::path& b) { return delete_resources(std::vector<Resource>{Resource{std::nullopt, b, {"sub/f.pdf"}}}); }},
      {"archives", "sub/f", false,
       [](const fs::path& b) {
         InstallConfig c;
         c.archives = {Archive{std::nullopt, b, "a", 0, {"sub/f"}}};
         return delete_archive_contents(c);
       }},
      {"directories", "sub/d", true,
       [](const fs::path& b) {
         InstallConfig c;
         c.directories = {Directory{std::nullopt, b, {Path("sub/d")}}};
         return delete_directories(c);
       }},
      {"installer folder", "installer/one.qdzip", false,
       [&rows](const fs::path& b) { return remove_installer_folder(b, rows); }},
  };
  // The label prints the enumerator's integer value, from 0 for a link on the way to 3 for nothing
  // planted.
  enum class Planted { LinkOnTheWay, LinkAtTheEnd, PipeAtTheEnd, Nothing };
  const fs::path outside = tmp_.path() / "outside";
  for (const Step& step : steps) {
    for (Planted planted : {Planted::LinkOnTheWay, Planted::LinkAtTheEnd, Planted::PipeAtTheEnd, Planted::Nothing}) {
      const std::string label = std::string(step.name) + " " + std::to_string(static_cast<int>(planted));
      // Every step and case starts from an empty T and an empty outside folder, with the real file
      // or folder placed outside under the entry's leaf name.
      fs::remove_all(t());
      fs::remove_all(outside);
      fs::create_directories(t());
      fs::create_directories(outside);
      const fs::path entry = t() / step.entry;
      const fs::path folder = entry.parent_path();
      const fs::path target = outside / entry.filename();
      if (step.folder) fs::create_directories(target);
      else touch(target);
      switch (planted) {
        // The entry's folder becomes a link to outside, so the entry's path reaches the target
        // only through that link.
        case Planted::LinkOnTheWay: fs::create_directory_symlink(outside, folder); break;
        case Planted::LinkAtTheEnd:
          fs::create_directories(folder);
          // The entry itself is a link to the target outside, placed inside a real folder.
          fs::create_symlink(target, entry);
          break;
        case Planted::PipeAtTheEnd:
          fs::create_directories(folder);
          // A named pipe stands where the entry should be.
          ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0) << label;
          break;
        case Planted::Nothing: break;
      }
      const auto errors = errors_to_strings(step.run(t()));
      // Whatever was planted, nothing outside T is removed.
      EXPECT_TRUE(fs::exists(target)) << label << ": what the link names stays";
      switch (planted) {
        case Planted::LinkOnTheWay:
          EXPECT_TRUE(fs::is_symlink(folder)) << label;
          ASSERT_FALSE(errors.empty()) << label;
          // The expected text is the ELOOP message, reported for the link met on the way. The link
          // and what lies behind it both stay.
          EXPECT_NE(errors.front().find("Too many levels of symbolic links (os error 40)"), std::string::npos)
              << label << ": " << errors.front();
          break;
        case Planted::LinkAtTheEnd:
          // The directories step expects a folder, so a link there is refused with the ENOTDIR
          // message and left in place. The other steps remove the link but not its target.
          if (step.folder) {
            EXPECT_TRUE(fs::is_symlink(entry)) << label << ": a link where a folder was stays";
            EXPECT_EQ(errors, std::vector<std::string>{"IO Error: Not a directory (os error 20)"}) << label;
          } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(entry))) << label << ": the link itself goes";
            EXPECT_EQ(errors, std::vector<std::string>{}) << label;
          }
          break;
        case Planted::PipeAtTheEnd:
          EXPECT_TRUE(fs::is_fifo(entry)) << label;
          // Exactly one error, and the pipe is still there.
          EXPECT_EQ(errors.size(), 1u) << label;
          break;
        // With nothing planted the entry is missing, which no step counts as a failure.
        case Planted::Nothing: EXPECT_EQ(errors, std::vector<std::string>{}) << label; break;
      }
    }
  }
}

TEST_F(RemovalTest, RecordThatLeavesItsDirectoriesIsRefused) {
  const fs::path outside = tmp_.path() / "x";
  touch(outside);
  InstallConfig good;
  good.install_dir = t();
  good.files = {"a.dll", "sub\\b.dll"};
  // A record whose names stay below install_dir passes, including a name with a backslash
  // separator.
  ASSERT_TRUE(check_installation_record(good));

  const std::string leaves = "Wrong configuration encountered: Path \"{}\" of the installation record leaves its directory";
  struct Case {
    std::string name;
    // Each case plants one leaving name in one list of the record. The name doubles as the text
    // expected inside the quotes of the error.
    void (*apply)(InstallConfig&, const std::string&);
  };
  const Case cases[] = {
      {"../x", [](InstallConfig& c, const std::string& n) { c.files = {n}; }},
      {"/x", [](InstallConfig& c, const std::string& n) {
         c.resources = {Resource{std::nullopt, c.install_dir, {n}}};
       }},
      {"C:\\\\x", [](InstallConfig& c, const std::string&) {
         c.archives = {Archive{std::nullopt, c.install_dir, "a", 0, {"C:\\x"}}};
       }},
      {"a/../../x", [](InstallConfig& c, const std::string& n) {
         c.directories = {Directory{std::nullopt, c.install_dir, {Path(n)}}};
       }},
  };
  for (const Case& c : cases) {
    InstallConfig config = good;
    c.apply(config, c.name);
    auto checked = check_installation_record(config);
    ASSERT_FALSE(checked) << c.name;
    std::string expected = leaves;
    // Puts the case's name in place of the placeholder to get the exact message.
    expected.replace(expected.find("{}"), 2, c.name);
    EXPECT_EQ(fmt_error(checked.error()), expected);
  }
  InstallConfig relative = good;
  // A resource whose target directory is relative is refused for that reason, with its own
  // message.
  relative.resources = {Resource{std::nullopt, "T", {"a"}}};
  auto checked = check_installation_record(relative);
  ASSERT_FALSE(checked);
  EXPECT_EQ(fmt_error(checked.error()),
            "Wrong configuration encountered: Directory \"T\" of the installation record is not absolute");
}

// The steps refuse such names themselves: the error is collected and nothing
// outside the directory is touched.
TEST_F(RemovalTest, StepsRefuseNamesThatLeaveTheirDirectory) {
  const fs::path outside = tmp_.path() / "x";
  touch(outside);
  fs::create_directories(t());
  // The same four leaving names as in the record check are given straight to the steps, without
  // that check.
  const std::vector<std::string> names = {"../x", "/x", "C:\\x", "a/../../x"};
  // One error per refused name: four for each step given all four names, and two for the
  // directories step given two.
  EXPECT_EQ(delete_installed_files(t(), names).size(), 4U);
  EXPECT_EQ(delete_resources(std::vector<Resource>{Resource{std::nullopt, t(), names}}).size(), 4U);
  InstallConfig config;
  config.archives = {Archive{std::nullopt, t(), "a", 0, names}};
  config.directories = {Directory{std::nullopt, t(), {"../x", "/x"}}};
  EXPECT_EQ(delete_archive_contents(config).size(), 4U);
  EXPECT_EQ(delete_directories(config).size(), 2U);
  // A relative base directory is itself refused, giving one error for its one name.
  EXPECT_EQ(delete_installed_files("T", std::vector<std::string>{"a"}).size(), 1U);
  // Nothing outside T was removed, and T itself stays.
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(t()));
}

}  // namespace
}  // namespace installer
