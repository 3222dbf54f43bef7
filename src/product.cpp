/*
 * Maps the Product, Language and LogLevel enumerations to their texts and back through constant
 * tables indexed by each enumerator's numeric value. Every text for an enumerator comes from its
 * row: debug name, JSON id, command-line id, display name and executable base name for products,
 * and code and display name for languages. Lookups from text scan a table in order and return the
 * first matching row's index as the enumerator. Lookups from numbers only check the range.
 */
#include "product.hpp"

#include <fmt/format.h>

namespace installer {

namespace {

// One product's texts, in the order each table row gives them: debug name, JSON id, command-line
// id, display name, executable base name.
struct ProductRow {
  std::string_view debug;
  std::string_view json;
  std::string_view cli;
  std::string_view display;
  std::string_view exe;
};

// Row i belongs to the Product whose value is i, so rows must stay in enum order, and the array
// size ties their count to kProductCount. Only the last row has a JSON id that differs from its
// command-line id.
constexpr std::array<ProductRow, kProductCount> kProducts = {{
    {"QDOrbikaPlus", "qd.orbikaplus", "qd.orbikaplus", "QDORBIKA PLUS", "qdorbikaplus"},
    {"QDOrbika", "qd.orbika", "qd.orbika", "QDORBIKA", "qdorbika"},
    {"QDCalipra", "qd.calipra", "qd.calipra", "QDCALIPRA", "qdcalipra"},
    {"Pellora", "qd.pellora", "qd.pellora", "Pellora", "pellora"},
    {"ZUZododazeZerararidez", "qd.explorerintegration", "qd.explorerintegration",
     "QDEXPLORER INTEGRATION", "qdpv"},
    {"QDTessorWorker", "qd.tessor.worker", "qd.tessor.worker", "QDTESSOR WORKER",
     "qdtessorworker"},
    {"QDTessorApprover", "qd.tessor.approver", "qd.tessor.approver", "QDTESSOR APPROVER",
     "qdtessorapprover"},
    {"QDTessorController", "qd.tessor.controller", "qd.tessor.controller",
     "QDTESSOR VEVIVAVUZE", "qdtessorcontroller"},
    {"QDTessorViewer", "qd.tessor.viewer", "qd.tessor.viewer", "QDTESSOR RIRIVI",
     "qdtessorviewer"},
    {"QDCore", "qd.core", "qd.core", "QDCORE", "qdcoreinstance"},
    {"DARodovizRuntime", "qd.projectruntime", "qd.projectruntime", "DARODOVIZ RUNTIME", "qdpc"},
    {"RAZorezoz", "qd.trainer", "qd.trainer", "RAZOREZOZ", "razorezoz"},
    {"QDAll", "QDAll", "qd-all", "ZO ZUV", "qdall"},
}};

struct LanguageRow {
  std::string_view debug;
  std::string_view code;
  std::string_view display;
};

// Row i belongs to the Language whose value is i. language_from_code compares codes exactly, so
// "pt-br" matches but "PT-BR" or "pt" does not.
constexpr std::array<LanguageRow, kLanguageCount> kLanguages = {{
    {"CS", "cs", "CS - Čeština"},
    {"DE", "de", "DE - Deutsch"},
    {"EN", "en", "EN - English"},
    {"ES", "es", "ES - Español"},
    {"FR", "fr", "FR - Français"},
    {"IT", "it", "IT - Italiano"},
    {"JA", "ja", "JA - 日本語"},
    {"KO", "ko", "KO - 한국어"},
    {"PL", "pl", "PL - Polski"},
    {"PTBR", "pt-br", "PT - Português"},
    {"RU", "ru", "RU - Русский"},
    {"TR", "tr", "TR - Türkçe"},
    {"ZH", "zh", "ZH - 中文（简体）"},
    {"ZHT", "zh-hant", "ZH - 中文（繁體）"},
}};

// Indexed by LogLevel's value, from trace up to error.
constexpr std::array<std::string_view, kLogLevelCount> kLogLevelNames = {"trace", "debug", "info",
                                                                         "warn", "error"};

// Both overloads index by the enumerator's value, which product_from_value and language_from_value
// keep below the table sizes.
const ProductRow& row(Product p) { return kProducts[static_cast<std::size_t>(p)]; }
const LanguageRow& row(Language l) { return kLanguages[static_cast<std::size_t>(l)]; }

}  // namespace

std::string_view product_json_id(Product p) { return row(p).json; }
std::string_view product_cli_id(Product p) { return row(p).cli; }
std::string_view product_display_name(Product p) { return row(p).display; }
std::string_view product_exe_base_name(Product p) { return row(p).exe; }
std::string_view product_debug_name(Product p) { return row(p).debug; }

std::string product_option_debug(std::optional<Product> p) {
  if (!p) return "None";
  return fmt::format("Some({})", product_debug_name(*p));
}

// The comparison is exact and case-sensitive. Since only the last row's two ids differ, this
// lookup and the command-line one disagree only for that product.
std::optional<Product> product_from_json_id(std::string_view id) {
  for (std::size_t i = 0; i < kProductCount; ++i) {
    if (kProducts[i].json == id) return static_cast<Product>(i);
  }
  return std::nullopt;
}

std::optional<Product> product_from_cli_id(std::string_view id) {
  for (std::size_t i = 0; i < kProductCount; ++i) {
    if (kProducts[i].cli == id) return static_cast<Product>(i);
  }
  return std::nullopt;
}

std::optional<Product> product_from_value(std::uint32_t value) {
  // Any value below kProductCount names a product: 0 gives the first row's product, and
  // kProductCount itself gives nullopt.
  if (value < kProductCount) return static_cast<Product>(value);
  return std::nullopt;
}

std::string_view language_code(Language l) { return row(l).code; }
std::string language_code_string(Language l) { return std::string(row(l).code); }
std::string_view language_display_name(Language l) { return row(l).display; }
std::string_view language_debug_name(Language l) { return row(l).debug; }

std::optional<Language> language_from_code(std::string_view code) {
  for (std::size_t i = 0; i < kLanguageCount; ++i) {
    if (kLanguages[i].code == code) return static_cast<Language>(i);
  }
  return std::nullopt;
}

std::optional<Language> language_from_value(std::uint32_t value) {
  if (value < kLanguageCount) return static_cast<Language>(value);
  return std::nullopt;
}

std::string_view log_level_name(LogLevel level) {
  return kLogLevelNames[static_cast<std::size_t>(level)];
}

std::optional<LogLevel> log_level_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kLogLevelCount; ++i) {
    if (kLogLevelNames[i] == name) return static_cast<LogLevel>(i);
  }
  return std::nullopt;
}

// The command-line id, code or level name becomes the possible value's name; its other two fields
// are left empty and false.
PossibleValue product_possible_value(Product p) { return PossibleValue{row(p).cli, {}, false}; }
PossibleValue language_possible_value(Language l) { return PossibleValue{row(l).code, {}, false}; }
PossibleValue log_level_possible_value(LogLevel l) {
  return PossibleValue{log_level_name(l), {}, false};
}

std::vector<std::string> product_ids() {
  std::vector<std::string> out;
  out.reserve(kProductCount);
  for (const auto& r : kProducts) out.emplace_back(r.cli);
  return out;
}

std::vector<std::string> language_codes() {
  std::vector<std::string> out;
  out.reserve(kLanguageCount);
  for (const auto& r : kLanguages) out.emplace_back(r.code);
  return out;
}

std::vector<std::string> log_level_names() {
  return std::vector<std::string>(kLogLevelNames.begin(), kLogLevelNames.end());
}

void extend_product_ids(std::vector<std::string>& out, std::span<const Product> products) {
  for (Product p : products) out.emplace_back(product_cli_id(p));
}

std::vector<std::string> product_exe_names(std::span<const Product> products) {
  std::vector<std::string> out;
  out.reserve(products.size());
  // Each base name gets ".exe" appended, so base name "abc" gives "abc.exe".
  for (Product p : products) out.push_back(fmt::format("{}.exe", product_exe_base_name(p)));
  return out;
}

namespace {
// Joins one field of every row, each in backquotes, with ", " between them: codes "cs" and "de"
// give "`cs`, `de`".
template <class Rows, class Field>
std::string backquoted_list(const Rows& rows, Field field) {
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ", ";
    out += '`';
    out += field(rows[i]);
    out += '`';
  }
  return out;
}
}  // namespace

std::string product_json_id_list() {
  return backquoted_list(kProducts, [](const ProductRow& r) { return r.json; });
}

std::string language_code_list() {
  return backquoted_list(kLanguages, [](const LanguageRow& r) { return r.code; });
}

// kAllProductsValue selects every product. Otherwise a product counts when its enumerator value,
// as a ProductColumn, equals that of one in the list, so an empty list selects nothing else.
bool product_selected(ProductColumn product, std::span<const Product> products) {
  if (product == kAllProductsValue) return true;
  for (Product p : products) {
    if (static_cast<ProductColumn>(p) == product) return true;
  }
  return false;
}

}  // namespace installer
