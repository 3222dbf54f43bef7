/*
 * Exercises the builders that turn a new InstallConfig into a full install record, filling the
 * product-dependent lists (files, folders, file-type associations, registries and the like) from
 * build tables. The Builders fixture sets a clock override and works under a fresh machine root,
 * so paths stay stable, and config() starts each test from new_install_config with a chosen
 * product selection. Single builders run against the release tables or against small tables
 * swapped into a BuildTables. apply_build_config is checked for which lists it replaces and which
 * it keeps. The last test serializes a built record, compares it with a golden JSON file and reads
 * it back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "install_config_builders.hpp"
#include "platform/faults.hpp"
#include "platform/system.hpp"
#include "support/fresh_machine.hpp"

namespace installer {
namespace {

using Texts = std::vector<std::string>;

const std::vector<Product> kPellora = {Product::Pellora};
const std::vector<Product> kExplorer = {Product::ZUZododazeZerararidez};
const std::vector<Product> kBoth = {Product::Pellora, Product::ZUZododazeZerararidez};

// A fresh machine root and a fixed clock: 7 March 2026, 09:05:03 UTC.
class Builders : public ::testing::Test {
 protected:
  // The clock override holds for the whole test and is cleared in TearDown; Windows/Temp is
  // created under the machine root because log_file points there.
  void SetUp() override {
    platform::SystemOverrides overrides;
    overrides.time = platform::SystemTime{2026, 3, 7, 9, 5, 3, 0, 6};
    platform::set_system_overrides(overrides);
    std::filesystem::create_directories(machine_.root() / "Windows" / "Temp");
  }
  // Clearing both the overrides and any injected faults keeps them from leaking into the next
  // test.
  void TearDown() override {
    platform::set_system_overrides(std::nullopt);
    platform::faults::clear();
  }

  Path install_dir() const { return machine_.root() / "Program Files" / "Quindle" / "Pellora 2026.1"; }
  Path log_file() const {
    return machine_.root() / "Windows" / "Temp" / "Pellora20261-07032026090503.log";
  }
  // The last argument of new_install_config sets install_redistributable, as the next test shows.
  // Only products is replaced afterwards, so every list stays empty until a builder fills it.
  InstallConfig config(std::vector<Product> products, Language language = Language::EN) const {
    auto c = new_install_config(install_dir(), log_file(), language, true);
    c.products = std::move(products);
    return c;
  }

  testing::FreshMachineRoot machine_;
};

TEST(BuildersNew, ARecordWithOnlyTheBasicSettings) {
  const Path dir("/apps/Pellora");
  const Path log("/logs/a.log");
  const auto c = new_install_config(dir, log, Language::FR, true);
  EXPECT_EQ(c.application_name, "Pellora");
  EXPECT_EQ(c.installer_name, "pellora2026.1.exe");
  EXPECT_EQ(c.install_dir, dir);
  EXPECT_EQ(c.log_file, log);
  EXPECT_EQ(c.language, Language::FR);
  EXPECT_TRUE(c.install_redistributable);
  EXPECT_FALSE(c.install_explorer_integration);
  EXPECT_FALSE(c.install_start_menu);
  InstallConfig empty;
  empty.application_name = c.application_name;
  empty.installer_name = c.installer_name;
  empty.install_dir = dir;
  empty.log_file = log;
  empty.language = Language::FR;
  empty.install_redistributable = true;
  // Comparing with a default record given only the basic fields proves that every list starts
  // empty and every other flag starts false.
  EXPECT_EQ(c, empty);  // every list empty
  EXPECT_FALSE(new_install_config(dir, log, Language::EN, false).install_redistributable);
}

// ---------------------------------------------------------------------------
// File-type associations

TEST_F(Builders, AssociationsOfPelloraInReverseTableOrder) {
  const auto c = apply_build_config(config(kPellora));
  const auto& a = c.file_type_associations;
  // The expected rows run from the rows for every product, reversed, to the product-bound rows,
  // reversed. The first row's file type and the last row's product are spot-checked.
  ASSERT_EQ(a.size(), 12u);
  // All-products rows first (reversed), then the product-3 rows (reversed).
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"open", ".xqdt"},        {"open", ".xqdr"},      {"open", ".xqdj"},
      {"open", ".xqde"},        {"open", ".xqdc"},      {"open", ".xqdb"},
      {"testpreview", ".qdl"},  {"testpreview", ".qdarchive"}, {"testpreview", ".mqdl"},
      {"open", ".mqdl"},        {"open", ".qdarchive"}, {"open", ".qdl"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(a[i].group, expected[i].first) << i;
    EXPECT_EQ(a[i].mime_type, expected[i].second) << i;
  }
  EXPECT_EQ(a.front().file_type, "xqdt_file");
  EXPECT_EQ(a.back().product, Product::Pellora);
}

TEST_F(Builders, AssociationsWithoutPellora) {
  const auto c = apply_build_config(config(kExplorer));
  // Without the single product, only the nine rows bound to no product remain, in the same
  // reversed order, and none of them carries a product.
  ASSERT_EQ(c.file_type_associations.size(), 9u);
  EXPECT_EQ(c.file_type_associations.front().mime_type, ".xqdt");
  EXPECT_EQ(c.file_type_associations.back().group, "testpreview");
  EXPECT_EQ(c.file_type_associations.back().mime_type, ".mqdl");
  for (const auto& a : c.file_type_associations) EXPECT_EQ(a.product, std::nullopt);
}

FileTypeAssociation association(std::optional<Product> product, std::string group,
                                std::string mime_type, std::string file_type) {
  FileTypeAssociation a;
  a.product = product;
  a.group = std::move(group);
  a.mime_type = std::move(mime_type);
  a.file_type = std::move(file_type);
  return a;
}

TEST(BuildersOrder, TheLowestRankOfAnExtensionAndVerbSurvives) {
  // Rows with the same extension and verb collapse to one: of the three ".a" open rows only the
  // product-bound one survives, and of the two equal ".c" rows the first does. Verbs compare by
  // case, so "Open" stands alone, and "orbika-d" has no rival. The three unbound survivors come
  // first, in reverse input order.
  const auto ordered = order_file_type_associations({
      association(std::nullopt, "open", ".a", "all-a"),
      association(Product::Pellora, "open", ".a", "pellora-a"),
      association(Product::QDAll, "open", ".a", "family-a"),
      association(std::nullopt, "open", ".b", "all-b"),
      association(std::nullopt, "preview", ".a", "all-a-preview"),
      association(Product::QDAll, "open", ".c", "family-c"),
      association(Product::QDOrbikaPlus, "open", ".d", "orbika-d"),
      association(Product::QDAll, "open", ".c", "family-c-second"),
      association(std::nullopt, "Open", ".a", "other-case"),
  });
  Texts types;
  for (const auto& a : ordered) types.push_back(a.file_type);
  EXPECT_EQ(types, Texts({"other-case", "all-a-preview", "all-b", "family-c", "pellora-a",
                          "orbika-d"}));
  // An empty input gives an empty result.
  EXPECT_TRUE(order_file_type_associations({}).empty());
}

// ---------------------------------------------------------------------------
// Directories

TEST_F(Builders, ProductFoldersBelowTheInstallationDirectory) {
  auto c = with_directories(config(kBoth));
  ASSERT_EQ(c.directories.size(), 2u);
  // directories[0] is the ProgramData folder under the machine root; directories[1] is the install
  // directory, bound to no product.
  EXPECT_EQ(c.directories[0].target, machine_.root() / "ProgramData");
  EXPECT_EQ(c.directories[1].product, std::nullopt);
  EXPECT_EQ(c.directories[1].target, install_dir());
  std::vector<Path> expected;
  for (const auto& row : PRODUCT_FOLDERS) expected.emplace_back(std::string(row.folder));
  EXPECT_EQ(c.directories[1].folders, expected);
  // With both products, the folder list is every PRODUCT_FOLDERS row, so folders the two products
  // share appear twice instead of being merged.
  for (const char* twice : {"styles", "iconengines", "resources", "platforms", "translations",
                            "imageformats", "translations/qtwebengine_locales"}) {
    EXPECT_EQ(std::count(expected.begin(), expected.end(), Path(twice)), 2) << twice;
  }

  c = with_directories(config(kPellora));
  // Alone, the first product brings 17 folders and the second brings 7; together they add up to
  // the 24 that kBoth expects below.
  EXPECT_EQ(c.directories[1].folders.size(), 17u);
  c = with_directories(config(kExplorer));
  EXPECT_EQ(c.directories[1].folders,
            std::vector<Path>({Path("imageformats"), Path("translations"), Path("iconengines"),
                               Path("resources"), Path("translations/qtwebengine_locales"),
                               Path("platforms"), Path("styles")}));
  // Even with no products, both directory entries exist, just with no folders.
  c = with_directories(config({}));
  ASSERT_EQ(c.directories.size(), 2u);
  EXPECT_TRUE(c.directories[1].folders.empty());
}

// ---------------------------------------------------------------------------
// Inputs and pre-install results

TEST_F(Builders, SettingInputsReplaceTheUserInputs) {
  BoolSetting no;
  no.skip_if_empty = true;
  TextSetting empty;
  ProductSettingList list;
  // The three rows differ only in their last common flag. "unset" has it false and gives no input,
  // and the off switch with skip_if_empty gets the skip flag.
  list.settings.push_back({{"switch", {}, {}, {}, {}, {}, true, true}, no});
  list.settings.push_back({{"comment", {}, {}, {}, {}, {}, true, true}, empty});
  list.settings.push_back({{"unset", {}, {}, {}, {}, {}, true, false}, empty});
  auto c = config(kPellora);
  c.user_inputs = {{"old", "x", false}};
  c = with_setting_inputs(std::move(c), std::vector<ProductSettingList>{list});
  // The old input is gone: with_setting_inputs replaces the list instead of appending to it, and
  // an empty list of settings clears it.
  EXPECT_EQ(c.user_inputs, std::vector<UserInput>({{"switch", "0", true}, {"comment", "", false}}));
  c = with_setting_inputs(std::move(c), {});
  EXPECT_TRUE(c.user_inputs.empty());
}

TEST_F(Builders, UserInputsAndPreInstallRunsAreCopied) {
  const std::vector<UserInput> inputs = {{"a", "1", false}, {"b", "", true}};
  PreInstallRun run;
  run.id = "test";
  run.return_value = 1;
  run.action = PreInstallAction::Warning;
  run.use_stdout_value = true;
  run.stdout = "2024-01-01";
  run.message = 26;
  // with_user_inputs and with_pre_install_runs copy their arguments field for field and replace
  // whatever was there; an empty list clears it.
  auto c = with_user_inputs(config(kPellora), inputs);
  EXPECT_EQ(c.user_inputs, inputs);
  c = with_pre_install_runs(std::move(c), std::vector<PreInstallRun>{run});
  ASSERT_EQ(c.pre_install_runs.size(), 1u);
  EXPECT_EQ(c.pre_install_runs[0], run);
  EXPECT_EQ(c.pre_install_runs[0].message, 26);
  c = with_pre_install_runs(std::move(c), {});
  EXPECT_TRUE(c.pre_install_runs.empty());
}

// ---------------------------------------------------------------------------
// Program files

constexpr PayloadFile kProgramFiles[] = {
    {"a.dll", {}, 1}, {"b.exe", {}, 2}, {"sub/c.dat", {}, 3}, {"d.dll", {}, 4}, {"A.DLL", {}, 5}};
// Pairs each file name with a product column number. A name may appear under several columns, as
// a.dll does, and "A.DLL" has no row at all.
constexpr ProductFile kProductFiles[] = {
    {"a.dll", 3}, {"b.exe", 3}, {"a.dll", 4}, {"d.dll", 4}, {"sub/c.dat", 11}};

// Starts from the release tables and swaps in only the two small file tables, so every other table
// still comes from the release.
BuildTables file_tables() {
  BuildTables t = release_build_tables();
  t.program_files = kProgramFiles;
  t.product_files = kProductFiles;
  return t;
}

TEST_F(Builders, FilesOfTheSelectedProductsInProgramFileOrder) {
  const auto tables = file_tables();
  // Files come out in kProgramFiles order with each name once, even where a name has rows for two
  // selected products. A.DLL never appears, so names are matched exactly.
  EXPECT_EQ(with_files(config(kPellora), tables).files, Texts({"a.dll", "b.exe"}));
  EXPECT_EQ(with_files(config(kBoth), tables).files, Texts({"a.dll", "b.exe", "d.dll"}));
  EXPECT_EQ(with_files(config({Product::RAZorezoz, Product::Pellora}), tables).files,
            Texts({"a.dll", "b.exe", "sub/c.dat"}));
  EXPECT_TRUE(with_files(config({}), tables).files.empty());
}

TEST_F(Builders, FilesOfTheRelease) {
  // The release file table gives 469 files for the first product and 101 for the second; the three
  // named files are among the second product's.
  EXPECT_EQ(with_files(config(kPellora)).files.size(), 469u);
  const auto explorer = with_files(config(kExplorer)).files;
  EXPECT_EQ(explorer.size(), 101u);
  for (const char* only : {"qdifilter.dll", "qdpv.exe", "qdshellext.dll"}) {
    EXPECT_NE(std::find(explorer.begin(), explorer.end(), only), explorer.end()) << only;
  }
  const auto both = with_files(config(kBoth)).files;
  ASSERT_EQ(both.size(), 474u);
  // With both products, each of the first 474 PROGRAM_FILES rows is kept, in table order.
  for (std::size_t i = 0; i < both.size(); ++i) EXPECT_EQ(both[i], PROGRAM_FILES[i].name);
  EXPECT_TRUE(with_files(config({})).files.empty());
}

// ---------------------------------------------------------------------------
// The whole build

struct BuildCounts {
  std::vector<Product> products;
  // Expected sizes of the lists apply_build_config fills for one product selection, plus the path
  // of the first registry entry.
  std::size_t files, registries, associations, folders;
  std::string first_registry;
};

const std::string kProductKey = "SOFTWARE\\Quindle\\Pellora\\2026.1";
const std::string kPreviewClassKey =
    "SOFTWARE\\Classes\\CLSID\\{EE770D82-3C4A-4F4A-AF88-3D58A7552654}";

TEST_F(Builders, ApplyBuildConfigFillsEveryListFromTheTables) {
  const std::vector<BuildCounts> cases = {
      {kPellora, 469, 82, 12, 17, kProductKey},
      {kExplorer, 101, 79, 9, 7, kPreviewClassKey},
      {kBoth, 474, 82, 12, 24, kProductKey},
      {{}, 0, 79, 9, 0, kPreviewClassKey},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::PrintToString(k.products.size()));
    auto c = config(k.products);
    // Lists the builder replaces, and values it keeps.
    c.start_menu_entries.resize(5);
    c.registries.resize(1);
    c.user_inputs = {{"id", "v", false}};
    c.pre_install_runs.resize(1);
    c.install_start_menu = true;
    c = apply_build_config(std::move(c));
    EXPECT_EQ(c.files.size(), k.files);
    EXPECT_EQ(c.start_menu_entries.size(), 3u);
    EXPECT_EQ(c.file_type_associations.size(), k.associations);
    EXPECT_TRUE(c.firewall_entries.empty());
    EXPECT_EQ(c.additional_installers.size(), 3u);
    EXPECT_EQ(c.resources.size(), 6u);
    ASSERT_EQ(c.directories.size(), 2u);
    EXPECT_EQ(c.directories[1].folders.size(), k.folders);
    EXPECT_TRUE(c.archives.empty());
    EXPECT_EQ(c.registries.size(), k.registries);
    ASSERT_FALSE(c.registries.empty());
    EXPECT_EQ(c.registries.front().path, k.first_registry);
    EXPECT_EQ(c.registries.back().path, "SOFTWARE\\Classes\\.xqdt\\PersistentHandler");
    // Orders of the table rows.
    EXPECT_EQ(c.start_menu_entries[0].target, install_dir() / "pellora.exe");
    EXPECT_EQ(c.additional_installers[0].name, "qd excel reporting");
    EXPECT_EQ(c.additional_installers[2].name, "Older Preview Menu Cleanup");
    EXPECT_EQ(c.resources[1].files, Texts{"Qdlogo.ico"});
    EXPECT_EQ(c.file_type_associations.front().mime_type, ".xqdt");
    EXPECT_EQ(c.products, k.products);
    EXPECT_EQ(c.user_inputs.size(), 1u);
    EXPECT_EQ(c.pre_install_runs.size(), 1u);
    EXPECT_TRUE(c.install_start_menu);
  }
}

// Rows that the release lacks: a firewall rule, an archive, and rows whose
// functions skip or fail.
std::optional<std::string> fixed_port(const InstallConfig&, ProductColumn) { return "4711"; }
std::optional<std::string> server_name(const InstallConfig&, ProductColumn) { return "Server"; }
std::optional<std::string> server_exe(const InstallConfig&, ProductColumn) { return "server.exe"; }
// nothing returns no value; the rows below that use it for a name or a target are dropped from the
// result.
std::optional<std::string> nothing(const InstallConfig&, ProductColumn) { return std::nullopt; }
// The target is derived from the install directory, so the expected paths below follow
// install_dir().
std::optional<std::string> data_dir(const InstallConfig& c, ProductColumn) {
  return path_text_lossy(c.install_dir) + "/data";
}
ItemResult skip_it(const InstallConfig&, ProductColumn) { return ItemResult::skip(); }
ItemResult fail_it(const InstallConfig&, ProductColumn) { return ItemResult::fail(); }
// skipping and failing give one-element lists of item functions for the resource rows.
std::vector<ItemFn> skipping() { return {&skip_it}; }
std::vector<ItemFn> failing() { return {&fail_it}; }
std::vector<std::string_view> archive_content() { return {"maps/a.map", "maps/b.map"}; }
std::vector<std::string_view> one_file() { return {"Qdlogo.ico"}; }

// Of the three firewall rows, the second has a column the selection lacks and the third gets no
// name from nothing, so only the first is expected to survive.
constexpr FirewallTemplate kFirewallRows[] = {
    {&fixed_port, &server_name, &server_name, 3, &server_exe},
    {&fixed_port, &server_name, &server_name, 4, &server_exe},
    {&fixed_port, &nothing, &server_name, 13, &server_exe},
};
// The second archive row has no target and is dropped.
constexpr ArchiveTemplate kArchiveRows[] = {
    {&data_dir, "maps.qdarchive", 123456, 13, &archive_content},
    {&nothing, "dropped.qdarchive", 1, 13, &archive_content},
};
// The two resource rows differ only in their item function, one skipping and one failing, and
// exactly one of them is expected in the result.
constexpr ResourceTemplate kResourceRows[] = {
    {&data_dir, &one_file, 13, &skipping},
    {&data_dir, &one_file, 13, &failing},
};

TEST_F(Builders, RowsTheReleaseLacks) {
  BuildTables tables = release_build_tables();
  tables.firewalls = kFirewallRows;
  tables.archives = kArchiveRows;
  tables.resources = kResourceRows;
  const auto c = apply_build_config(config(kPellora), tables);
  ASSERT_EQ(c.firewall_entries.size(), 1u);
  EXPECT_EQ(c.firewall_entries[0].executable, install_dir() / "server.exe");
  EXPECT_EQ(c.firewall_entries[0].port, "4711");
  EXPECT_EQ(c.firewall_entries[0].product, Product::Pellora);
  ASSERT_EQ(c.archives.size(), 1u);
  EXPECT_EQ(c.archives[0].target_dir, Path(install_dir().string() + "/data"));
  EXPECT_EQ(c.archives[0].name, "maps.qdarchive");
  EXPECT_EQ(c.archives[0].content_size, 123456u);
  EXPECT_EQ(c.archives[0].content, Texts({"maps/a.map", "maps/b.map"}));
  ASSERT_EQ(c.resources.size(), 1u);
  EXPECT_EQ(c.resources[0].files, Texts{"Qdlogo.ico"});
  // With no products selected, the archive and the resource still come out, so these column-13
  // rows do not depend on the selection.
  EXPECT_EQ(with_archives(config({}), tables).archives.size(), 1u);
  EXPECT_EQ(with_resources(config({}), tables).resources.size(), 1u);
}

// ---------------------------------------------------------------------------
// The golden record

std::filesystem::path test_data_dir() {
  // INSTALLER_TEST_DATA overrides where golden files are read from; otherwise they are taken from
  // the data folder beside this source file.
  if (const char* dir = std::getenv("INSTALLER_TEST_DATA")) return dir;
  return std::filesystem::path(__FILE__).parent_path() / "data";
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that itself contains from is not
  // replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST_F(Builders, GoldenRecordOfPelloraWithTheExplorerIntegration) {
  auto c = config(kBoth);
  c = with_setting_inputs(std::move(c), {});
  c = with_pre_install_runs(std::move(c), {});
  c = apply_build_config(std::move(c));
  // Written as the install step writes install_config.json.
  json::StringSink sink;
  auto written = serialize_install_config(c, sink);
  ASSERT_TRUE(written) << json_error_text(written.error());
  // The machine root differs per run; the golden file names it <ROOT>.
  const std::string actual = replace_all(sink.data(), machine_.root().string(), "<ROOT>");
  const auto golden_path = test_data_dir() / "install_config_pellora_explorer.json";
  // With INSTALLER_WRITE_GOLDEN set, the current output is written to the golden file first, so
  // the file is refreshed and the comparison below passes.
  if (std::getenv("INSTALLER_WRITE_GOLDEN")) std::ofstream(golden_path, std::ios::binary) << actual;
  std::ifstream in(golden_path, std::ios::binary);
  ASSERT_TRUE(in) << golden_path;
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(actual, golden.str());
  // The record reads back as itself.
  json::StringSource source(sink.data());
  // Reads back the JSON before the root was replaced, so the record must equal the built one, real
  // machine root included.
  auto back = visit_install_config(source);
  ASSERT_TRUE(back) << json_error_text(back.error());
  EXPECT_EQ(*back, c);
}

}  // namespace
}  // namespace installer
