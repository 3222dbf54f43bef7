/*
 * Checks the installer's embedded payload: the zstd-compressed tables of program files, resource
 * files and the redistributable are compared frame by frame with the release source tree, and the
 * per-product selection, name lookup, binary-path listing and release identity built on those
 * tables are pinned down. The extraction tests write frames into a temporary directory through
 * extract_payload_files, extract_payload_file and copy_product_resources, then compare the written
 * tree, the captured log lines and the collected error lists. ExtractionTest gives each test a
 * fresh temporary directory and log capture. ParallelExtractionTest reruns the failure cases with
 * 1, 2 and 8 workers, setting the count in SetUp and clearing it in TearDown so that later tests
 * see the default.
 */
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "base/log.hpp"
#include "install_config.hpp"
#include "payload.hpp"
#include "platform/system.hpp"
#include "release_identity.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;
using testing::read_all;

// Every comparison with a "source" file reads below this build-time path, so these tests need the
// release source tree at that location.
const fs::path kSourceDir = INSTALLER_RELEASE_SOURCE_DIR;

fs::path source_of(const fs::path& table_dir, std::string_view name) {
  // join_name is used rather than the `/` operator, so a table name is placed the same way
  // ResourceNamesWithBackslashesBecomeFolders locates the files it extracted.
  return join_name(kSourceDir / table_dir, name);
}

// Decodes one frame into memory.
std::string decode(std::span<const std::uint8_t> frame, std::uint64_t size) {
  // The spare byte lets a frame that decodes one byte too long surface as a length mismatch in the
  // caller's comparison. It also keeps the buffer non-empty when the expected size is 0.
  std::string out(size + 1, '\0');
  const std::size_t n = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
  EXPECT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
  // On a decoding error the result is emptied, so the caller's comparison with a non-empty source
  // fails while the expectation above reports the zstd error name.
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

// The form of a frame: one whole frame, magic number first; no content size,
// checksum or dictionary id, except the fixed 9-byte frame of an empty file.
void expect_frame_form(std::span<const std::uint8_t> frame, std::uint64_t size, std::string_view name) {
  // std::equal with four iterators also compares lengths, so an empty file's frame must be exactly
  // these nine bytes.
  static const std::vector<std::uint8_t> kEmpty = {0x28, 0xB5, 0x2F, 0xFD, 0x20, 0x00, 0x01, 0x00, 0x00};
  if (size == 0) {
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), kEmpty.begin(), kEmpty.end())) << name;
    return;
  }
  // ASSERT leaves only this helper, not the calling test, so the indexing below never reads past a
  // short frame and the caller still runs its size and content checks.
  ASSERT_GE(frame.size(), 6u) << name;
  EXPECT_EQ(frame[0], 0x28) << name;
  EXPECT_EQ(frame[1], 0xB5) << name;
  EXPECT_EQ(frame[2], 0x2F) << name;
  EXPECT_EQ(frame[3], 0xFD) << name;
  EXPECT_EQ(frame[4], 0x00) << name << ": frame header descriptor";
  // With no content size in the header, a decoder cannot size its output from the frame, which is
  // why decode() takes the expected size from the table row.
  EXPECT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), ZSTD_CONTENTSIZE_UNKNOWN) << name;
  // The compressed size of the first frame must equal the whole span, so the span holds one frame
  // with no trailing bytes.
  EXPECT_EQ(ZSTD_findFrameCompressedSize(frame.data(), frame.size()), frame.size()) << name;
}

// Both file tables are walked together with the folder that holds their sources. Each row's frame
// form, recorded unpacked size and decoded bytes are checked. The redistributable row carries no
// unpacked size, so the length of its source file is used as the expected size.
TEST(PayloadTables, EveryFrameDecodesToItsSource) {
  struct Table {
    std::span<const PayloadFile> rows;
    fs::path dir;
  };
  for (const Table& t : {Table{PROGRAM_FILES, "program"}, Table{RESOURCE_FILES, "resources"}}) {
    for (const PayloadFile& row : t.rows) {
      expect_frame_form(row.data, row.size, row.name);
      const std::string source = read_all(source_of(t.dir, row.name));
      EXPECT_EQ(row.size, source.size()) << row.name;
      EXPECT_TRUE(decode(row.data, row.size) == source) << row.name;
    }
  }
  // Exactly one redistributable is shipped; the indexing below depends on that.
  ASSERT_EQ(REDISTRIBUTABLES.size(), 1u);
  const Redistributable& redist = REDISTRIBUTABLES[0];
  EXPECT_EQ(redist.name, "vc_redist.x64_14.42.exe");
  const std::string source = read_all(source_of("redistributable", redist.name));
  expect_frame_form(redist.data, source.size(), redist.name);
  EXPECT_TRUE(decode(redist.data, source.size()) == source);
}

// Pins the shape of the release: table sizes, the folder breakdown of program names, the empty
// file, which files are largest, the order and overlap of the product list, resource separators,
// the executable-name list, the script frame it shares and the release identity. Any change to the
// shipped file set must update these numbers.
TEST(PayloadTables, ReleaseStructure) {
  EXPECT_EQ(PROGRAM_FILES.size(), 474u);
  EXPECT_EQ(RESOURCE_FILES.size(), 41u);
  EXPECT_EQ(PRODUCT_FILES.size(), 570u);
  EXPECT_EQ(EXECUTABLE_FILE_NAMES.size(), 523u);

  std::set<std::string_view> program_names;
  std::map<std::string, int> folders;
  int top_level = 0;
  for (const auto& f : PROGRAM_FILES) {
    // insert().second is false for a repeated name, so program names must be unique. The set is
    // reused below to check that every product row names a program file.
    EXPECT_TRUE(program_names.insert(f.name).second) << f.name;
    const auto slash = f.name.find('/');
    // Only the first path component counts, so a name like "ppocr-data/models/det/x" is counted
    // under "ppocr-data".
    if (slash == std::string_view::npos) ++top_level;
    else ++folders[std::string(f.name.substr(0, slash))];
  }
  // 334 top-level names plus the folder counts below (53+38+13+10+7+6+5+4+2+1+1 = 140) give the
  // 474 program files checked above.
  EXPECT_EQ(top_level, 334);
  EXPECT_EQ(folders, (std::map<std::string, int>{
                         {"translations", 53}, {"ZadizezuVizerovUrere", 38}, {"Reporting", 13},
                         {"imageformats", 10}, {"ppocr-data", 7}, {"ppocr", 6}, {"resources", 5},
                         {"platforms", 4}, {"dict", 2}, {"styles", 1}, {"iconengines", 1}}));
  const auto qdcore = std::find_if(PROGRAM_FILES.begin(), PROGRAM_FILES.end(),
                                   [](const PayloadFile& f) { return f.name == "qdcore"; });
  ASSERT_NE(qdcore, PROGRAM_FILES.end());
  // This is the only zero-size program file checked here; its 9-byte frame is the fixed empty-file
  // frame that expect_frame_form requires.
  EXPECT_EQ(qdcore->size, 0u);
  EXPECT_EQ(qdcore->data.size(), 9u);
  // The largest frame and the largest unpacked file are different files.
  const auto largest_frame = std::max_element(
      PROGRAM_FILES.begin(), PROGRAM_FILES.end(),
      [](const PayloadFile& a, const PayloadFile& b) { return a.data.size() < b.data.size(); });
  // The two passes use different keys, the compressed length and the unpacked size, and the
  // expectations below require them to pick different rows.
  const auto largest_file = std::max_element(
      PROGRAM_FILES.begin(), PROGRAM_FILES.end(),
      [](const PayloadFile& a, const PayloadFile& b) { return a.size < b.size; });
  EXPECT_EQ(largest_frame->name, "qds_core.dll");
  EXPECT_EQ(largest_file->name, "Qt6WebEngineCore.dll");

  // The per-product list: product 3, then product 4, each sorted by name.
  std::map<std::string_view, std::vector<std::uint64_t>> products_of;
  for (std::size_t i = 0; i < PRODUCT_FILES.size(); ++i) {
    const auto& row = PRODUCT_FILES[i];
    // Rows 0 to 468 carry product 3 (469 rows) and rows 469 to 569 carry product 4 (101 rows),
    // which gives the 570 rows checked above.
    EXPECT_EQ(row.product, i < 469 ? 3u : 4u) << i;
    // Order is checked only between neighbours of the same product, so the step from the last
    // product-3 row to the first product-4 row is not compared. EXPECT_LT is strict, so a repeated
    // name within one product fails.
    if (i > 0 && PRODUCT_FILES[i - 1].product == row.product) {
      EXPECT_LT(PRODUCT_FILES[i - 1].name, row.name);
    }
    EXPECT_TRUE(program_names.count(row.name)) << row.name;
    products_of[row.name].push_back(row.product);
  }
  // 474 distinct names, each already found among the program names, means every program file
  // belongs to at least one product.
  EXPECT_EQ(products_of.size(), 474u);
  std::set<std::string_view> only_four;
  int shared = 0;
  for (const auto& [name, products] : products_of) {
    // 570 rows over 474 names leaves 96 names listed twice. Product 4 has 101 rows, so 101 − 96 =
    // 5 names belong to it alone: the five listed below.
    if (products.size() == 2) ++shared;
    if (products == std::vector<std::uint64_t>{4}) only_four.insert(name);
  }
  EXPECT_EQ(shared, 96);
  EXPECT_EQ(only_four, (std::set<std::string_view>{"activate-previewer.bat", "qdifilter.dll", "qdpv.exe",
                                                   "qds.previewpagewidget.dll", "qdshellext.dll"}));

  // Resource names use "\"; 18 lie in sub-folders.
  EXPECT_EQ(std::count_if(RESOURCE_FILES.begin(), RESOURCE_FILES.end(),
                          [](const PayloadFile& f) { return f.name.find('\\') != std::string_view::npos; }),
            18);

  // Binary names: 310 of them name a program file of the release.
  std::set<std::string_view> last_components;
  // For a top-level name rfind returns npos, and npos + 1 wraps to 0, so substr keeps the whole
  // name.
  for (const auto& f : PROGRAM_FILES) last_components.insert(f.name.substr(f.name.rfind('/') + 1));
  // Only 310 of the 523 executable names match the last component of a shipped program file; the
  // others match no program file.
  EXPECT_EQ(std::count_if(EXECUTABLE_FILE_NAMES.begin(), EXECUTABLE_FILE_NAMES.end(),
                          [&](std::string_view n) { return last_components.count(n) > 0; }),
            310);
  std::set<std::string_view> distinct_binaries(EXECUTABLE_FILE_NAMES.begin(), EXECUTABLE_FILE_NAMES.end());
  // The distinct count equals the list size, so the list has no repeats. Since 419 + 104 = 523,
  // every entry ends in ".dll" or ".exe".
  EXPECT_EQ(distinct_binaries.size(), 523u);
  EXPECT_EQ(std::count_if(EXECUTABLE_FILE_NAMES.begin(), EXECUTABLE_FILE_NAMES.end(),
                          [](std::string_view n) { return n.ends_with(".dll"); }),
            419);
  EXPECT_EQ(std::count_if(EXECUTABLE_FILE_NAMES.begin(), EXECUTABLE_FILE_NAMES.end(),
                          [](std::string_view n) { return n.ends_with(".exe"); }),
            104);

  // The pre-install script uses the frame of the resource file of the same program.
  ASSERT_EQ(PRE_INSTALL_SCRIPT_FRAMES.size(), 1u);
  const auto& script = PRE_INSTALL_SCRIPT_FRAMES[0];
  EXPECT_EQ(script.id, "test");
  EXPECT_EQ(script.file_name, "installer_cleanup.exe");
  const auto cleanup = find_resource_files(Texts{"installer_cleanup.exe"});
  ASSERT_TRUE(cleanup);
  // Equal data pointers show the script's frame is the resource table's own bytes rather than a
  // second copy of them.
  EXPECT_EQ(script.data.data(), (*cleanup)[0].data.data());
  EXPECT_EQ(script.data.size(), (*cleanup)[0].data.size());

  EXPECT_EQ(RELEASE_IDENTITY.product_name, "Pellora");
  EXPECT_EQ(RELEASE_IDENTITY.major, 2026u);
  EXPECT_EQ(RELEASE_IDENTITY.minor, 1u);
  // The patch level comes from the INSTALLER_PATCH build define, so this check follows whatever
  // the build sets.
  EXPECT_EQ(RELEASE_IDENTITY.patch, static_cast<std::uint32_t>(INSTALLER_PATCH));
}

// version_text joins major, minor and patch with dots, and package_id puts the lowercased product
// name and a hyphen in front of it. The calls without an argument use the built-in release
// identity.
TEST(ReleaseIdentity, PackageIdAndVersionTextFollowTheIdentity) {
  const ReleaseIdentity next{"Pellora", 2026, 1, 7};
  EXPECT_EQ(version_text(next), "2026.1.7");
  EXPECT_EQ(package_id(next), "pellora-2026.1.7");
  EXPECT_EQ(package_id(), "pellora-2026.1." + std::to_string(INSTALLER_PATCH));
}

// Every patch level of a release shares its release id; another major or
// minor version, or another product, has its own.
TEST(ReleaseIdentity, ReleaseIdIsSharedByThePatchLevelsOnly) {
  struct Case {
    ReleaseIdentity identity;
    const char* release_id;
  };
  // The first three cases differ only in patch level and must share one id. The remaining cases
  // change minor, then major, then product, and each must get its own id.
  const Case cases[] = {
      {{"Pellora", 2026, 1, 0}, "pellora-2026.1"},
      {{"Pellora", 2026, 1, 1}, "pellora-2026.1"},
      {{"Pellora", 2026, 1, 17}, "pellora-2026.1"},
      {{"Pellora", 2026, 10, 0}, "pellora-2026.10"},
      {{"Pellora", 2027, 1, 0}, "pellora-2027.1"},
      {{"QDOrbika", 2026, 1, 0}, "qdorbika-2026.1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(release_id(c.identity), c.release_id) << package_id(c.identity);
    // Never the name of a package's own lock.
    EXPECT_NE(release_id(c.identity), package_id(c.identity));
  }
  // The call without an argument uses the built-in identity, which has minor version 1.
  EXPECT_EQ(release_id(), "pellora-2026.1");
}

// Runs selected_product_file over every program row and keeps the names it returns, so the result
// follows the program table's order, whatever the order of `products`.
std::vector<std::string> selected(std::vector<Product> products) {
  std::vector<std::string> names;
  for (const auto& f : PROGRAM_FILES) {
    if (auto name = selected_product_file(products, f.name)) names.push_back(*name);
  }
  return names;
}

TEST(SelectedProductFile, ChoosesTheFilesOfTheSelectedProducts) {
  // These counts equal the row counts of products 3 and 4 checked in ReleaseStructure. Selecting
  // both gives 469 + 101 − 96 shared = 474, every program file.
  EXPECT_EQ(selected({Product::Pellora}).size(), 469u);
  EXPECT_EQ(selected({Product::ZUZododazeZerararidez}).size(), 101u);
  EXPECT_EQ(selected({Product::Pellora, Product::ZUZododazeZerararidez}).size(), 474u);
  EXPECT_TRUE(selected({}).empty());
  // An empty product list selects nothing, and so does a product with no rows in the list.
  EXPECT_TRUE(selected({Product::QDOrbika}).empty());

  // The order of the program-file table is kept.
  const auto all = selected({Product::ZUZododazeZerararidez, Product::Pellora});
  // Listing the products in the other order still returns the program table's order exactly.
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], PROGRAM_FILES[i].name);

  const std::vector<Product> pellora = {Product::Pellora};
  // Matching is exact and case-sensitive: a name listed only for the other product, a name with
  // different letter case and a truncated name all give nothing.
  EXPECT_FALSE(selected_product_file(pellora, "qdshellext.dll"));
  EXPECT_FALSE(selected_product_file(pellora, "qdifilter.dll"));
  EXPECT_EQ(selected_product_file(pellora, "Qt6Core.dll"), "Qt6Core.dll");
  EXPECT_FALSE(selected_product_file(pellora, "qt6core.dll"));
  EXPECT_FALSE(selected_product_file(pellora, "Qt6Core.dl"));

  // A row of every product (13) is selected for any product.
  const ProductFile rows[] = {{"a.dll", 13}, {"b.dll", 4}};
  // This overload takes its own rows; it shows that the all-products number matches any product,
  // while a row for one other product does not.
  EXPECT_EQ(selected_product_file(pellora, "a.dll", rows), "a.dll");
  EXPECT_FALSE(selected_product_file(pellora, "b.dll", rows));
}

TEST(PayloadLookup, FindsRowsInTheOrderAsked) {
  const Texts names = {"dict/diconde.dic", "qdcore", "Qt6Core.dll"};
  auto found = find_program_files(names);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 3u);
  // Results come back in the order the names were asked, not the table's order.
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ((*found)[i].name, names[i]);
  EXPECT_EQ((*found)[1].size, 0u);
  // A row is referenced, not copied.
  const auto row = std::find_if(PROGRAM_FILES.begin(), PROGRAM_FILES.end(),
                                [](const PayloadFile& f) { return f.name == "Qt6Core.dll"; });
  // Equal data pointers show the result refers to the table's row rather than holding a copy of
  // its frame.
  EXPECT_EQ((*found)[2].data.data(), row->data.data());

  auto res = find_resource_files(Texts{"Preferences\\CM_Black.preset", "Qdlogo.ico"});
  ASSERT_TRUE(res);
  EXPECT_EQ((*res)[0].name, "Preferences\\CM_Black.preset");

  // An empty request succeeds with an empty result rather than an error.
  auto none = find_program_files(Texts{});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  const Texts unknown[] = {
      {"Qt6Core.dll", "missing.dll"},
      {"qt6core.dll"},                  // letter case differs
      {"dict\\diconde.dic"},            // backslash where the table has a slash
      {"Preferences/CM_Black.preset"},  // slash where the table has a backslash
  };
  // A single unknown name fails the whole lookup, even when other names were found. Separators and
  // letter case must match the table exactly.
  for (const auto& list : unknown) {
    // Lists starting with "Preferences" go to the resource table, where that folder lives; all
    // others go to the program table.
    auto r = list[0].starts_with("Preferences") ? find_resource_files(list) : find_program_files(list);
    ASSERT_FALSE(r) << list.back();
    ASSERT_TRUE(r.error().is<Error::Resource>());
    EXPECT_EQ(fmt_error(r.error()), "Problem with resource: Could not find binary");
  }
  // Resource names are not program names.
  EXPECT_FALSE(find_program_files(Texts{"Qdlogo.ico"}));
}

TEST(InstalledBinaryPaths, KeepsFilesThatEndWithABinaryName) {
  // No groups give no paths.
  EXPECT_TRUE(installed_binary_paths(std::span<const FilesInDir>{}).empty());

  const Texts files = {"Qt6Core.dll", "dict/diconde.dic", "imageformats/qjpeg.dll", "bQt6Core.dll",
                       "Qt6Core.dll"};
  const Texts resources = {"installer_cleanup.exe", "Tutorials\\en\\x.pdf", "sub\\qdpv.exe"};
  const Texts archive = {"lib/qwindows.dll", "lib"};
  const FilesInDir groups[] = {{"/opt/app", files}, {"/opt/res", resources}, {"/opt/arc", archive}};
  const std::vector<std::string_view> binaries = {"qdpv.exe", "Qt6Core.dll", "qjpeg.dll",
                                                  "qwindows.dll", "installer_cleanup.exe"};
  const std::vector<Path> expected = {"/opt/app/Qt6Core.dll", "/opt/app/imageformats/qjpeg.dll",
                                      "/opt/app/Qt6Core.dll", "/opt/res/installer_cleanup.exe",
                                      "/opt/res/sub/qdpv.exe", "/opt/arc/lib/qwindows.dll"};
  // A file is kept when its last path component, after either separator, equals a binary name
  // exactly. So "bQt6Core.dll" and the folder entry "lib" are dropped, while the repeated file is
  // kept twice. Backslashes become '/', paths follow group order then file order, and
  // "sub\\qdpv.exe" becomes "/opt/res/sub/qdpv.exe".
  EXPECT_EQ(installed_binary_paths(groups, binaries), expected);

  // From a configuration: program files, then resources, then archive entries.
  InstallConfig config;
  // A default configuration has no files, resources or archives, so it yields no paths.
  EXPECT_TRUE(installed_binary_paths(config).empty());
  config.install_dir = "/opt/app";
  config.files = files;
  config.resources.push_back(Resource{std::nullopt, "/opt/res", resources});
  config.archives.push_back(Archive{std::nullopt, "/opt/arc", "a.qda", 0, archive});
  // The configuration form returns exactly what the explicit groups return: install_dir with its
  // files, then resources, then archive entries.
  EXPECT_EQ(installed_binary_paths(config, binaries), expected);

  // With the release's list: names that the release carries but the list lacks are left out.
  const Texts all = {"pellora.exe", "qdpv.exe", "qdcore", "Qt6Core.dll"};
  const FilesInDir release[] = {{"/i", all}};
  const auto kept = installed_binary_paths(release);
  // The one-argument form matches against the release's executable list, so "qdcore", which is not
  // on it, is dropped.
  EXPECT_EQ(kept, (std::vector<Path>{"/i/pellora.exe", "/i/qdpv.exe", "/i/Qt6Core.dll"}));
}

// Each test gets its own temporary directory and log capture, so the log counts and tree checks
// below see only that test's work.
class ExtractionTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  LogCapture log;

  static std::vector<PayloadEntry> all_program_entries() {
    std::vector<PayloadEntry> entries;
    // Each entry takes the row's name, frame and unpacked size, in table order; the failure tests
    // rely on that order.
    for (const auto& f : PROGRAM_FILES) entries.push_back({f.name, f.data, f.size});
    return entries;
  }

  // Every program file under the target equals its source, except `skipped`.
  void expect_program_tree(const fs::path& target, const std::set<std::string>& skipped = {}) {
    for (const auto& f : PROGRAM_FILES) {
      if (skipped.count(std::string(f.name))) continue;
      const fs::path p = target / std::string(f.name);
      // ASSERT ends the helper at the first missing file, so one missing file is reported once
      // rather than followed by size and content failures.
      ASSERT_TRUE(fs::is_regular_file(p)) << f.name;
      EXPECT_EQ(fs::file_size(p), f.size) << f.name;
      EXPECT_TRUE(read_all(p) == read_all(source_of("program", f.name))) << f.name;
    }
  }
};

TEST_F(ExtractionTest, WritesTheWholeTree) {
  const fs::path target = dir / "install";
  ASSERT_TRUE(extract_payload_files(all_program_entries(), target, false));
  expect_program_tree(target);
  // Slash-separated names create nested folders down to the deepest component.
  EXPECT_TRUE(fs::is_directory(target / "ppocr-data" / "models" / "det"));
  EXPECT_TRUE(fs::is_directory(target / "translations" / "qtwebengine_locales"));
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(target)) files += e.is_regular_file();
  // 474 regular files, one for each row, so the extraction writes nothing besides the payload.
  EXPECT_EQ(files, 474u);

  // Programs can be started, as Windows starts a file by its name.
  const auto exec = fs::perms::owner_exec;
  // Only the .exe receives the owner execute bit; the .dll keeps none.
  EXPECT_EQ(fs::status(target / "qds_reportinginstaller.exe").permissions() & exec, exec);
  EXPECT_EQ(fs::status(target / "Qt6Core.dll").permissions() & exec, fs::perms::none);

  const auto messages = log.messages("installer::install");
  // 475 = one directory-structure line plus one "Unpacking" line for each of the 474 files,
  // starting with the first table row.
  ASSERT_EQ(messages.size(), 475u);
  EXPECT_EQ(messages[0], "Creating installation directory structure");
  EXPECT_EQ(messages[1], "Unpacking installer file: " + std::string(PROGRAM_FILES[0].name));

  // Extracting again over the earlier extraction rewrites every file.
  std::ofstream(target / "Qt6Core.dll", std::ios::trunc) << "changed";
  ASSERT_TRUE(extract_payload_files(all_program_entries(), target, false));
  expect_program_tree(target);
}

TEST_F(ExtractionTest, ResourceNamesWithBackslashesBecomeFolders) {
  // Backslashes in resource names become folders; a name containing a space is included.
  auto found = find_resource_files(Texts{"Tutorials\\en\\pellora_Tutorial_FirstSteps_en.pdf",
                                         "Classification\\Electronics 2.preset", "Qdlogo.ico"});
  ASSERT_TRUE(found);
  ASSERT_TRUE(extract_payload_files(payload_entries(*found), dir.path(), false));
  for (const auto& f : *found) {
    const fs::path p = join_name(dir.path(), f.name);
    EXPECT_TRUE(read_all(p) == read_all(source_of("resources", f.name))) << f.name;
  }
  EXPECT_TRUE(fs::is_directory(dir / "Tutorials" / "en"));
}

TEST_F(ExtractionTest, TwoUnwritableFilesAreBothReportedAndTheRestIsWritten) {
  const fs::path target = dir / "install";
  // A directory standing at a file's name makes that file impossible to write.
  const std::set<std::string> blocked = {"Qt6Core.dll", "ppocr/ppocr.exe"};
  // Creating directories at these two names keeps just those files from being written.
  for (const auto& name : blocked) fs::create_directories(target / name);

  auto r = extract_payload_files(all_program_entries(), target, false);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<Error::PathCreationErrors>());
  EXPECT_EQ(fmt_error(r.error()), "Error while creating paths");
  const auto& errors = r.error().get<Error::PathCreationErrors>()->errors;
  ASSERT_EQ(errors.size(), 2u);
  // In the order the files were attempted (build order).
  std::vector<std::string> order;
  for (const auto& f : PROGRAM_FILES) {
    if (blocked.count(std::string(f.name))) order.emplace_back(f.name);
  }
  for (std::size_t i = 0; i < 2; ++i) {
    // Each kept error starts with "Could not create file", the full target path and ": ", followed
    // by the system's reason.
    EXPECT_TRUE(errors[i].starts_with("Could not create file " + (target / order[i]).string() + ": "))
        << errors[i];
  }
  std::vector<std::string> logged;
  for (const auto& e : log.events()) {
    if (e.level == LogLevel::Error) logged.push_back(e.message);
  }
  // Each logged error is the kept error string with "Could not create file " put in front once
  // more, in the same order.
  EXPECT_EQ(logged, (std::vector<std::string>{"Could not create file " + errors[0],
                                              "Could not create file " + errors[1]}));
  // All other files are still written, so a failed file does not stop the rest.
  expect_program_tree(target, blocked);
}

TEST_F(ExtractionTest, DirectoryThatCannotBeCreatedFailsItsFilesOnly) {
  const fs::path target = dir / "install";
  fs::create_directories(target);
  // A plain file named "dict" keeps the folder from being created.
  std::ofstream(target / "dict") << "a file where a folder belongs";
  auto r = extract_payload_files(all_program_entries(), target, false);
  ASSERT_FALSE(r);
  const auto& errors = r.error().get<Error::PathCreationErrors>()->errors;
  // One directory error, then one file error for each of the two files under "dict".
  ASSERT_EQ(errors.size(), 3u);  // the folder, then its two files
  EXPECT_TRUE(errors[0].starts_with("Error while creating directory " + (target / "dict").string()));
  EXPECT_TRUE(log.contains("Could not create dict directory: " + errors[0]));
  // Only the two files under "dict" are missing; everything else is written.
  expect_program_tree(target, {"dict/diconde.dic", "dict/dicenus.dic"});
}

std::vector<std::uint8_t> compress(std::string_view text) {
  std::vector<std::uint8_t> out(ZSTD_compressBound(text.size()));
  // Compression level 1; the buffer is shrunk to the length ZSTD_compress returns.
  out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 1));
  return out;
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  // Sorting makes the comparisons independent of the order in which the directory is listed.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(ExtractionTest, LinkBelowTheTargetIsNeverFollowed) {
  const fs::path target = dir / "install";
  const fs::path outside = dir / "outside";
  fs::create_directories(target);
  fs::create_directories(outside / "inner");
  // "sub" is a directory link inside the target that points outside it, and "real/leaf" below is a
  // link to a file outside the target.
  fs::create_directory_symlink(outside, target / "sub");
  std::ofstream(dir / "victim") << "keep";
  fs::create_directories(target / "real");
  fs::create_symlink(dir / "victim", target / "real" / "leaf");  // a link at the last folder

  const auto frame = compress("payload");
  const PayloadEntry entries[] = {{"sub\\inner\\f3.txt", frame, 7},
                                  {"real\\leaf\\f4.txt", frame, 7},
                                  {"top.txt", frame, 7},
                                  {"real\\f5.txt", frame, 7}};
  auto r = extract_payload_files(entries, target, false);
  ASSERT_FALSE(r);
  const auto& errors = r.error().get<Error::PathCreationErrors>()->errors;
  // Every link refusal ends with this system error text.
  const std::string loop = "Too many levels of symbolic links (os error 40)";
  // The folders "real\\leaf", "sub\\inner" and "sub" cannot be walked, then the two files fail.
  ASSERT_EQ(errors.size(), 5u);
  // Only the prefix and the ending are checked here, because the folder part of each directory
  // error differs.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(errors[i].starts_with("Error while creating directory " + target.string())) << errors[i];
    EXPECT_TRUE(errors[i].ends_with(loop)) << errors[i];
  }
  EXPECT_EQ(errors[3], "Could not create file " + (target / "sub" / "inner" / "f3.txt").string() + ": " + loop);
  EXPECT_EQ(errors[4], "Could not create file " + (target / "real" / "leaf" / "f4.txt").string() + ": " + loop);
  // Nothing was written through the links; the other files were.
  EXPECT_EQ(names_in(outside / "inner"), Texts{});
  EXPECT_EQ(read_all(dir / "victim"), "keep");
  EXPECT_EQ(read_all(target / "top.txt"), "payload");
  EXPECT_EQ(read_all(target / "real" / "f5.txt"), "payload");

  // A link above the target is in the path the user chose, and is followed.
  fs::create_directory_symlink(target, dir / "chosen");
  const PayloadEntry more[] = {{"deeper\\f6.txt", frame, 7}};
  // Extracting through "chosen", a link to the target, succeeds; a link is refused only below the
  // target.
  ASSERT_TRUE(extract_payload_files(more, dir / "chosen", false));
  EXPECT_EQ(read_all(target / "deeper" / "f6.txt"), "payload");
}

TEST_F(ExtractionTest, NamesThatWouldLeaveTheTargetAreRefused) {
  const fs::path target = dir / "install";
  fs::create_directories(target);
  const auto frame = compress("x");
  for (std::string_view name : {"..\\escape.txt", "a\\..\\..\\escape.txt", "\\abs.txt", "C:\\abs.txt",
                                "a\\.\\b.txt", "a\\..", ""}) {
    const PayloadEntry entries[] = {{name, frame, 1}};
    auto r = extract_payload_files(entries, target, false);
    ASSERT_FALSE(r) << name;
    const auto& errors = r.error().get<Error::PathCreationErrors>()->errors;
    // A directory error may come first, so only the last error, the file's, is checked.
    ASSERT_FALSE(errors.empty()) << name;
    EXPECT_TRUE(errors.back().starts_with("Could not create file ")) << errors.back();
    EXPECT_TRUE(errors.back().ends_with("Invalid argument (os error 22)")) << errors.back();
  }
  // Only "install" exists under the temporary directory, so nothing was written outside the
  // target.
  EXPECT_EQ(names_in(dir.path()), Texts{"install"});
}

TEST_F(ExtractionTest, FailedRepairKeepsTheInstalledFile) {
  const fs::path target = dir / "install";
  fs::create_directories(target / "sub");
  std::ofstream(target / "sub" / "a.dll") << "installed";
  std::ofstream(target / "b.dll") << "installed";
  std::ofstream(target / "c.dll") << "installed";
  auto cut = compress(std::string(100000, 'z') + "tail");
  // Dropping the last three bytes makes the frame incomplete, so decoding fails partway through.
  cut.resize(cut.size() - 3);
  const auto good = compress("new");
  const PayloadEntry entries[] = {{"sub/a.dll", cut, 100004},
                                  {"b.dll", good, 4},  // the row says 4 bytes, the frame gives 3
                                  {"c.dll", good, 3}};
  auto r = extract_payload_files(entries, target, false);
  ASSERT_FALSE(r);
  const auto& errors = r.error().get<Error::PathCreationErrors>()->errors;
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].ends_with(": incomplete frame")) << errors[0];
  EXPECT_EQ(errors[1], "Could not decompress " + (target / "b.dll").string() +
                           ": decoded 3 bytes where 4 were expected");
  EXPECT_EQ(read_all(target / "sub" / "a.dll"), "installed");
  EXPECT_EQ(read_all(target / "b.dll"), "installed");
  EXPECT_EQ(read_all(target / "c.dll"), "new");
  // The folders hold exactly the three files, so a failed decode leaves no partial output behind
  // under any name.
  EXPECT_EQ(names_in(target), (Texts{"b.dll", "c.dll", "sub"}));
  EXPECT_EQ(names_in(target / "sub"), Texts{"a.dll"});
}

TEST_F(ExtractionTest, OneFileAtATimeFromAnOpenedTarget) {
  const fs::path target = dir / "install";
  fs::create_directories(target / "sub");
  auto opened = platform::Directory::open(target);
  ASSERT_TRUE(opened);
  // One decoder is passed in and used again for each call on the opened directory.
  FrameDecoder decoder;
  const auto frame = compress("one");
  // The opened directory is used for writing, and the target path appears in the error messages.
  ASSERT_TRUE(extract_payload_file(*opened, target, {"sub\\one.txt", frame, 3}, decoder));
  EXPECT_EQ(read_all(target / "sub" / "one.txt"), "one");
  // The folders are not made here: that is the caller's first step.
  auto missing = extract_payload_file(*opened, target, {"nope\\one.txt", frame, 3}, decoder);
  ASSERT_FALSE(missing);
  // A missing folder fails with the system's not-found error, since this call makes no folders.
  EXPECT_EQ(fmt_error(missing.error()), "Could not create file " + (target / "nope" / "one.txt").string() +
                                            ": No such file or directory (os error 2)");
}

TEST_F(ExtractionTest, CopyProductResources) {
  const Texts presets = {"Classification\\Electronics 1.preset", "Preferences\\CM_White.preset"};
  const Texts icon = {"Qdlogo.ico"};
  fs::create_directories(dir / "existing");
  const FilesInDir resources[] = {{dir / "new" / "Presets", presets}, {dir / "existing", icon}};
  // Missing folders are created as needed, and an existing folder is written into.
  ASSERT_TRUE(copy_product_resources(resources));
  EXPECT_TRUE(fs::is_regular_file(dir / "new" / "Presets" / "Classification" / "Electronics 1.preset"));
  EXPECT_TRUE(fs::is_regular_file(dir / "new" / "Presets" / "Preferences" / "CM_White.preset"));
  EXPECT_TRUE(fs::is_regular_file(dir / "existing" / "Qdlogo.ico"));
  const auto messages = log.messages("installer::install");
  EXPECT_EQ(messages.front(), "Copying product resources");
  // The creation message appears once, only for the folder that did not exist yet.
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.starts_with("Creating resources directory: "); }),
            1);
  EXPECT_TRUE(log.contains("Creating resources directory: " + (dir / "new" / "Presets").string()));
  EXPECT_TRUE(log.contains("Resource copied to " + (dir / "existing").string()));

  // An empty resource list succeeds and only logs that there is nothing to extract.
  EXPECT_TRUE(copy_product_resources(std::span<const FilesInDir>{}));
  EXPECT_TRUE(log.contains("No resources to extract"));

  InstallConfig config;
  config.resources.push_back(Resource{std::nullopt, dir / "from-config", icon});
  ASSERT_TRUE(copy_product_resources(config));
  EXPECT_TRUE(fs::is_regular_file(dir / "from-config" / "Qdlogo.ico"));

  const Texts unknown = {"nothing.pdf"};
  const FilesInDir bad[] = {{dir / "bad", unknown}, {dir / "later", icon}};
  auto r = copy_product_resources(bad);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<Error::Resource>());
  // The unknown name fails the call with a Resource error, and the later group's folder is never
  // created.
  EXPECT_FALSE(fs::exists(dir / "later"));

  std::ofstream(dir / "blocker") << "x";
  const FilesInDir blocked[] = {{dir / "blocker" / "sub", icon}};
  auto b = copy_product_resources(blocked);
  ASSERT_FALSE(b);
  // A parent that is a plain file fails with DirectoryCreate, carrying the full path of the folder
  // that was asked for.
  ASSERT_TRUE(b.error().is<Error::DirectoryCreate>());
  EXPECT_EQ(b.error().get<Error::DirectoryCreate>()->path, dir / "blocker" / "sub");
}

// Extraction on 1, 2 and 8 workers: the same tree, the same log lines and kept
// errors in list order, and files that fail on one worker fail alone.
class ParallelExtractionTest : public ExtractionTest, public ::testing::WithParamInterface<unsigned> {
 protected:
  // The worker count is set before each test and reset to the default after it, so it does not
  // carry over into other suites.
  void SetUp() override { platform::set_worker_count(GetParam()); }
  void TearDown() override { platform::set_worker_count(std::nullopt); }
  void extract_with_failures(std::span<const std::uint8_t> cut);
};

// Extracts every program file and `broken` (a frame cut short, inserted as the
// 101st file) into a target where the largest file and a small one cannot be
// written, and checks the tree, the log lines and the kept errors.
void ParallelExtractionTest::extract_with_failures(std::span<const std::uint8_t> cut) {
  // Shared by both tests below; `cut` is the short frame inserted as "broken.dll".
  const fs::path target = dir / "install";
  // The largest file (decoded first) and a small one cannot be written: a
  // directory stands at their names.
  const std::set<std::string> blocked = {"Qt6WebEngineCore.dll", "ppocr/ppocr.exe"};
  for (const auto& name : blocked) fs::create_directories(target / name);
  std::vector<PayloadEntry> entries = all_program_entries();
  // Index 100 makes it the 101st entry. The claimed size 3,000,003 is the length of the 3,000,000
  // 'c' bytes plus "end" that the first caller compresses.
  entries.insert(entries.begin() + 100, PayloadEntry{"broken.dll", cut, 3'000'003});

  auto r = extract_payload_files(entries, target, false);
  ASSERT_FALSE(r);
  const auto& errors = r.error().get<Error::PathCreationErrors>()->errors;

  // Expected: every file's line in list order, each failure right after it.
  std::vector<std::string> failing;
  std::vector<std::string> expected_log = {"Creating installation directory structure"};
  std::size_t e = 0;
  // The expected log is built in list order, each failing file's error line right after its
  // "Unpacking" line, so with any worker count the log must read as if files were extracted one at
  // a time.
  for (const auto& f : entries) {
    const std::string name(f.name);
    expected_log.push_back("Unpacking installer file: " + name);
    if (blocked.count(name) || name == "broken.dll") {
      failing.push_back(name);
      ASSERT_LT(e, errors.size());
      EXPECT_TRUE(errors[e].starts_with("Could not create file " + (target / name).string() + ": ") ||
                  errors[e].starts_with("Could not decompress " + (target / name).string() + ": "))
          << errors[e];
      expected_log.push_back("Could not create file " + errors[e]);
      ++e;
    }
  }
  // Three errors: the two blocked files and the broken frame, each at the position of its file in
  // the list.
  ASSERT_EQ(errors.size(), 3u);
  ASSERT_EQ(failing.size(), 3u);
  const auto broken = std::find(failing.begin(), failing.end(), "broken.dll") - failing.begin();
  // Whichever position the broken file takes among the failures, its error is the incomplete-frame
  // one.
  EXPECT_TRUE(errors[static_cast<std::size_t>(broken)].ends_with(": incomplete frame"));
  EXPECT_EQ(log.messages("installer::install"), expected_log);

  // Everything is logged on the calling thread.
  const auto events = log.events();
  ASSERT_FALSE(events.empty());
  // Every log event carries the first event's thread id, so worker threads log nothing themselves.
  for (const auto& ev : events) EXPECT_EQ(ev.thread_id, events.front().thread_id) << ev.message;

  // Every other file is there, byte for byte, and nothing else (no file left
  // half-written under another name).
  expect_program_tree(target, blocked);
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(target)) files += entry.is_regular_file();
  // 474 − 2 blocked = 472 files, and no "broken.dll", so a failed file leaves nothing behind.
  EXPECT_EQ(files, PROGRAM_FILES.size() - blocked.size());
  EXPECT_FALSE(fs::exists(target / "broken.dll"));
}

TEST_P(ParallelExtractionTest, SameTreeAndReportsInListOrder) {
  // A frame cut short, in memory: the frames are read from memory (they are
  // not all in one file), and the broken one fails on whichever worker takes
  // it; the decoder goes on with its next file.
  auto cut = compress(std::string(3'000'000, 'c') + "end");
  // Halving the compressed bytes of 3,000,003 repetitive bytes leaves a frame that ends midway.
  cut.resize(cut.size() / 2);
  extract_with_failures(cut);
}

TEST_P(ParallelExtractionTest, FramesReadFromTheImage) {
  // The cut frame is the first half of an image frame: all frames lie in the
  // image, so the workers read them from its file.
  const PayloadFile& large = *std::max_element(
      PROGRAM_FILES.begin(), PROGRAM_FILES.end(),
      [](const PayloadFile& a, const PayloadFile& b) { return a.data.size() < b.data.size(); });
  // The largest program frame must lie in a mapped image; the failure test then runs on its first
  // half.
  ASSERT_TRUE(platform::MappedFile::of(large.data.data(), large.data.size()));
  extract_with_failures(large.data.first(large.data.size() / 2));

  // A whole image frame whose row claims another length is refused too, and
  // leaves nothing behind.
  const fs::path other = dir / "other";
  fs::create_directories(other);
  // The whole frame decodes fine, but the row claims one byte more, so the decoded length is
  // refused.
  const PayloadEntry wrong[] = {{"wrong.dll", large.data, large.size + 1}};
  auto r = extract_payload_files(wrong, other, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().get<Error::PathCreationErrors>()->errors,
            std::vector<std::string>{fmt::format("Could not decompress {}: decoded {} bytes where {} were expected",
                                                 (other / "wrong.dll").string(), large.size, large.size + 1)});
  // The refused file leaves the folder empty.
  EXPECT_TRUE(fs::is_empty(other));
}

TEST_P(ParallelExtractionTest, ResourcesAndAnUnopenableTarget) {
  // Resources: names with backslashes, every file of the table.
  std::vector<PayloadEntry> resources;
  for (const auto& f : RESOURCE_FILES) resources.push_back({f.name, f.data, f.size});
  // Every resource, with backslash names, extracts under each worker count and matches its source.
  ASSERT_TRUE(extract_payload_files(resources, dir / "res", false));
  for (const auto& f : RESOURCE_FILES) {
    EXPECT_TRUE(read_all(join_name(dir / "res", f.name)) == read_all(source_of("resources", f.name))) << f.name;
  }

  // A target that cannot be opened fails every file, in list order.
  std::ofstream(dir / "plain") << "a file";
  const auto frame = compress("x");
  const PayloadEntry entries[] = {{"a.txt", frame, 1}, {"b.txt", frame, 1}, {"c.txt", frame, 1}};
  // The target is a plain file, so it cannot be opened as a folder.
  auto r = extract_payload_files(entries, dir / "plain", false);
  ASSERT_FALSE(r);
  const auto& errors = r.error().get<Error::PathCreationErrors>()->errors;
  // One error for each entry, naming its own path, in list order.
  ASSERT_EQ(errors.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(errors[i].starts_with("Could not create file " + (dir / "plain" / entries[i].name).string()))
        << errors[i];
  }
}

// The name generator turns the worker count into the test name suffix, such as ".../8".
INSTANTIATE_TEST_SUITE_P(Workers, ParallelExtractionTest, ::testing::Values(1u, 2u, 8u),
                         [](const auto& param_info) { return std::to_string(param_info.param); });

}  // namespace
}  // namespace installer
