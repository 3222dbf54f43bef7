// The release's build-time configuration: one table per kind of change an
// installation makes, each row tagged with a product, and the conversions that
// turn a row into a record of the installation record for the products being
// installed. A row holds functions, not values: they are evaluated with the
// InstallConfig being built, so a value may depend on the installation
// directory, the log file or the language, and may drop its row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "install_config.hpp"
#include "messages.hpp"
#include "product.hpp"

namespace installer {

// The outcome of one item of a list (conditions, folders, arguments).
struct ItemResult {
  enum class Kind : std::uint8_t { Text, Skip, Fail };
  Kind kind = Kind::Skip;
  std::string text;

  static ItemResult of(std::string text) { return {Kind::Text, std::move(text)}; }
  static ItemResult skip() { return {Kind::Skip, {}}; }
  static ItemResult fail() { return {Kind::Fail, {}}; }
};

// A value of a row: nothing drops the row.
using ValueFn = std::optional<std::string> (*)(const InstallConfig& config, ProductColumn product);
// One item of a list.
using ItemFn = ItemResult (*)(const InstallConfig& config, ProductColumn product);
// List functions.
using ItemFnsFn = std::vector<ItemFn> (*)();
using TextsFn = std::vector<std::string_view> (*)();
using FlagsFn = std::vector<Flag> (*)();
using StatusCodesFn = std::vector<std::int32_t> (*)();

struct RegistryValueTemplate {
  std::string_view key;  // empty: the key's default value
  ValueFn value;
  ValueType value_type;
};
using RegistryValuesFn = std::vector<RegistryValueTemplate> (*)();

struct ResourceTemplate {
  ValueFn target_dir;
  TextsFn files;  // names of the resource file table
  ProductColumn product;
  ItemFnsFn conditions;  // a gate: its texts are discarded
};

struct RegistryTemplate {
  ValueFn path;  // below the hive
  RegistryValuesFn values;
  FlagsFn flags;
  ProductColumn product;
  ItemFnsFn conditions;
};

struct DirectoryTemplate {
  ValueFn target;
  ProductColumn product;
  ItemFnsFn folders;  // relative to target
};

// A folder below the installation directory that a product needs.
struct FolderEntry {
  std::string_view folder;  // "/" between folders
  ProductColumn product;
};

struct StartMenuTemplate {
  ValueFn target;     // relative to the installation directory
  ValueFn link_name;  // full path of the shortcut file
  FlagsFn flags;
  ItemFnsFn target_arguments;
  ProductColumn product;
  ItemFnsFn conditions;
};

struct AdditionalInstallerTemplate {
  std::string_view name;
  ValueFn target;  // the installer's file name
  ItemFnsFn install_arguments;
  ItemFnsFn uninstall_arguments;
  ItemFnsFn ini_files;
  FlagsFn flags;
  StatusCodesFn ignorable_status_codes;
  ProductColumn product;
  ItemFnsFn conditions;
};

struct FileTypeAssociationTemplate {
  std::string_view group;      // the verb
  std::string_view mime_type;  // the extension with its dot
  std::string_view file_type;  // the programmatic identifier
  ValueFn description;
  ValueFn text;
  ValueFn executable_path;  // relative to the installation directory
  ProductColumn product;
  FlagsFn flags;
};

struct FirewallTemplate {
  ValueFn port;
  ValueFn name;
  ValueFn description;
  ProductColumn product;
  ValueFn executable;  // relative to the installation directory
};

struct ArchiveTemplate {
  ValueFn target_dir;
  std::string_view name;
  std::uint64_t content_size;
  ProductColumn product;
  TextsFn content;
};

// The warning shown when an additional installer ends with a known status.
struct InstallerStatusMessage {
  ValueFn target;
  ValueFn message;
  std::int32_t status;
  std::uint8_t flag;
};

// How one exit code of a pre-install script becomes a PreInstallRun.
struct PreInstallResultRule {
  std::string_view pattern;  // an exit code in decimal, or "*"
  MessageId message;         // kNoMessage for none
  PreInstallAction action;
  bool use_stdout_value;
};

// A program run before the installation; its frame is the payload's.
struct PreInstallScript {
  std::string_view id;
  std::string_view file_name;
  std::span<const std::uint8_t> data;  // one Zstandard frame
  std::vector<std::string> (*arguments)();
  std::vector<PreInstallResultRule> (*results)();
};

// One text of a licence agreement; no language means any language.
struct EulaText {
  std::string_view text;
  std::optional<Language> language;
};

// One licence agreement that a user can accept.
struct EulaEntry {
  std::string_view key;  // the value of --accept-eula and --print-eula that selects it
  std::vector<EulaText> (*texts)();
  MessageId title;
  MessageId description;
};

// The licence texts of this release: one text for every language.
std::vector<EulaText> eula_texts();

// The tables of this release, in stored order.
extern const std::span<const ResourceTemplate> RESOURCE_TEMPLATES;
extern const std::span<const RegistryTemplate> REGISTRY_TEMPLATES;
extern const std::span<const DirectoryTemplate> DIRECTORY_TEMPLATES;
extern const std::span<const FolderEntry> PRODUCT_FOLDERS;
extern const std::span<const StartMenuTemplate> START_MENU_TEMPLATES;
extern const std::span<const AdditionalInstallerTemplate> ADDITIONAL_INSTALLER_TEMPLATES;
extern const std::span<const FileTypeAssociationTemplate> FILE_TYPE_ASSOCIATION_TEMPLATES;
extern const std::span<const FirewallTemplate> FIREWALL_TEMPLATES;
extern const std::span<const ArchiveTemplate> ARCHIVE_TEMPLATES;
extern const std::span<const InstallerStatusMessage> INSTALLER_STATUS_MESSAGES;
extern const std::span<const EulaEntry> EULA_ENTRIES;

// The pre-install scripts (one in this release), run in this order. The
// program of each is the payload's frame for its id.
std::span<const PreInstallScript> pre_install_scripts();

// The pre-install script's arguments and result rules.
std::vector<std::string> pre_install_arguments();
std::vector<PreInstallResultRule> pre_install_results();

// Evaluates a list of items in order: Text appends, Skip adds nothing, Fail fails the list.
std::optional<std::vector<std::string>> evaluate_items(const InstallConfig& config,
                                                       ProductColumn product,
                                                       const std::vector<ItemFn>& items);

// Row conversions: nothing when the row's product is not selected or one of
// its deciding functions yields nothing or fails.
std::optional<Resource> resource_from_template(const InstallConfig& config,
                                               const ResourceTemplate& row);
std::optional<Registry> registry_from_template(const InstallConfig& config,
                                               const RegistryTemplate& row);
std::optional<RegistryValue> registry_value_from_template(const InstallConfig& config,
                                                          ProductColumn product,
                                                          const RegistryValueTemplate& row);
std::optional<Directory> directory_from_template(const InstallConfig& config,
                                                 const DirectoryTemplate& row);
std::optional<StartMenuEntry> start_menu_entry_from_template(const InstallConfig& config,
                                                             const StartMenuTemplate& row);
std::optional<AdditionalInstaller> additional_installer_from_template(
    const InstallConfig& config, const AdditionalInstallerTemplate& row);
std::optional<FileTypeAssociation> file_type_association_from_template(
    const InstallConfig& config, const FileTypeAssociationTemplate& row);
std::optional<FirewallEntry> firewall_entry_from_template(const InstallConfig& config,
                                                          const FirewallTemplate& row);
std::optional<Archive> archive_from_template(const InstallConfig& config,
                                             const ArchiveTemplate& row);

// The language whose documents (manuals, tutorials) and captions the shortcuts
// use: the language itself when the release carries documents in it, else EN.
Language document_language(Language language);

// The installation directory as text (invalid parts replaced by U+FFFD).
std::string install_dir_text(const InstallConfig& config);

}  // namespace installer
