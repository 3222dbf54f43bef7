/*
 * Tests the release configuration tables and the converters that turn each template row into a
 * record for one install configuration. A row holds function pointers for things such as its path,
 * values, flags and conditions, plus a product column. The *_from_template converters call these
 * against an InstallConfig and return nothing when the column is not selected, when a function
 * yields nothing, or when a condition list fails. Test rows that count their calls show which
 * functions run and in what order. The ConfigTables fixture pins the clock and a fresh machine
 * root so that paths and timestamped log names come out fixed, and the table tests check the
 * shipped rows across languages and product selections.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/log.hpp"
#include "config.hpp"
#include "defaults.hpp"
#include "payload.hpp"
#include "platform/faults.hpp"
#include "platform/system.hpp"
#include "support/fresh_machine.hpp"

namespace installer {
namespace {

using Texts = std::vector<std::string>;

// Sets the install directory, log file, language and products; every other field keeps its
// default.
InstallConfig make_config(std::vector<Product> products, Language language = Language::EN,
                          Path install_dir = Path("/apps/Pellora")) {
  InstallConfig c;
  c.install_dir = std::move(install_dir);
  c.log_file = Path("/logs/run/installer.log");
  c.language = language;
  c.products = std::move(products);
  return c;
}

// Applies a converter to each row and keeps only the records it returns, in table order. Indexes
// in later checks are therefore positions among the surviving rows, not table positions.
template <class Row, class Record>
std::vector<Record> convert_all(const InstallConfig& c, std::span<const Row> rows,
                                std::optional<Record> (*convert)(const InstallConfig&,
                                                                 const Row&)) {
  std::vector<Record> out;
  for (const auto& row : rows) {
    if (auto r = convert(c, row)) out.push_back(std::move(*r));
  }
  return out;
}

const std::vector<Product> kPellora = {Product::Pellora};
const std::vector<Product> kExplorer = {Product::ZUZododazeZerararidez};
// The flag list carried by every registry row from the fourth on.
const std::vector<Flag> kShellFlags = {Flag::VersionCheck, Flag::UserRegistry};

// A fresh machine root and a fixed clock: 31 December 2025, 23:59:58 UTC.
class ConfigTables : public ::testing::Test {
 protected:
  // Only the clock is overridden. It makes the timestamp part of generated log file names
  // predictable.
  void SetUp() override {
    platform::SystemOverrides overrides;
    overrides.time = platform::SystemTime{2025, 12, 31, 23, 59, 58, 0, 3};
    platform::set_system_overrides(overrides);
  }
  // Clears the overrides and faults so later tests see the real clock and no armed fault.
  void TearDown() override {
    platform::set_system_overrides(std::nullopt);
    platform::faults::clear();
  }
  // The common Start Menu Programs folder under the fresh machine root, into which the shortcut
  // rows resolve.
  std::string programs() const {
    return (machine_.root() / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs")
        .string();
  }
  // Keeps only Error-level messages from installer::config, which converters log when a row's
  // location cannot be determined.
  std::vector<std::string> config_errors(const LogCapture& capture) const {
    std::vector<std::string> out;
    for (const auto& e : capture.events()) {
      if (e.target == "installer::config" && e.level == LogLevel::Error) out.push_back(e.message);
    }
    return out;
  }

  testing::FreshMachineRoot machine_;
};

TEST_F(ConfigTables, TablesHoldTheReleaseRows) {
  EXPECT_EQ(RESOURCE_TEMPLATES.size(), 6u);
  EXPECT_EQ(REGISTRY_TEMPLATES.size(), 82u);
  EXPECT_EQ(DIRECTORY_TEMPLATES.size(), 1u);
  EXPECT_EQ(PRODUCT_FOLDERS.size(), 24u);
  EXPECT_EQ(START_MENU_TEMPLATES.size(), 3u);
  EXPECT_EQ(ADDITIONAL_INSTALLER_TEMPLATES.size(), 3u);
  EXPECT_EQ(FILE_TYPE_ASSOCIATION_TEMPLATES.size(), 12u);
  EXPECT_EQ(FIREWALL_TEMPLATES.size(), 0u);
  EXPECT_EQ(ARCHIVE_TEMPLATES.size(), 0u);
  EXPECT_EQ(INSTALLER_STATUS_MESSAGES.size(), 4u);
  // The two per-column counts add up to the whole folder table: 17 + 7 = 24.
  EXPECT_EQ(std::count_if(PRODUCT_FOLDERS.begin(), PRODUCT_FOLDERS.end(),
                          [](const FolderEntry& f) { return f.product == 3; }),
            17);
  EXPECT_EQ(std::count_if(PRODUCT_FOLDERS.begin(), PRODUCT_FOLDERS.end(),
                          [](const FolderEntry& f) { return f.product == 4; }),
            7);
}

TEST(ConfigRows, ProductSelected) {
  const std::vector<Product> products = {Product::Pellora, Product::QDAll};
  // Column 13 holds for every selection, including an empty one. Column 3 holds only when its
  // product is chosen: true with Pellora, false with none. Column 4 and column 14 are not selected
  // by this list.
  EXPECT_TRUE(product_selected(13, products));
  EXPECT_TRUE(product_selected(13, {}));
  EXPECT_TRUE(product_selected(3, products));
  EXPECT_TRUE(product_selected(12, products));
  EXPECT_FALSE(product_selected(4, products));
  EXPECT_FALSE(product_selected(3, {}));
  EXPECT_FALSE(product_selected(14, products));
}

// Test rows that count their calls.
int g_calls = 0;
// Each test row bumps g_calls, so a check can show which functions a converter called. Checks
// reset it first.
ItemResult text_a(const InstallConfig&, ProductColumn) { ++g_calls; return ItemResult::of("a"); }
ItemResult text_b(const InstallConfig&, ProductColumn) { ++g_calls; return ItemResult::of("b"); }
ItemResult skip_item(const InstallConfig&, ProductColumn) { ++g_calls; return ItemResult::skip(); }
ItemResult fail_item(const InstallConfig&, ProductColumn) { ++g_calls; return ItemResult::fail(); }
std::optional<std::string> some_value(const InstallConfig&, ProductColumn) {
  ++g_calls;
  return "v";
}
std::optional<std::string> no_value(const InstallConfig&, ProductColumn) {
  ++g_calls;
  return std::nullopt;
}
std::optional<std::string> product_name(const InstallConfig&, ProductColumn product) {
  ++g_calls;
  return "product " + std::to_string(product);
}

TEST(ConfigRows, ItemListsAppendSkipAndFail) {
  const auto c = make_config({});
  g_calls = 0;
  // Items run in order: texts are appended, and a skip adds nothing. The calls add up to 3 + 0 + 2
  // = 5.
  EXPECT_EQ(evaluate_items(c, 13, {&text_a, &skip_item, &text_b}), Texts({"a", "b"}));
  EXPECT_EQ(evaluate_items(c, 13, {}), Texts{});
  EXPECT_EQ(evaluate_items(c, 13, {&skip_item, &skip_item}), Texts{});
  EXPECT_EQ(g_calls, 5);
  // A failing item stops the list at once.
  g_calls = 0;
  // A failing item turns the whole list into nullopt and stops it: text_a and fail_item ran but
  // text_b did not, hence 2 calls.
  EXPECT_EQ(evaluate_items(c, 13, {&text_a, &fail_item, &text_b}), std::nullopt);
  EXPECT_EQ(g_calls, 2);
}

std::vector<ItemFn> failing_items() { return {&fail_item}; }
std::vector<ItemFn> passing_items() { return {&text_a, &skip_item}; }
std::vector<ItemFn> no_items() { return {}; }
std::vector<Flag> no_flags() { return {}; }
std::vector<Flag> skip_uninstall() { return {Flag::SkipUninstall}; }
std::vector<RegistryValueTemplate> two_values() {
  return {{"a", &some_value, ValueType::String}, {"b", &product_name, ValueType::U32}};
}
std::vector<RegistryValueTemplate> one_value_missing() {
  return {{"a", &some_value, ValueType::String}, {"b", &no_value, ValueType::U64}};
}

TEST(ConfigRows, RegistryRowsAreJudgedAfterEveryDecidingFunction) {
  const auto c = make_config(kPellora);
  // Two values, a path and passing conditions: the record.
  g_calls = 0;
  // The fields are path, values, flags, product column and conditions. Column 3 maps the record to
  // Product::Pellora.
  auto r = registry_from_template(c, {&some_value, &two_values, &skip_uninstall, 3, &passing_items});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->product, Product::Pellora);
  EXPECT_EQ(r->path, "v");
  EXPECT_EQ(r->flags, std::vector<Flag>{Flag::SkipUninstall});
  ASSERT_EQ(r->values.size(), 2u);
  EXPECT_EQ(r->values[1].key, "b");
  // Value functions receive the row's column, so product_name yields "product 3".
  EXPECT_EQ(r->values[1].value, "product 3");  // value functions get the row's product
  EXPECT_EQ(r->values[1].value_type, ValueType::U32);
  EXPECT_EQ(r->available_in_feature, std::nullopt);
  EXPECT_TRUE(r->conditions.empty());
  // One value that yields nothing drops the key; the path was still evaluated.
  g_calls = 0;
  EXPECT_FALSE(registry_from_template(c, {&some_value, &one_value_missing, &no_flags, 13, &no_items}));
  // The path and both value functions ran (1 + 2 = 3) before the missing value dropped the row.
  EXPECT_EQ(g_calls, 3);
  // Failing conditions drop it, after the values and the path were evaluated.
  g_calls = 0;
  EXPECT_FALSE(registry_from_template(c, {&some_value, &two_values, &no_flags, 13, &failing_items}));
  // The path, two values and the failing condition give 1 + 2 + 1 = 4 calls, so the conditions are
  // judged last.
  EXPECT_EQ(g_calls, 4);
  // A path that yields nothing drops it.
  EXPECT_FALSE(registry_from_template(c, {&no_value, &two_values, &no_flags, 13, &no_items}));
  // A row of another product calls none of its functions.
  g_calls = 0;
  // Column 4 is not selected when only Pellora is chosen. The product check comes before any
  // function call, so no function runs.
  EXPECT_FALSE(registry_from_template(c, {&some_value, &two_values, &no_flags, 4, &no_items}));
  EXPECT_EQ(g_calls, 0);
}

TEST(ConfigRows, OtherConversionsDropRowsThatYieldNothing) {
  const auto c = make_config(kPellora);
  // The lambda captures nothing, so it converts to a plain function pointer as the template field
  // needs.
  std::vector<std::string_view> (*files)() = [] { return std::vector<std::string_view>{"x"}; };

  EXPECT_TRUE(resource_from_template(c, {&some_value, files, 13, &passing_items}));
  g_calls = 0;
  EXPECT_FALSE(resource_from_template(c, {&some_value, files, 13, &failing_items}));
  // Both the target function and the failing condition ran before the row was dropped.
  EXPECT_EQ(g_calls, 2);
  EXPECT_FALSE(resource_from_template(c, {&no_value, files, 13, &no_items}));

  EXPECT_FALSE(directory_from_template(c, {&some_value, 13, &failing_items}));
  EXPECT_FALSE(directory_from_template(c, {&no_value, 13, &passing_items}));
  auto d = directory_from_template(c, {&some_value, 3, &passing_items});
  ASSERT_TRUE(d);
  // For directory rows, the item list provides the folders, so passing_items' single text "a"
  // becomes the only folder. A failing list drops the row.
  EXPECT_EQ(d->folders, std::vector<Path>{Path("a")});

  g_calls = 0;
  EXPECT_FALSE(start_menu_entry_from_template(
      c, {&some_value, &some_value, &no_flags, &no_items, 13, &failing_items}));
  EXPECT_EQ(g_calls, 3);  // conditions, then target and link name all the same
  EXPECT_FALSE(start_menu_entry_from_template(
      c, {&some_value, &no_value, &no_flags, &no_items, 13, &no_items}));
  // A failing argument list also drops a start menu row.
  EXPECT_FALSE(start_menu_entry_from_template(
      c, {&some_value, &some_value, &no_flags, &failing_items, 13, &no_items}));

  g_calls = 0;
  EXPECT_FALSE(additional_installer_from_template(
      c, {"x", &some_value, &failing_items, &no_items, &no_items, &no_flags,
          [] { return std::vector<std::int32_t>{}; }, 13, &no_items}));
  EXPECT_EQ(g_calls, 2);  // the arguments, then the target
  EXPECT_FALSE(additional_installer_from_template(
      c, {"x", &no_value, &no_items, &no_items, &no_items, &no_flags,
          [] { return std::vector<std::int32_t>{}; }, 13, &no_items}));

  // The row is dropped because one of its text functions yields nothing.
  EXPECT_FALSE(file_type_association_from_template(
      c, {"open", ".a", "a_file", &some_value, &no_value, &some_value, 13, &no_flags}));
  // A description that yields nothing drops the firewall row.
  EXPECT_FALSE(firewall_entry_from_template(c, {&some_value, &some_value, &no_value, 3, &some_value}));
  // An archive whose target directory yields nothing is dropped.
  EXPECT_FALSE(archive_from_template(c, {&no_value, "a.qdarchive", 1, 13, [] {
                                           return std::vector<std::string_view>{};
                                         }}));
}

TEST(ConfigRows, FirewallAndArchiveRows) {
  const auto c = make_config(kPellora);
  std::optional<std::string> (*port)(const InstallConfig&, ProductColumn) =
      [](const InstallConfig&, ProductColumn) -> std::optional<std::string> { return "8080"; };
  std::optional<std::string> (*exe)(const InstallConfig&, ProductColumn) =
      [](const InstallConfig&, ProductColumn) -> std::optional<std::string> {
    return "bin\\server.exe";
  };
  // The executable name is joined onto the install directory with its backslashes turned into
  // separators: "/apps/Pellora" + "bin\\server.exe".
  auto f = firewall_entry_from_template(c, {port, &some_value, &product_name, 3, exe});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->executable, Path("/apps/Pellora/bin/server.exe"));
  EXPECT_EQ(f->port, "8080");
  EXPECT_EQ(f->name, "v");
  EXPECT_EQ(f->description, "product 3");
  EXPECT_EQ(f->product, Product::Pellora);
  // Column 4 is not selected for a Pellora-only config, so the row is dropped even though every
  // function yields text.
  EXPECT_FALSE(firewall_entry_from_template(c, {port, &some_value, &some_value, 4, exe}));

  auto a = archive_from_template(c, {&some_value, "data.qdarchive", 4096, 13, [] {
                                       return std::vector<std::string_view>{"x/y.bin", "z"};
                                     }});
  ASSERT_TRUE(a);
  // A column-13 row belongs to no product.
  EXPECT_EQ(a->product, std::nullopt);
  EXPECT_EQ(a->target_dir, Path("v"));
  EXPECT_EQ(a->name, "data.qdarchive");
  EXPECT_EQ(a->content_size, 4096u);
  EXPECT_EQ(a->content, Texts({"x/y.bin", "z"}));
}

TEST_F(ConfigTables, RegistryRowsForPellora) {
  // With a backslash install directory, registry values keep that text exactly as given.
  const auto records = convert_all(make_config(kPellora, Language::EN, Path("C:\\Apps\\Pellora")),
                                   REGISTRY_TEMPLATES, &registry_from_template);
  ASSERT_EQ(records.size(), 82u);
  EXPECT_EQ(records[0].path, "SOFTWARE\\Quindle\\Pellora\\2026.1");
  EXPECT_EQ(records[0].values, std::vector<RegistryValue>(
                                   {{"InstallationPath", "C:\\Apps\\Pellora", ValueType::String}}));
  EXPECT_TRUE(records[0].flags.empty());
  EXPECT_EQ(records[1].path, "SOFTWARE\\Quindle\\Pellora\\2026.1\\LocaleFromInstallation");
  EXPECT_EQ(records[1].values, std::vector<RegistryValue>({{"NAME", "en", ValueType::String}}));
  EXPECT_EQ(records[2].path, "SOFTWARE\\Quindle\\Pellora\\2026.1\\SnapshotState");
  // An empty value name addresses the key's default value.
  EXPECT_EQ(records[2].values, std::vector<RegistryValue>({{"", "0", ValueType::String}}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(records[i].product, Product::Pellora);
  EXPECT_EQ(records[1].flags, std::vector<Flag>{Flag::SkipUninstall});
  EXPECT_EQ(records[2].flags, std::vector<Flag>{Flag::SkipUninstall});

  // The libraries' names are appended to the directory text.
  EXPECT_EQ(records[4].path,
            "SOFTWARE\\Classes\\CLSID\\{EE770D82-3C4A-4F4A-AF88-3D58A7552654}\\InprocServer32");
  EXPECT_EQ(records[4].values,
            std::vector<RegistryValue>({{"", "C:\\Apps\\Pellora\\qdshellext.dll", ValueType::String},
                                        {"ThreadingModel", "Apartment", ValueType::String}}));
  EXPECT_EQ(records[6].values[0].value, "C:\\Apps\\Pellora\\qdifilter.dll");
  EXPECT_EQ(records[6].values[1].value, "both");
  // Value text may hold non-ASCII characters, kept as UTF-8.
  EXPECT_EQ(records[5].values[0].value, "Zarvex\u2019s QD Project Filter");

  std::set<std::string> paths;
  for (std::size_t i = 0; i < records.size(); ++i) {
    paths.insert(records[i].path);
    for (const auto& v : records[i].values) EXPECT_EQ(v.value_type, ValueType::String);
    // Every row from index 3 on belongs to no product and carries kShellFlags. Every value in the
    // whole table is a string.
    if (i >= 3) {
      EXPECT_EQ(records[i].product, std::nullopt) << i;
      EXPECT_EQ(records[i].flags, kShellFlags) << i;
    }
  }
  // 82 distinct paths: no two rows write the same key.
  EXPECT_EQ(paths.size(), 82u);
  // The row without values and the ShellNew keys.
  EXPECT_EQ(records[15].path, "SOFTWARE\\Classes\\AppID\\{A43ED37A-2F74-4e37-95B0-DFDE2FA498FD}");
  EXPECT_TRUE(records[15].values.empty());
  // Rows 24, 31, …, 80 (nine in all, one per file class) are ShellNew keys with no values.
  for (std::size_t i = 24; i < 82; i += 7) {
    EXPECT_TRUE(records[i].path.ends_with("\\ShellNew")) << records[i].path;
    EXPECT_TRUE(records[i].values.empty());
  }
  // The seven keys of the first and of the last file class.
  const Texts qdl = {
      "SOFTWARE\\Classes\\qdl_file\\PersistentHandler",
      "SOFTWARE\\Classes\\qdl_file\\ShellEx\\{00021500-0000-0000-C000-000000000046}",
      "SOFTWARE\\Classes\\qdl_file\\ShellEx\\{8895b1c6-b41f-4c1c-a562-0d564250836f}",
      "SOFTWARE\\Classes\\qdl_file\\ShellEx\\{BB2E617C-0920-11d1-9A0B-00C04FC2D6C1}",
      "SOFTWARE\\Classes\\qdl_file\\ShellEx\\ContextMenuHandlers\\QDLContextThumbnail",
      "SOFTWARE\\Classes\\.qdl\\qdl_file\\ShellNew",
      "SOFTWARE\\Classes\\.qdl\\PersistentHandler",
  };
  // Records 19 to 25 are the first class's seven keys; the ShellNew one is at index 24.
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(records[19 + i].path, qdl[i]);
  EXPECT_EQ(records[81].path, "SOFTWARE\\Classes\\.xqdt\\PersistentHandler");
  // The last class's seven keys run from index 75 to index 81.
  EXPECT_EQ(records[75].path, "SOFTWARE\\Classes\\xqdt_file\\PersistentHandler");
  EXPECT_EQ(records[79].values[0].value, "{AD1B6F94-E0DF-4DC5-A921-9E7A4DE10EEA}");
}

TEST_F(ConfigTables, RegistryRowsWithoutPellora) {
  auto records = convert_all(make_config(kExplorer), REGISTRY_TEMPLATES, &registry_from_template);
  // Without Pellora, the three Pellora rows drop (82 − 3 = 79), so the former index 3 becomes the
  // first record.
  ASSERT_EQ(records.size(), 79u);
  EXPECT_EQ(records[0].path, "SOFTWARE\\Classes\\CLSID\\{EE770D82-3C4A-4F4A-AF88-3D58A7552654}");
  records = convert_all(make_config({}), REGISTRY_TEMPLATES, &registry_from_template);
  // An empty product list keeps the same 79 rows, since every remaining row is on column 13.
  EXPECT_EQ(records.size(), 79u);
  // The locale key holds the language code.
  records = convert_all(make_config(kPellora, Language::ZHT), REGISTRY_TEMPLATES,
                        &registry_from_template);
  // The locale key's value is the language code, "zh-hant" for ZHT.
  EXPECT_EQ(records[1].values[0].value, "zh-hant");
}

TEST_F(ConfigTables, ResourceAndDirectoryRows) {
  const auto resources =
      convert_all(make_config({}), RESOURCE_TEMPLATES, &resource_from_template);
  // All six resource rows apply with no product chosen.
  ASSERT_EQ(resources.size(), 6u);
  std::set<std::string> names;
  std::size_t count = 0;
  for (const auto& r : resources) {
    EXPECT_EQ(r.product, std::nullopt);
    names.insert(r.files.begin(), r.files.end());
    count += r.files.size();
  }
  EXPECT_EQ(count, 41u);
  // 41 names and 41 distinct names: no file is listed by two rows.
  EXPECT_EQ(names.size(), 41u);
  EXPECT_EQ(resources[0].target_dir, Path("/apps/Pellora"));
  ASSERT_EQ(resources[0].files.size(), 32u);
  EXPECT_EQ(resources[0].files[0], "pellora_ReferenceManual_de.pdf");
  EXPECT_EQ(resources[0].files[9], "pellora_SystemRequirements_de.pdf");
  EXPECT_EQ(resources[0].files[18], "Tutorials\\pellora_tutorials_de.pdf");
  EXPECT_EQ(resources[0].files[31], "Tutorials\\en\\ReportingViaExcel_ListOfPlaceholders_en.xlsx");
  EXPECT_EQ(resources[1].files, Texts{"Qdlogo.ico"});
  const std::string program_data = (machine_.root() / "ProgramData").string();
  // The Presets target lies under the fresh root's ProgramData, not under the install directory.
  EXPECT_EQ(resources[2].target_dir, Path(program_data + "/Quindle/Pellora/2026.1/Presets"));
  EXPECT_EQ(resources[2].files.size(), 4u);
  EXPECT_EQ(resources[3].files, Texts{"windowsdesktop-runtime-8.0.15-win-x64.exe"});
  EXPECT_EQ(resources[4].files, Texts{"installer_cleanup.exe"});

  const auto directories =
      convert_all(make_config({}), DIRECTORY_TEMPLATES, &directory_from_template);
  ASSERT_EQ(directories.size(), 1u);
  EXPECT_EQ(directories[0].product, std::nullopt);
  // The directory row creates, below ProgramData, the Presets folder that resources[2] targets, as
  // a relative path.
  EXPECT_EQ(directories[0].target, Path(program_data));
  EXPECT_EQ(directories[0].folders, std::vector<Path>{Path("Quindle/Pellora/2026.1/Presets")});
}

// The chosen language, the code used in document file names, and the language whose captions name
// the links.
struct ShortcutCase {
  Language language;
  std::string document_code;
  Language caption_language;
};

TEST_F(ConfigTables, ShortcutsPointAtDocumentsTheReleaseCarries) {
  const std::vector<ShortcutCase> cases = {
      {Language::EN, "en", Language::EN},  {Language::DE, "de", Language::DE},
      {Language::ZH, "zh", Language::ZH},  {Language::JA, "ja", Language::JA},
      // Languages without texts and documents use the English ones.
      {Language::CS, "en", Language::EN},  {Language::PL, "en", Language::EN},
      {Language::PTBR, "en", Language::EN}, {Language::TR, "en", Language::EN},
      {Language::ZHT, "en", Language::EN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(language_code(c.language)));
    LogCapture capture;
    const auto entries = convert_all(make_config({}, c.language), START_MENU_TEMPLATES,
                                     &start_menu_entry_from_template);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].target, Path("/apps/Pellora/pellora.exe"));
    EXPECT_EQ(entries[1].target,
              Path("/apps/Pellora/pellora_ReferenceManual_" + c.document_code + ".pdf"));
    EXPECT_EQ(entries[2].target,
              Path("/apps/Pellora/Tutorials/pellora_tutorials_" + c.document_code + ".pdf"));
    const std::string base = programs() + "/Quindle/Pellora 2026.1";
    EXPECT_EQ(entries[0].link_name, Path(base + ".lnk"));
    // The document links append captions 18 and 25, in the caption language, to the base link
    // name.
    EXPECT_EQ(entries[1].link_name,
              Path(base + " " + std::string(message_text(18, c.caption_language)) + ".lnk"));
    EXPECT_EQ(entries[2].link_name,
              Path(base + " " + std::string(message_text(25, c.caption_language)) + ".lnk"));
    // Three different shortcut files.
    EXPECT_NE(entries[1].link_name, entries[2].link_name);
    for (const auto& e : entries) {
      EXPECT_TRUE(e.target_arguments.empty());
      EXPECT_TRUE(e.flags.empty());
      EXPECT_EQ(e.product, std::nullopt);
    }
    // Falling back to English logs no config error.
    EXPECT_TRUE(config_errors(capture).empty());
  }
  // KO keeps its own documents, while PTBR falls back to EN.
  EXPECT_EQ(document_language(Language::KO), Language::KO);
  EXPECT_EQ(document_language(Language::PTBR), Language::EN);
}

TEST_F(ConfigTables, ShortcutsWithoutStartMenuFolder) {
  LogCapture capture;
  // The known-folder lookup fails, so each of the three rows logs the same error and is dropped.
  platform::faults::ScopedFault fault("system.known_folder", static_cast<std::int32_t>(0x80070005));
  const auto entries = convert_all(make_config(kPellora), START_MENU_TEMPLATES,
                                   &start_menu_entry_from_template);
  EXPECT_TRUE(entries.empty());
  const std::string line =
      "Error while determining start menu directory: Access is denied. (0x80070005)";
  EXPECT_EQ(config_errors(capture), Texts({line, line, line}));
}

TEST_F(ConfigTables, ShortcutsBelowAFolderThatIsNotUnicode) {
  // A root whose name holds a byte that is not UTF-8 makes the Start Menu path impossible to turn
  // into text. Every row is dropped with the mapping error.
  platform::set_machine_root(machine_.scratch() / "root-\xfe");
  LogCapture capture;
  const auto entries = convert_all(make_config(kPellora), START_MENU_TEMPLATES,
                                   &start_menu_entry_from_template);
  EXPECT_TRUE(entries.empty());
  const auto errors = config_errors(capture);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0],
            "Error while determining start menu directory: No mapping for the Unicode character "
            "exists in the target multi-byte code page. (0x80070459)");
}

TEST_F(ConfigTables, AdditionalInstallerRows) {
  const auto installers = convert_all(make_config(kPellora), ADDITIONAL_INSTALLER_TEMPLATES,
                                      &additional_installer_from_template);
  ASSERT_EQ(installers.size(), 3u);
  EXPECT_EQ(installers[0].name, "qd excel reporting");
  EXPECT_EQ(installers[0].target, "qds_reportinginstaller.exe");
  // The first installer gets the install directory through --path=.
  EXPECT_EQ(installers[0].install_arguments, Texts({"--install", "--path=/apps/Pellora"}));
  EXPECT_EQ(installers[0].uninstall_arguments, Texts{"--deinstall"});
  EXPECT_EQ(installers[0].flags, std::vector<Flag>{Flag::SkipUninstall});
  // The ignorable codes 1 to 4 are the statuses that INSTALLER_STATUS_MESSAGES describes for the
  // same target.
  EXPECT_EQ(installers[0].ignorable_status_codes, std::vector<std::int32_t>({1, 2, 3, 4}));
  EXPECT_EQ(installers[1].name, "windows desktop runtime");
  EXPECT_EQ(installers[1].target, "windowsdesktop-runtime-8.0.15-win-x64.exe");
  EXPECT_EQ(installers[1].install_arguments, Texts({"/install", "/quiet", "/norestart"}));
  EXPECT_TRUE(installers[1].uninstall_arguments.empty());
  EXPECT_EQ(installers[1].flags, std::vector<Flag>({Flag::SkipUninstall, Flag::IgnoreError}));
  EXPECT_TRUE(installers[1].ignorable_status_codes.empty());
  EXPECT_EQ(installers[2].name, "Older Preview Menu Cleanup");
  EXPECT_EQ(installers[2].target, "installer_cleanup.exe");
  // The cleanup log goes into the configured log file's folder, /logs/run, under a name built from
  // the release and the fixed clock.
  EXPECT_EQ(installers[2].install_arguments,
            Texts({"--log-file", "/logs/run/installer-cleanup.pellora-2026.1.031122025235958.log",
                   "fix"}));
  for (const auto& i : installers) {
    EXPECT_TRUE(i.ini_files.empty());
    EXPECT_EQ(i.product, std::nullopt);
  }
}

TEST_F(ConfigTables, FileTypeAssociationRows) {
  auto associations = convert_all(make_config(kPellora), FILE_TYPE_ASSOCIATION_TEMPLATES,
                                  &file_type_association_from_template);
  ASSERT_EQ(associations.size(), 12u);
  EXPECT_EQ(associations[0].group, "open");
  EXPECT_EQ(associations[0].mime_type, ".qdl");
  EXPECT_EQ(associations[0].file_type, "qdl_file");
  EXPECT_EQ(associations[0].description, "QDORBIKA PLUS/QDORBIKA project file");
  EXPECT_EQ(associations[0].text, "Open");
  EXPECT_EQ(associations[0].executable_path, Path("/apps/Pellora/pellora.exe"));
  EXPECT_EQ(associations[0].product, Product::Pellora);
  EXPECT_EQ(associations[3].group, "testpreview");
  EXPECT_EQ(associations[3].description, "QDCALIPRA project file");
  EXPECT_EQ(associations[3].text, "Preview");
  EXPECT_EQ(associations[3].executable_path, Path("/apps/Pellora/qdpv.exe"));
  EXPECT_EQ(associations[3].product, std::nullopt);
  EXPECT_EQ(associations[11].mime_type, ".xqdt");
  EXPECT_EQ(associations[11].description, "QDORBIKA PLUS/QDCALIPRA bookmark template file");
  for (const auto& a : associations) EXPECT_TRUE(a.flags.empty());

  associations = convert_all(make_config(kExplorer), FILE_TYPE_ASSOCIATION_TEMPLATES,
                             &file_type_association_from_template);
  // With only the explorer product chosen, the three Pellora associations drop (12 − 3 = 9), and
  // the first one left is a testpreview row.
  ASSERT_EQ(associations.size(), 9u);
  EXPECT_EQ(associations[0].group, "testpreview");
  // A language without texts keeps every row, with empty captions.
  associations = convert_all(make_config(kPellora, Language::CS), FILE_TYPE_ASSOCIATION_TEMPLATES,
                             &file_type_association_from_template);
  ASSERT_EQ(associations.size(), 12u);
  // With CS, the rows stay but their captions are empty. Shortcut captions, by contrast, fall back
  // to English.
  EXPECT_EQ(associations[0].text, "");
  EXPECT_EQ(associations[0].description, "");
}

TEST_F(ConfigTables, InstallerStatusMessages) {
  const auto c = make_config(kPellora, Language::EN);
  // The expected order (1, 2, 4, 3) follows the table's own order.
  const std::vector<std::pair<std::int32_t, std::string>> expected = {
      {1, "There is no Microsoft Excel installed for the Excel add-in"},
      {2, "The installed version of Microsoft Excel is not supported by the Excel add-in"},
      {4, "A newer Excel add-in version has already been installed"},
      {3, "Excel add-in could not be installed"},
  };
  ASSERT_EQ(INSTALLER_STATUS_MESSAGES.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& row = INSTALLER_STATUS_MESSAGES[i];
    EXPECT_EQ(row.status, expected[i].first);
    EXPECT_EQ(row.target(c, 13), "qds_reportinginstaller.exe");
    EXPECT_EQ(row.message(c, 13), expected[i].second);
    EXPECT_EQ(row.flag, 0);
  }
  // For DE, the first status uses message 51 in German.
  EXPECT_EQ(INSTALLER_STATUS_MESSAGES[0].message(make_config({}, Language::DE), 13),
            std::string(message_text(51, Language::DE)));
}

TEST_F(ConfigTables, PreInstallScriptArgumentsAndRules) {
  // Windows/Temp must exist under the root, since the pre-install log file is placed there.
  std::filesystem::create_directories(machine_.root() / "Windows" / "Temp");
  EXPECT_EQ(pre_install_arguments(),
            Texts({"--log-file",
                   (machine_.root() / "Windows" / "Temp").string() +
                       "/pre_install.pellora-2026.1.031122025235958.log",
                   "check-graphic-card-driver"}));
  const auto rules = pre_install_results();
  ASSERT_EQ(rules.size(), 2u);
  // A result of "1" gives a warning with message 26 and the script's stdout value. The "*" rule
  // catches every other result, continues, and shows no message.
  EXPECT_EQ(rules[0].pattern, "1");
  EXPECT_EQ(rules[0].message, 26);
  EXPECT_EQ(rules[0].action, PreInstallAction::Warning);
  EXPECT_TRUE(rules[0].use_stdout_value);
  EXPECT_EQ(rules[1].pattern, "*");
  EXPECT_EQ(rules[1].message, kNoMessage);
  EXPECT_EQ(rules[1].action, PreInstallAction::Continue);
  EXPECT_FALSE(rules[1].use_stdout_value);
}

TEST(ConfigPreInstall, OneScriptRunningTheCleanupTool) {
  const auto scripts = pre_install_scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].id, "test");
  EXPECT_EQ(scripts[0].file_name, "installer_cleanup.exe");
  // arguments and results are function pointers, compared by address.
  EXPECT_EQ(scripts[0].arguments, &pre_install_arguments);
  EXPECT_EQ(scripts[0].results, &pre_install_results);
  // Its program is the frame of the resource file of the same name.
  const auto cleanup = std::find_if(RESOURCE_FILES.begin(), RESOURCE_FILES.end(),
                                    [](const PayloadFile& f) { return f.name == "installer_cleanup.exe"; });
  ASSERT_NE(cleanup, RESOURCE_FILES.end());
  ASSERT_FALSE(scripts[0].data.empty());
  // The script's bytes equal the bytes of the resource file of the same name.
  EXPECT_TRUE(std::equal(scripts[0].data.begin(), scripts[0].data.end(), cleanup->data.begin(),
                         cleanup->data.end()));
}

TEST_F(ConfigTables, ResourceRowsNameEveryResourceFile) {
  const auto resources = convert_all(make_config({}), RESOURCE_TEMPLATES, &resource_from_template);
  std::vector<std::string> names;
  for (const auto& r : resources) names.insert(names.end(), r.files.begin(), r.files.end());
  // The rows name every resource file exactly once, and no name is left over.
  ASSERT_EQ(names.size(), RESOURCE_FILES.size());
  for (const auto& row : RESOURCE_FILES) {
    EXPECT_EQ(std::count(names.begin(), names.end(), row.name), 1) << row.name;
  }
}

TEST(ConfigEula, OneEntryWithOneTextForEveryLanguage) {
  ASSERT_EQ(EULA_ENTRIES.size(), 1u);
  const auto& entry = EULA_ENTRIES[0];
  EXPECT_EQ(entry.key, "y");
  EXPECT_EQ(entry.title, 115);
  EXPECT_EQ(entry.description, 72);
  const auto texts = entry.texts();
  ASSERT_EQ(texts.size(), 1u);
  // A text with no language serves every language.
  EXPECT_FALSE(texts[0].language.has_value());
  const std::string_view text = texts[0].text;
  EXPECT_TRUE(text.starts_with("END USER LICENCE AGREEMENT FOR PELLORA 2026.1\r\n"));
  EXPECT_TRUE(text.ends_with(".\r\n"));
  // Every line ends in CR LF.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(text[i - 1], '\r') << i;
    }
  }
}

}  // namespace
}  // namespace installer
