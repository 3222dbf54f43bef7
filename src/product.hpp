// The maker's products, the interface languages and the log levels, with every
// text form each value takes. Each form is a fixed table indexed by the value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"

namespace installer {

enum class Product : std::uint8_t {
  QDOrbikaPlus = 0,
  QDOrbika = 1,
  QDCalipra = 2,
  Pellora = 3,
  ZUZododazeZerararidez = 4,
  QDTessorWorker = 5,
  QDTessorApprover = 6,
  QDTessorController = 7,
  QDTessorViewer = 8,
  QDCore = 9,
  DARodovizRuntime = 10,
  RAZorezoz = 11,
  QDAll = 12,
};

inline constexpr std::size_t kProductCount = 13;
// Build-time tables store a product in a wider column; this value means "every product".
inline constexpr std::uint32_t kAllProductsValue = 13;
// An optional product stored in one byte uses 13 for none.
inline constexpr std::uint8_t kNoProductByte = 13;

// The product column of a build-time table row: a Product value, or
// kAllProductsValue (13) for rows of every product.
using ProductColumn = std::uint64_t;

enum class Language : std::uint8_t {
  CS = 0,
  DE = 1,
  EN = 2,
  ES = 3,
  FR = 4,
  IT = 5,
  JA = 6,
  KO = 7,
  PL = 8,
  PTBR = 9,
  RU = 10,
  TR = 11,
  ZH = 12,
  ZHT = 13,
};

inline constexpr std::size_t kLanguageCount = 14;
inline constexpr std::size_t kLogLevelCount = 5;

inline constexpr std::array<Product, kProductCount> kAllProducts = {
    Product::QDOrbikaPlus,     Product::QDOrbika,          Product::QDCalipra,
    Product::Pellora,          Product::ZUZododazeZerararidez, Product::QDTessorWorker,
    Product::QDTessorApprover, Product::QDTessorController, Product::QDTessorViewer,
    Product::QDCore,           Product::DARodovizRuntime,  Product::RAZorezoz,
    Product::QDAll};

inline constexpr std::array<Language, kLanguageCount> kAllLanguages = {
    Language::CS, Language::DE, Language::EN,   Language::ES, Language::FR,
    Language::IT, Language::JA, Language::KO,   Language::PL, Language::PTBR,
    Language::RU, Language::TR, Language::ZH,   Language::ZHT};

// Product text forms.
std::string_view product_json_id(Product p);
std::string_view product_cli_id(Product p);
std::string_view product_display_name(Product p);
std::string_view product_exe_base_name(Product p);
std::string_view product_debug_name(Product p);
// "None" or "Some(<variant>)".
std::string product_option_debug(std::optional<Product> p);
std::optional<Product> product_from_json_id(std::string_view id);
std::optional<Product> product_from_cli_id(std::string_view id);
// A product from its numeric value (0..12).
std::optional<Product> product_from_value(std::uint32_t value);

// Language text forms.
std::string_view language_code(Language l);
std::string language_code_string(Language l);
std::string_view language_display_name(Language l);
std::string_view language_debug_name(Language l);
std::optional<Language> language_from_code(std::string_view code);
std::optional<Language> language_from_value(std::uint32_t value);

// Log level names ("trace" ... "error").
std::string_view log_level_name(LogLevel level);
std::optional<LogLevel> log_level_from_name(std::string_view name);

// The possible values offered to the command-line parser, one per enumeration value.
struct PossibleValue {
  std::string_view name;
  std::optional<std::string_view> help;  // never set: values carry no help text
  bool hidden = false;
};
PossibleValue product_possible_value(Product p);
PossibleValue language_possible_value(Language l);
PossibleValue log_level_possible_value(LogLevel l);

// The lists of every possible value, in table order, for invalid-value messages.
std::vector<std::string> product_ids();
std::vector<std::string> language_codes();
std::vector<std::string> log_level_names();

// True when the row's product is 13 or among `products`.
bool product_selected(ProductColumn product, std::span<const Product> products);

// Appends the command-line id of each product, in the order given.
void extend_product_ids(std::vector<std::string>& out, std::span<const Product> products);

// base name + ".exe" for each product, in the order given.
std::vector<std::string> product_exe_names(std::span<const Product> products);

// The JSON ids accepted for a product / a language: "`a`, `b`, ..." for error texts.
std::string product_json_id_list();
std::string language_code_list();

}  // namespace installer
