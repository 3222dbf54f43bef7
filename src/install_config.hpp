// The installation record: `InstallConfig` with its child records and
// enumerations, their JSON forms (the document install_config.json) and their
// debug forms.
//
// Every record is a plain value that owns its texts, paths and lists; copies are
// deep. Each record kind is described once (in install_config.cpp) by its name
// and its fields; reading, writing and the debug form follow from that
// description (json.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/paths.hpp"
#include "json.hpp"
#include "messages.hpp"
#include "product.hpp"

namespace installer {

// ---------------------------------------------------------------------------
// Enumerations

// The modifiers carried by the `flags` lists. A flags list works as a set.
enum class Flag : std::uint8_t {
  Msi = 0,
  SkipUninstall = 1,
  SkipInstall = 2,
  VersionCheck = 3,
  IgnoreError = 4,
  UserRegistry = 5,
};
inline constexpr std::size_t kFlagCount = 6;

// How a registry value is stored.
enum class ValueType : std::uint8_t { String = 0, U32 = 1, U64 = 2 };
inline constexpr std::size_t kValueTypeCount = 3;

// The verdict carried by a pre-install result.
enum class PreInstallAction : std::uint8_t { Warning = 0, Continue = 1, Error = 2, Finish = 3 };
inline constexpr std::size_t kPreInstallActionCount = 4;

// JSON names ("skip_uninstall", "U32", "warning") and debug names ("SkipUninstall").
std::string_view flag_json_name(Flag flag);
std::string_view flag_debug_name(Flag flag);
std::optional<Flag> flag_from_json_name(std::string_view name);
std::string_view value_type_json_name(ValueType type);
std::string_view value_type_debug_name(ValueType type);
std::optional<ValueType> value_type_from_json_name(std::string_view name);
std::string_view pre_install_action_json_name(PreInstallAction action);
std::string_view pre_install_action_debug_name(PreInstallAction action);
std::optional<PreInstallAction> pre_install_action_from_json_name(std::string_view name);

// Whether a flags list holds the flag (the one question the operations ask of it).
bool has_flag(std::span<const Flag> flags, Flag flag);

// ---------------------------------------------------------------------------
// Layout records

// Embedded resource files written into one directory.
struct Resource {
  std::optional<Product> product;  // none: the row applies to every product
  Path target_dir;
  std::vector<std::string> files;

  bool operator==(const Resource&) const = default;
};

// One archive file of the line-framed format and what it unpacks to.
struct Archive {
  std::optional<Product> product;
  Path target_dir;
  std::string name;
  std::uint64_t content_size = 0;
  std::vector<std::string> content;

  bool operator==(const Archive&) const = default;
};

// Folders to create below one base directory.
struct Directory {
  std::optional<Product> product;
  Path target;
  std::vector<Path> folders;

  bool operator==(const Directory&) const = default;
};

// One start-menu shortcut.
struct StartMenuEntry {
  Path target;
  std::vector<std::string> target_arguments;
  Path link_name;
  std::vector<Flag> flags;
  std::optional<Product> product;

  bool operator==(const StartMenuEntry&) const = default;
};

// The value one product setting had when the record was built.
struct UserInput {
  std::string input_id;
  std::string value;
  bool skip = false;

  bool operator==(const UserInput&) const = default;
};

// The result of one pre-install script.
struct PreInstallRun {
  std::string id;
  std::int32_t return_value = 0;
  PreInstallAction action = PreInstallAction::Continue;
  bool use_stdout_value = false;
  std::string stdout;
  // Shown with the result; kept in memory only (never written, none when read).
  std::optional<MessageId> message;

  bool operator==(const PreInstallRun&) const = default;
};

// The verdict of a list of results: error if any is error, else finish if any
// is finish, else warning if any is warning, else continue.
PreInstallAction pre_install_verdict(std::span<const PreInstallRun> runs);

// ---------------------------------------------------------------------------
// Integration records

// One value of a registry key.
struct RegistryValue {
  std::string key;
  std::string value;
  ValueType value_type = ValueType::String;

  bool operator==(const RegistryValue&) const = default;
};

// One registry key to create at install and delete at uninstall.
struct Registry {
  std::optional<Product> product;
  std::string path;
  std::vector<Flag> flags;
  std::vector<RegistryValue> values;
  std::optional<std::string> available_in_feature;
  std::vector<std::string> conditions;  // defaulted: missing reads as empty

  bool operator==(const Registry&) const = default;
};

// One further installer program.
struct AdditionalInstaller {
  std::string name;
  std::string target;
  std::vector<std::string> install_arguments;
  std::vector<std::string> uninstall_arguments;
  std::vector<std::string> ini_files;
  std::vector<Flag> flags;
  std::vector<std::int32_t> ignorable_status_codes;
  std::optional<Product> product;

  bool operator==(const AdditionalInstaller&) const = default;
};

// One inbound firewall rule for a program.
struct FirewallEntry {
  Path executable;
  std::string port;
  std::string name;
  std::string description;
  std::optional<Product> product;

  bool operator==(const FirewallEntry&) const = default;
};

// One file type opened by a program from Explorer.
struct FileTypeAssociation {
  std::optional<Product> product;
  std::string group;
  std::string mime_type;
  std::string file_type;
  std::string description;
  std::string text;
  Path executable_path;
  std::vector<Flag> flags;

  bool operator==(const FileTypeAssociation&) const = default;
};

// ---------------------------------------------------------------------------
// The installation record

struct InstallConfig {
  std::string application_name;
  std::string installer_name;
  Path install_dir;
  Path log_file;
  Language language = Language::EN;
  bool install_redistributable = false;
  std::vector<std::string> files;
  std::vector<Resource> resources;
  std::vector<Archive> archives;
  std::vector<StartMenuEntry> start_menu_entries;
  std::vector<AdditionalInstaller> additional_installers;
  std::vector<Registry> registries;
  std::vector<Directory> directories;
  std::vector<FirewallEntry> firewall_entries;
  std::vector<Product> products;
  std::vector<UserInput> user_inputs;
  std::vector<PreInstallRun> pre_install_runs;
  std::vector<FileTypeAssociation> file_type_associations;
  bool install_explorer_integration = false;
  bool install_start_menu = false;

  bool operator==(const InstallConfig&) const = default;
};

// The file name of the record in the installation directory.
inline constexpr std::string_view kInstallConfigFileName = "install_config.json";

// Writes the record as the document install_config.json (pretty form, no
// byte-order mark, no final line feed) and stops at the first failure; what was
// written before it stays in the sink. Neither opens nor closes the sink.
json::JsonResult<void> serialize_install_config(const InstallConfig& config, json::Sink& sink);
// Reads one document from the source to its end: the record in object or array
// form, with white space before and after it. No partial record on failure.
json::JsonResult<InstallConfig> visit_install_config(json::Source& source);
// A deep copy.
InstallConfig clone_install_config(const InstallConfig& config);

// The JSON forms of products and languages (ids and codes).
json::JsonResult<void> serialize_product(Product product, json::Writer& writer);
json::JsonResult<Product> deserialize_product(json::Reader& reader);
json::JsonResult<void> serialize_language(Language language, json::Writer& writer);
json::JsonResult<Language> deserialize_language(json::Reader& reader);

}  // namespace installer

// The descriptions of the enumerations and record kinds. Reading, writing and
// the debug form of each follow from them: json::write_value, json::read_value,
// json::to_json, json::from_json and json::debug_value work on every record kind.
namespace installer::json {

template <>
struct Enum<Product> {
  static std::string_view json_name(Product p) { return product_json_id(p); }
  static std::optional<Product> from_json_name(std::string_view n) { return product_from_json_id(n); }
  static std::string json_name_list() { return product_json_id_list(); }
  static std::string_view debug_name(Product p) { return product_debug_name(p); }
};

template <>
struct Enum<Language> {
  static std::string_view json_name(Language l) { return language_code(l); }
  static std::optional<Language> from_json_name(std::string_view n) { return language_from_code(n); }
  static std::string json_name_list() { return language_code_list(); }
  static std::string_view debug_name(Language l) { return language_debug_name(l); }
};

template <>
struct Enum<Flag> {
  static std::string_view json_name(Flag f) { return flag_json_name(f); }
  static std::optional<Flag> from_json_name(std::string_view n) { return flag_from_json_name(n); }
  static std::string json_name_list();
  static std::string_view debug_name(Flag f) { return flag_debug_name(f); }
};

template <>
struct Enum<ValueType> {
  static std::string_view json_name(ValueType v) { return value_type_json_name(v); }
  static std::optional<ValueType> from_json_name(std::string_view n) {
    return value_type_from_json_name(n);
  }
  static std::string json_name_list();
  static std::string_view debug_name(ValueType v) { return value_type_debug_name(v); }
};

template <>
struct Enum<PreInstallAction> {
  static std::string_view json_name(PreInstallAction a) { return pre_install_action_json_name(a); }
  static std::optional<PreInstallAction> from_json_name(std::string_view n) {
    return pre_install_action_from_json_name(n);
  }
  static std::string json_name_list();
  static std::string_view debug_name(PreInstallAction a) { return pre_install_action_debug_name(a); }
};

// Record kinds: name and fields in declaration order (the order of the keys
// when written and of the values in the array form).

template <>
struct Record<Resource> {
  static constexpr std::string_view name = "Resource";
  static constexpr auto fields = std::tuple{
      optional_field("product", &Resource::product),
      required_field("target_dir", &Resource::target_dir),
      required_field("files", &Resource::files),
  };
};

template <>
struct Record<Archive> {
  static constexpr std::string_view name = "Archive";
  static constexpr auto fields = std::tuple{
      optional_field("product", &Archive::product),
      required_field("target_dir", &Archive::target_dir),
      required_field("name", &Archive::name),
      required_field("content_size", &Archive::content_size),
      required_field("content", &Archive::content),
  };
};

template <>
struct Record<Directory> {
  static constexpr std::string_view name = "Directory";
  static constexpr auto fields = std::tuple{
      optional_field("product", &Directory::product),
      required_field("target", &Directory::target),
      required_field("folders", &Directory::folders),
  };
};

template <>
struct Record<StartMenuEntry> {
  static constexpr std::string_view name = "StartMenuEntry";
  static constexpr auto fields = std::tuple{
      required_field("target", &StartMenuEntry::target),
      required_field("target_arguments", &StartMenuEntry::target_arguments),
      required_field("link_name", &StartMenuEntry::link_name),
      required_field("flags", &StartMenuEntry::flags),
      optional_field("product", &StartMenuEntry::product),
  };
};

template <>
struct Record<UserInput> {
  static constexpr std::string_view name = "UserInput";
  static constexpr auto fields = std::tuple{
      required_field("input_id", &UserInput::input_id),
      required_field("value", &UserInput::value),
      required_field("skip", &UserInput::skip),
  };
};

template <>
struct Record<PreInstallRun> {
  static constexpr std::string_view name = "PreInstallRun";
  static constexpr auto fields = std::tuple{
      required_field("id", &PreInstallRun::id),
      required_field("return_value", &PreInstallRun::return_value),
      required_field("action", &PreInstallRun::action),
      required_field("use_stdout_value", &PreInstallRun::use_stdout_value),
      required_field("stdout", &PreInstallRun::stdout),
      transient_field("message", &PreInstallRun::message),
  };
};

template <>
struct Record<RegistryValue> {
  static constexpr std::string_view name = "RegistryValue";
  static constexpr auto fields = std::tuple{
      required_field("key", &RegistryValue::key),
      required_field("value", &RegistryValue::value),
      required_field("value_type", &RegistryValue::value_type),
  };
};

template <>
struct Record<Registry> {
  static constexpr std::string_view name = "Registry";
  static constexpr auto fields = std::tuple{
      optional_field("product", &Registry::product),
      required_field("path", &Registry::path),
      required_field("flags", &Registry::flags),
      required_field("values", &Registry::values),
      optional_field("available_in_feature", &Registry::available_in_feature),
      defaulted_field("conditions", &Registry::conditions),
  };
};

template <>
struct Record<AdditionalInstaller> {
  static constexpr std::string_view name = "AdditionalInstaller";
  static constexpr auto fields = std::tuple{
      required_field("name", &AdditionalInstaller::name),
      required_field("target", &AdditionalInstaller::target),
      required_field("install_arguments", &AdditionalInstaller::install_arguments),
      required_field("uninstall_arguments", &AdditionalInstaller::uninstall_arguments),
      required_field("ini_files", &AdditionalInstaller::ini_files),
      required_field("flags", &AdditionalInstaller::flags),
      required_field("ignorable_status_codes", &AdditionalInstaller::ignorable_status_codes),
      optional_field("product", &AdditionalInstaller::product),
  };
};

template <>
struct Record<FirewallEntry> {
  static constexpr std::string_view name = "FirewallEntry";
  static constexpr auto fields = std::tuple{
      required_field("executable", &FirewallEntry::executable),
      required_field("port", &FirewallEntry::port),
      required_field("name", &FirewallEntry::name),
      required_field("description", &FirewallEntry::description),
      optional_field("product", &FirewallEntry::product),
  };
};

template <>
struct Record<FileTypeAssociation> {
  static constexpr std::string_view name = "FileTypeAssociation";
  static constexpr auto fields = std::tuple{
      optional_field("product", &FileTypeAssociation::product),
      required_field("group", &FileTypeAssociation::group),
      required_field("mime_type", &FileTypeAssociation::mime_type),
      required_field("file_type", &FileTypeAssociation::file_type),
      required_field("description", &FileTypeAssociation::description),
      required_field("text", &FileTypeAssociation::text),
      required_field("executable_path", &FileTypeAssociation::executable_path),
      required_field("flags", &FileTypeAssociation::flags),
  };
};

template <>
struct Record<InstallConfig> {
  static constexpr std::string_view name = "InstallConfig";
  static constexpr auto fields = std::tuple{
      required_field("application_name", &InstallConfig::application_name),
      required_field("installer_name", &InstallConfig::installer_name),
      required_field("install_dir", &InstallConfig::install_dir),
      required_field("log_file", &InstallConfig::log_file),
      required_field("language", &InstallConfig::language),
      required_field("install_redistributable", &InstallConfig::install_redistributable),
      required_field("files", &InstallConfig::files),
      required_field("resources", &InstallConfig::resources),
      required_field("archives", &InstallConfig::archives),
      required_field("start_menu_entries", &InstallConfig::start_menu_entries),
      required_field("additional_installers", &InstallConfig::additional_installers),
      required_field("registries", &InstallConfig::registries),
      required_field("directories", &InstallConfig::directories),
      required_field("firewall_entries", &InstallConfig::firewall_entries),
      required_field("products", &InstallConfig::products),
      required_field("user_inputs", &InstallConfig::user_inputs),
      required_field("pre_install_runs", &InstallConfig::pre_install_runs),
      required_field("file_type_associations", &InstallConfig::file_type_associations),
      required_field("install_explorer_integration", &InstallConfig::install_explorer_integration),
      required_field("install_start_menu", &InstallConfig::install_start_menu),
  };
};

}  // namespace installer::json
