/*
 * Checks the text forms of the Product and Language enums, and the log level names, against tables
 * kept in enum order. Each table row is checked in both directions: from the value to every text
 * form, and from the json id, command-line id or language code back to the value. A row's index
 * must equal the enum's numeric value and its place in kAllProducts or kAllLanguages. The list
 * helpers are checked for order and separators, and the lookups for exact, case-sensitive
 * matching.
 */
#include <gtest/gtest.h>

#include "product.hpp"

namespace installer {
namespace {

// One row per product: debug is the enum name, json and cli are the two id forms (equal except in
// the last row), display is the shown name, and exe is the base name before .exe is added.
struct ProductCase {
  Product product;
  const char* debug;
  const char* json;
  const char* cli;
  const char* display;
  const char* exe;
};

// Rows must stay in enum order, since each row's index is checked against its value.
const ProductCase kProductCases[] = {
    {Product::QDOrbikaPlus, "QDOrbikaPlus", "qd.orbikaplus", "qd.orbikaplus", "QDORBIKA PLUS", "qdorbikaplus"},
    {Product::QDOrbika, "QDOrbika", "qd.orbika", "qd.orbika", "QDORBIKA", "qdorbika"},
    {Product::QDCalipra, "QDCalipra", "qd.calipra", "qd.calipra", "QDCALIPRA", "qdcalipra"},
    {Product::Pellora, "Pellora", "qd.pellora", "qd.pellora", "Pellora", "pellora"},
    {Product::ZUZododazeZerararidez, "ZUZododazeZerararidez", "qd.explorerintegration", "qd.explorerintegration", "QDEXPLORER INTEGRATION", "qdpv"},
    {Product::QDTessorWorker, "QDTessorWorker", "qd.tessor.worker", "qd.tessor.worker", "QDTESSOR WORKER", "qdtessorworker"},
    {Product::QDTessorApprover, "QDTessorApprover", "qd.tessor.approver", "qd.tessor.approver", "QDTESSOR APPROVER", "qdtessorapprover"},
    {Product::QDTessorController, "QDTessorController", "qd.tessor.controller", "qd.tessor.controller", "QDTESSOR VEVIVAVUZE", "qdtessorcontroller"},
    {Product::QDTessorViewer, "QDTessorViewer", "qd.tessor.viewer", "qd.tessor.viewer", "QDTESSOR RIRIVI", "qdtessorviewer"},
    {Product::QDCore, "QDCore", "qd.core", "qd.core", "QDCORE", "qdcoreinstance"},
    {Product::DARodovizRuntime, "DARodovizRuntime", "qd.projectruntime", "qd.projectruntime", "DARODOVIZ RUNTIME", "qdpc"},
    {Product::RAZorezoz, "RAZorezoz", "qd.trainer", "qd.trainer", "RAZOREZOZ", "razorezoz"},
    {Product::QDAll, "QDAll", "QDAll", "qd-all", "ZO ZUV", "qdall"},
};

TEST(Product, EveryTextFormOfEveryValue) {
  // The row count must equal kProductCount, so a new enum value without a row fails here.
  ASSERT_EQ(std::size(kProductCases), kProductCount);
  for (std::size_t i = 0; i < kProductCount; ++i) {
    const auto& c = kProductCases[i];
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(static_cast<std::size_t>(c.product), i);
    EXPECT_EQ(kAllProducts[i], c.product);
    EXPECT_EQ(product_debug_name(c.product), c.debug);
    EXPECT_EQ(product_json_id(c.product), c.json);
    EXPECT_EQ(product_cli_id(c.product), c.cli);
    EXPECT_EQ(product_display_name(c.product), c.display);
    EXPECT_EQ(product_exe_base_name(c.product), c.exe);
    EXPECT_EQ(product_from_json_id(c.json), c.product);
    EXPECT_EQ(product_from_cli_id(c.cli), c.product);
    EXPECT_EQ(product_possible_value(c.product).name, c.cli);
    EXPECT_FALSE(product_possible_value(c.product).hidden);
    EXPECT_FALSE(product_possible_value(c.product).help.has_value());
  }
}

TEST(Product, IdsAreMatchedExactly) {
  // The family is "QDAll" in JSON and "qd-all" on the command line, never the other way.
  EXPECT_EQ(product_from_json_id("qd-all"), std::nullopt);
  EXPECT_EQ(product_from_cli_id("QDAll"), std::nullopt);
  for (const char* id : {"qd.pellora ", "QD.PELLORA", "pellora", "qdall", ""}) {
    EXPECT_EQ(product_from_json_id(id), std::nullopt) << id;
  }
  // Values run from 0 to 12, so 13 is out of range and 12 is the last one.
  EXPECT_EQ(product_from_value(13), std::nullopt);
  EXPECT_EQ(product_from_value(12), Product::QDAll);
}

TEST(Product, Lists) {
  // product_ids gives the command-line ids in enum order, which is why the last one is qd-all and
  // not QDAll.
  auto ids = product_ids();
  ASSERT_EQ(ids.size(), 13u);
  EXPECT_EQ(ids.front(), "qd.orbikaplus");
  EXPECT_EQ(ids.back(), "qd-all");

  std::vector<std::string> out = {"x"};
  const Product ps[] = {Product::QDAll, Product::Pellora};
  // Appends the cli ids in the order given, after what out already holds.
  extend_product_ids(out, ps);
  EXPECT_EQ(out, (std::vector<std::string>{"x", "qd-all", "qd.pellora"}));

  EXPECT_TRUE(product_exe_names({}).empty());
  const Product two[] = {Product::Pellora, Product::ZUZododazeZerararidez};
  // Executable names are the base names with .exe appended, in input order.
  EXPECT_EQ(product_exe_names(two), (std::vector<std::string>{"pellora.exe", "qdpv.exe"}));

  EXPECT_EQ(product_option_debug(std::nullopt), "None");
  EXPECT_EQ(product_option_debug(Product::QDCore), "Some(QDCore)");
  // The json list wraps each id in backticks and joins them with a comma and a space, so its last
  // entry is QDAll, not qd-all.
  EXPECT_EQ(product_json_id_list(),
            "`qd.orbikaplus`, `qd.orbika`, `qd.calipra`, `qd.pellora`, `qd.explorerintegration`, "
            "`qd.tessor.worker`, `qd.tessor.approver`, `qd.tessor.controller`, "
            "`qd.tessor.viewer`, `qd.core`, `qd.projectruntime`, `qd.trainer`, `QDAll`");
}

struct LanguageCase {
  Language language;
  const char* debug;
  const char* code;
  const char* display;
};

// Display names carry non-ASCII text; rows must follow enum order, as in the product table.
const LanguageCase kLanguageCases[] = {
    {Language::CS, "CS", "cs", "CS - Čeština"},
    {Language::DE, "DE", "de", "DE - Deutsch"},
    {Language::EN, "EN", "en", "EN - English"},
    {Language::ES, "ES", "es", "ES - Español"},
    {Language::FR, "FR", "fr", "FR - Français"},
    {Language::IT, "IT", "it", "IT - Italiano"},
    {Language::JA, "JA", "ja", "JA - 日本語"},
    {Language::KO, "KO", "ko", "KO - 한국어"},
    {Language::PL, "PL", "pl", "PL - Polski"},
    {Language::PTBR, "PTBR", "pt-br", "PT - Português"},
    {Language::RU, "RU", "ru", "RU - Русский"},
    {Language::TR, "TR", "tr", "TR - Türkçe"},
    {Language::ZH, "ZH", "zh", "ZH - 中文（简体）"},
    {Language::ZHT, "ZHT", "zh-hant", "ZH - 中文（繁體）"},
};

TEST(Language, EveryTextFormOfEveryValue) {
  ASSERT_EQ(std::size(kLanguageCases), kLanguageCount);
  for (std::size_t i = 0; i < kLanguageCount; ++i) {
    const auto& c = kLanguageCases[i];
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(static_cast<std::size_t>(c.language), i);
    EXPECT_EQ(kAllLanguages[i], c.language);
    EXPECT_EQ(language_debug_name(c.language), c.debug);
    EXPECT_EQ(language_code(c.language), c.code);
    EXPECT_EQ(language_code_string(c.language), c.code);
    EXPECT_EQ(language_display_name(c.language), c.display);
    EXPECT_EQ(language_from_code(c.code), c.language);
    EXPECT_EQ(language_possible_value(c.language).name, c.code);
  }
  // Codes match exactly: pt alone, another letter case, or a trailing space finds nothing.
  for (const char* code : {"pt", "zh-Hant", "EN", "en "}) {
    EXPECT_EQ(language_from_code(code), std::nullopt) << code;
  }
  auto codes = language_codes();
  ASSERT_EQ(codes.size(), 14u);
  EXPECT_EQ(codes[9], "pt-br");
  EXPECT_EQ(codes[13], "zh-hant");
  EXPECT_EQ(language_code_list(),
            "`cs`, `de`, `en`, `es`, `fr`, `it`, `ja`, `ko`, `pl`, `pt-br`, `ru`, `tr`, `zh`, "
            "`zh-hant`");
}

// Names follow the level order from trace to error, with Error at value 4, and lookup accepts
// lowercase only.
TEST(LogLevelNames, TableOrder) {
  EXPECT_EQ(log_level_names(), (std::vector<std::string>{"trace", "debug", "info", "warn", "error"}));
  EXPECT_EQ(log_level_from_name("warn"), LogLevel::Warn);
  EXPECT_EQ(log_level_from_name("WARN"), std::nullopt);
  EXPECT_EQ(log_level_possible_value(LogLevel::Trace).name, "trace");
  EXPECT_EQ(static_cast<int>(LogLevel::Error), 4);
}

}  // namespace
}  // namespace installer
