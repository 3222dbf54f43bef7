/*
 * Maps the Flag, ValueType and PreInstallAction enums to their JSON and debug names through one
 * table each, and looks values up by JSON name. The same tables build the name list that the JSON
 * layer shows for an unknown variant. The file also folds several pre-install runs into one
 * verdict and hands the serialization of the config, product and language to the generic json
 * readers and writers.
 */
#include "install_config.hpp"

#include <algorithm>
#include <array>

namespace installer {

namespace {

// One table row holds the enum value, its spelling in JSON and its spelling in debug output.
template <class E>
struct Names {
  E value;
  std::string_view json;
  std::string_view debug;
};

// Each row must sit at the index equal to its value's number, because row_of reads table[value];
// swapping two rows would give each value the other's names.
constexpr std::array<Names<Flag>, kFlagCount> kFlags = {{
    {Flag::Msi, "msi", "Msi"},
    {Flag::SkipUninstall, "skip_uninstall", "SkipUninstall"},
    {Flag::SkipInstall, "skip_install", "SkipInstall"},
    {Flag::VersionCheck, "version_check", "VersionCheck"},
    {Flag::IgnoreError, "ignore_error", "IgnoreError"},
    {Flag::UserRegistry, "user_registry", "UserRegistry"},
}};

constexpr std::array<Names<ValueType>, kValueTypeCount> kValueTypes = {{
    {ValueType::String, "String", "String"},
    {ValueType::U32, "U32", "U32"},
    {ValueType::U64, "U64", "U64"},
}};

constexpr std::array<Names<PreInstallAction>, kPreInstallActionCount> kPreInstallActions = {{
    {PreInstallAction::Warning, "warning", "Warning"},
    {PreInstallAction::Continue, "continue", "Continue"},
    {PreInstallAction::Error, "error", "Error"},
    {PreInstallAction::Finish, "finish", "Finish"},
}};


// This is a direct index with no search, so the value's number must be below N.
template <class E, std::size_t N>
const Names<E>& row_of(const std::array<Names<E>, N>& table, E value) {
  return table[static_cast<std::size_t>(value)];
}

// Matches the JSON name exactly and with case: "msi" gives Flag::Msi, while the debug spelling
// "Msi" gives nothing.
template <class E, std::size_t N>
std::optional<E> from_name(const std::array<Names<E>, N>& table, std::string_view name) {
  for (const auto& r : table) {
    if (r.json == name) return r.value;
  }
  return std::nullopt;
}

// "`a`, `b`, `c`": the names in table order for the unknown-variant error.
template <class E, std::size_t N>
std::string name_list(const std::array<Names<E>, N>& table) {
  std::string out;
  // For kValueTypes this gives `String`, `U32`, `U64`.
  for (std::size_t i = 0; i < N; ++i) {
    if (i) out += ", ";
    out += '`';
    out += table[i].json;
    out += '`';
  }
  return out;
}

}  // namespace

std::string_view flag_json_name(Flag flag) { return row_of(kFlags, flag).json; }
std::string_view flag_debug_name(Flag flag) { return row_of(kFlags, flag).debug; }
std::optional<Flag> flag_from_json_name(std::string_view name) { return from_name(kFlags, name); }

std::string_view value_type_json_name(ValueType type) { return row_of(kValueTypes, type).json; }
std::string_view value_type_debug_name(ValueType type) { return row_of(kValueTypes, type).debug; }
std::optional<ValueType> value_type_from_json_name(std::string_view name) {
  return from_name(kValueTypes, name);
}

std::string_view pre_install_action_json_name(PreInstallAction action) {
  return row_of(kPreInstallActions, action).json;
}
std::string_view pre_install_action_debug_name(PreInstallAction action) {
  return row_of(kPreInstallActions, action).debug;
}
std::optional<PreInstallAction> pre_install_action_from_json_name(std::string_view name) {
  return from_name(kPreInstallActions, name);
}

bool has_flag(std::span<const Flag> flags, Flag flag) {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// The strongest action wins, in the order Error, Finish, Warning, Continue. Runs with Warning and
// Finish give Finish, and an empty span gives Continue.
PreInstallAction pre_install_verdict(std::span<const PreInstallRun> runs) {
  auto any = [&](PreInstallAction a) {
    return std::any_of(runs.begin(), runs.end(),
                       [a](const PreInstallRun& r) { return r.action == a; });
  };
  if (any(PreInstallAction::Error)) return PreInstallAction::Error;
  if (any(PreInstallAction::Finish)) return PreInstallAction::Finish;
  if (any(PreInstallAction::Warning)) return PreInstallAction::Warning;
  return PreInstallAction::Continue;
}

json::JsonResult<void> serialize_install_config(const InstallConfig& config, json::Sink& sink) {
  return json::write_document(config, sink);
}

json::JsonResult<InstallConfig> visit_install_config(json::Source& source) {
  return json::read_document<InstallConfig>(source);
}

InstallConfig clone_install_config(const InstallConfig& config) { return config; }

json::JsonResult<void> serialize_product(Product product, json::Writer& writer) {
  return json::write_value(writer, product);
}

json::JsonResult<Product> deserialize_product(json::Reader& reader) {
  // Value-initialized so the object is defined before read_value fills it; a read error leaves
  // through TRY.
  Product p{};
  TRY(json::read_value(reader, p));
  return p;
}

json::JsonResult<void> serialize_language(Language language, json::Writer& writer) {
  return json::write_value(writer, language);
}

json::JsonResult<Language> deserialize_language(json::Reader& reader) {
  Language l{};
  TRY(json::read_value(reader, l));
  return l;
}

}  // namespace installer

namespace installer::json {

// Each list comes from the same table as from_name, so the error names exactly the spellings the
// lookup accepts, in table order.
std::string Enum<Flag>::json_name_list() { return name_list(kFlags); }
std::string Enum<ValueType>::json_name_list() { return name_list(kValueTypes); }
std::string Enum<PreInstallAction>::json_name_list() { return name_list(kPreInstallActions); }

}  // namespace installer::json
