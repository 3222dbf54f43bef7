/*
 * Holds the installer's tables of rows for files to copy, registry keys, folders to create,
 * start-menu links, extra installers to run, file-type associations, status messages and licence
 * entries, and turns each row into a record for the current InstallConfig. Each row gives its
 * parts as function pointers called with the config and the row's product column: value functions
 * return nothing when a part cannot be worked out, and list functions (list_of over a constant
 * array, or none) give fixed lists. The *_from_template functions first skip rows that
 * product_selected rejects, then call those functions, and drop the row if a required part yields
 * nothing or an item list fails. The tables are exposed as spans over static arrays; the
 * pre-install script list is built once, on its first call.
 */
#include "config.hpp"

#include <array>
#include <iterator>
#include <type_traits>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "defaults.hpp"
#include "payload_tables.hpp"
#include "platform/system.hpp"
#include "windows_error.hpp"

namespace installer {

namespace {

// Log target for the one error this file reports itself, a start-menu folder that cannot be found
// or turned into text.
constexpr std::string_view kTarget = "installer::config";
// Column used by rows that are not tied to a single product; record_product gives such a row a
// product only if the value lies below kProductCount.
constexpr ProductColumn kAll = kAllProductsValue;
// A product column is the integer value of a Product enumerator, so record_product can turn it
// back into a Product through product_from_value.
constexpr ProductColumn kPellora = static_cast<ProductColumn>(Product::Pellora);
constexpr ProductColumn kExplorerIntegration =
    static_cast<ProductColumn>(Product::ZUZododazeZerararidez);
// ERROR_NO_UNICODE_TRANSLATION: a folder name that is not valid Unicode.
constexpr std::uint32_t kNoUnicodeTranslation = 1113;

// ---------------------------------------------------------------------------
// Building blocks of the rows.

// A string literal usable as a template argument, so that each fixed text gets
// a function of its own.
template <std::size_t N>
struct Fixed {
  // The literal's characters including its terminating null, so N is one more than the number of
  // visible characters.
  char chars[N]{};
  // Copying into a member array makes the literal a structural value that can be a template
  // argument. The implicit conversion lets tables write text<"0"> or item<"--install"> directly.
  constexpr Fixed(const char (&s)[N]) {  // NOLINT(google-explicit-constructor)
    for (std::size_t i = 0; i < N; ++i) chars[i] = s[i];
  }
  // Drops the terminating null: for "0", N is 2 and the view has length 1.
  constexpr std::string_view view() const { return {chars, N - 1}; }
};

// Value function that returns its fixed text; it never yields nothing, so a row part built on it
// can never drop the row.
template <Fixed S>
std::optional<std::string> text(const InstallConfig&, ProductColumn) {
  return std::string(S.view());
}

// Item form of a fixed text, used for fixed command-line switches. Each distinct literal
// instantiates its own function, so its address can be stored in a constexpr table.
template <Fixed S>
ItemResult item(const InstallConfig&, ProductColumn) {
  return ItemResult::of(std::string(S.view()));
}

// The list function of a constant array.
template <const auto& Array>
std::vector<std::remove_cvref_t<decltype(Array[0])>> list_of() {
  // Copies the whole array into a fresh vector on each call. The element type drops const and
  // references, so an array of const ItemFn gives std::vector<ItemFn>.
  return {std::begin(Array), std::end(Array)};
}

template <class T>
std::vector<T> none() {
  // Empty list of any element type. Used as a condition list it means no test at all:
  // evaluate_items turns an empty list into success with no texts.
  return {};
}

template <MessageId Id>
std::optional<std::string> catalogue(const InstallConfig& config, ProductColumn) {
  // Looks up message Id in the config's language; the row's product column is ignored. Always
  // yields a value, so it cannot drop a row.
  return std::string(message_text(Id, config.language));
}

std::optional<Product> record_product(ProductColumn product) {
  // Columns at or past kProductCount have no Product. Records built from such rows get an empty
  // product, and the product-bound value functions below yield nothing for them.
  if (product >= kProductCount) return std::nullopt;
  return product_from_value(static_cast<std::uint32_t>(product));
}

// Only major and minor: with 3 and 2 this gives "3.2". The same string goes into the product
// registry key, the presets folder and the link names.
std::string release_version() { return fmt::format("{}.{}", kMajorVersion, kMinorVersion); }

// Reads the clock anew on every call, so each log name built with it carries the time of its own
// evaluation.
std::string time_stamp_now() { return file_time_stamp(platform::system_time_utc()); }

// ---------------------------------------------------------------------------
// Value functions with more than a fixed text.

std::optional<std::string> install_dir_value(const InstallConfig& config, ProductColumn) {
  // Target directory of most resource rows and the InstallationPath registry value; it always
  // yields text.
  return install_dir_text(config);
}

std::optional<std::string> program_data_value(const InstallConfig&, ProductColumn) {
  // Always yields text, so the directory row built on it fails only if its folder list fails.
  return path_text_lossy(program_data_dir());
}

// Absolute form of the folder that presets_folder names relative to program data: {program
// data}/{maker}/{name}/{major.minor}/Presets. The two must stay in step, so the preset files land
// in the folder that the directory row creates.
std::optional<std::string> presets_dir(const InstallConfig&, ProductColumn) {
  return fmt::format("{}/{}/{}/{}/Presets", path_text_lossy(program_data_dir()), kMakerName,
                     kProductDisplayName, release_version());
}

// Relative path; kDirectoryTemplates pairs it with program_data_value as the target.
ItemResult presets_folder(const InstallConfig&, ProductColumn) {
  return ItemResult::of(
      fmt::format("{}/{}/{}/Presets", kMakerName, kProductDisplayName, release_version()));
}

std::optional<std::string> product_executable_name(const InstallConfig&, ProductColumn product) {
  // Yields nothing for a column without a Product, which drops the whole file-type row; the rows
  // that use it all sit on a single product's column.
  auto p = record_product(product);
  if (!p) return std::nullopt;
  return std::string(product_exe_base_name(*p)) + ".exe";
}

// One key per product under SOFTWARE\{maker}, e.g. SOFTWARE\{maker}\{display name}\3.2. Yields
// nothing for a column without a Product, which drops the registry row.
std::optional<std::string> registry_path_for_product(const InstallConfig&, ProductColumn product) {
  auto p = record_product(product);
  if (!p) return std::nullopt;
  return fmt::format("SOFTWARE\\{}\\{}\\{}", kMakerName, product_display_name(*p),
                     release_version());
}

// Appends a fixed suffix to the product key: "\\SnapshotState" gives SOFTWARE\{maker}\{display
// name}\3.2\SnapshotState. Yields nothing whenever the product key does.
template <Fixed Suffix>
std::optional<std::string> product_subkey(const InstallConfig& config, ProductColumn product) {
  auto path = registry_path_for_product(config, product);
  if (!path) return std::nullopt;
  return *path + std::string(Suffix.view());
}

std::optional<std::string> language_code_value(const InstallConfig& config, ProductColumn) {
  // Writes the code of the config's language, not the document language, so languages without
  // documents are still recorded as chosen.
  return language_code_string(config.language);
}

std::optional<std::string> shell_extension_library(const InstallConfig& config, ProductColumn) {
  // Full path of the in-process server library that three class ids share, joined to the install
  // directory with a backslash.
  return install_dir_text(config) + "\\qdshellext.dll";
}

std::optional<std::string> filter_library(const InstallConfig& config, ProductColumn) {
  // Server library that both the filter class and the GzStream class register.
  return install_dir_text(config) + "\\qdifilter.dll";
}

// The document targets of the shortcuts, in the language the release has documents in.
std::optional<std::string> reference_manual_target(const InstallConfig& config, ProductColumn) {
  // The language comes from document_language, so a language without documents falls back: PL maps
  // to EN and the link targets the reference manual with suffix _en, which kDocuments installs.
  return fmt::format("pellora_ReferenceManual_{}.pdf",
                     language_code(document_language(config.language)));
}

std::optional<std::string> tutorials_target(const InstallConfig& config, ProductColumn) {
  // A path relative to the install directory; start_menu_entry_from_template joins it with
  // config.install_dir through join_name.
  return fmt::format("Tutorials/pellora_tutorials_{}.pdf",
                     language_code(document_language(config.language)));
}

// {common programs}/{maker}/Pellora {major}.{minor}{suffix}.lnk; nothing (logged)
// when the start-menu folder cannot be found.
std::optional<std::string> start_menu_link_path(std::string_view suffix) {
  // Two ways to fail, a failed lookup or a folder path without a text form; both end in the same
  // log line and in nothing, which drops the start-menu row.
  auto folder = platform::known_folder(platform::KnownFolder::CommonPrograms);
  std::int32_t failure = 0;
  if (folder) {
    auto folder_text = path_text(*folder);
    if (folder_text) {
      // With suffix "" and version 3.2 this is {folder}/{maker}/{name} 3.2.lnk; document links put
      // a space and their caption before .lnk.
      return fmt::format("{}/{}/{} {}{}.lnk", *folder_text, kMakerName, kProductDisplayName,
                         release_version(), suffix);
    }
    // A folder that was found but cannot be turned into text is reported through
    // hresult_from_win32 of kNoUnicodeTranslation.
    failure = hresult_from_win32(kNoUnicodeTranslation);
  } else {
    // The lookup's own error code is logged unchanged.
    failure = folder.error();
  }
  LOG_ERROR(kTarget, "Error while determining start menu directory: {}",
            windows_error_text(failure));
  return std::nullopt;
}

std::optional<std::string> application_link(const InstallConfig&, ProductColumn) {
  // Empty suffix: the application's link carries only the product name and version.
  return start_menu_link_path("");
}

template <MessageId Caption>
std::optional<std::string> document_link(const InstallConfig& config, ProductColumn) {
  // The caption is looked up in the document language, not the config language, so it matches the
  // language of the document the link opens; with config TR the caption is taken in EN.
  return start_menu_link_path(
      " " + std::string(message_text(Caption, document_language(config.language))));
}

ItemResult install_path_argument(const InstallConfig& config, ProductColumn) {
  // One single item, "--path=" directly followed by the install directory, not a switch and a
  // separate value.
  return ItemResult::of("--path=" + install_dir_text(config));
}

// {log directory}/installer-cleanup.{package id}{timestamp}.log
ItemResult cleanup_log_argument(const InstallConfig& config, ProductColumn) {
  // The log lands next to the installer's own log file. Its time stamp is read when the item is
  // evaluated, so it differs from the stamp in the pre-install log name.
  return ItemResult::of(fmt::format("{}/installer-cleanup.{}{}.log",
                                    path_text_lossy(config.log_file.parent_path()), package_id(),
                                    time_stamp_now()));
}

// ---------------------------------------------------------------------------
// RESOURCE_TEMPLATES

constexpr std::string_view kDocuments[] = {
    "pellora_ReferenceManual_de.pdf",
    "pellora_ReferenceManual_en.pdf",
    "pellora_ReferenceManual_es.pdf",
    "pellora_ReferenceManual_fr.pdf",
    "pellora_ReferenceManual_it.pdf",
    "pellora_ReferenceManual_ja.pdf",
    "pellora_ReferenceManual_ko.pdf",
    "pellora_ReferenceManual_ru.pdf",
    "pellora_ReferenceManual_zh.pdf",
    "pellora_SystemRequirements_de.pdf",
    "pellora_SystemRequirements_en.pdf",
    "pellora_SystemRequirements_es.pdf",
    "pellora_SystemRequirements_fr.pdf",
    "pellora_SystemRequirements_it.pdf",
    "pellora_SystemRequirements_ja.pdf",
    "pellora_SystemRequirements_ko.pdf",
    "pellora_SystemRequirements_ru.pdf",
    "pellora_SystemRequirements_zh.pdf",
    "Tutorials\\pellora_tutorials_de.pdf",
    "Tutorials\\pellora_tutorials_en.pdf",
    "Tutorials\\pellora_tutorials_es.pdf",
    "Tutorials\\pellora_tutorials_fr.pdf",
    "Tutorials\\pellora_tutorials_it.pdf",
    "Tutorials\\pellora_tutorials_ja.pdf",
    "Tutorials\\pellora_tutorials_ko.pdf",
    "Tutorials\\pellora_tutorials_ru.pdf",
    "Tutorials\\pellora_tutorials_zh.pdf",
    "Tutorials\\en\\pellora_Tutorial_FirstSteps_en.pdf",
    "Tutorials\\en\\pellora_Tutorial_LoadingData_en.pdf",
    "Tutorials\\en\\pellora_Tutorial_RenderingAVolumeObject_en.pdf",
    "Tutorials\\en\\pellora_Tutorial_ReportingViaExcel_en.pdf",
    "Tutorials\\en\\ReportingViaExcel_ListOfPlaceholders_en.xlsx",
};
// Each list is copied as it stands into Resource::files; names are relative to the row's target
// directory, and subfolders are written with backslashes.
constexpr std::string_view kIcon[] = {"Qdlogo.ico"};
// Installed under presets_dir, so Classification and Preferences become subfolders of the
// versioned Presets folder.
constexpr std::string_view kPresets[] = {
    "Classification\\Electronics 1.preset",
    "Classification\\Electronics 2.preset",
    "Preferences\\CM_Black.preset",
    "Preferences\\CM_White.preset",
};
// Same file name as the target of the second additional-installer row, so the file copied here is
// the one that row runs.
constexpr std::string_view kDesktopRuntime[] = {"windowsdesktop-runtime-8.0.15-win-x64.exe"};
// Also the target of the third additional-installer row and of the pre-install script.
constexpr std::string_view kCleanupTool[] = {"installer_cleanup.exe"};
constexpr std::string_view kNotices[] = {
    "Installer-3rd-party-dependencies.txt",
    "installer-cleanup-exe-3rd-party-dependencies.txt",
};

// Six rows, all on the all-products column and without conditions. Their target functions always
// yield text, so resource_from_template drops one only when product_selected rejects it.
constexpr ResourceTemplate kResourceTemplates[] = {
    {.target_dir = &install_dir_value, .files = &list_of<kDocuments>, .product = kAll,
     .conditions = &none<ItemFn>},
    {.target_dir = &install_dir_value, .files = &list_of<kIcon>, .product = kAll,
     .conditions = &none<ItemFn>},
    {.target_dir = &presets_dir, .files = &list_of<kPresets>, .product = kAll,
     .conditions = &none<ItemFn>},
    {.target_dir = &install_dir_value, .files = &list_of<kDesktopRuntime>, .product = kAll,
     .conditions = &none<ItemFn>},
    {.target_dir = &install_dir_value, .files = &list_of<kCleanupTool>, .product = kAll,
     .conditions = &none<ItemFn>},
    {.target_dir = &install_dir_value, .files = &list_of<kNotices>, .product = kAll,
     .conditions = &none<ItemFn>},
};

// ---------------------------------------------------------------------------
// REGISTRY_TEMPLATES

constexpr Flag kSkipUninstall[] = {Flag::SkipUninstall};
// Every shell-extension row: written only as the family's version record allows,
// under both hives.
constexpr Flag kShellFlags[] = {Flag::VersionCheck, Flag::UserRegistry};

// Every registry value in these tables is written as a string.
constexpr auto kStr = ValueType::String;

// Registry value whose text is the install directory, written under the product key.
constexpr RegistryValueTemplate kInstallationPath[] = {{"InstallationPath", &install_dir_value, kStr}};
constexpr RegistryValueTemplate kLocale[] = {{"NAME", &language_code_value, kStr}};
// An empty value name is the key's default value in the Windows registry; SnapshotState starts
// with "0".
constexpr RegistryValueTemplate kSnapshotState[] = {{"", &text<"0">, kStr}};

// Default value and AppID of a class key; each of these arrays lists the values of one key, and a
// row is dropped unless all of them yield text.
constexpr RegistryValueTemplate kPreviewHandlerClass[] = {
    {"", &text<"QDLPreviewHandler Class">, kStr},
    {"AppID", &text<"{6d2b5079-2f0b-48dd-ab7f-97cec514d30b}">, kStr},
};
// Shared by three class keys' InprocServer32 subkeys: all point to the same library with
// ThreadingModel Apartment.
constexpr RegistryValueTemplate kShellExtensionServer[] = {
    {"", &shell_extension_library, kStr},
    {"ThreadingModel", &text<"Apartment">, kStr},
};
constexpr RegistryValueTemplate kFilterClass[] = {
    {"", &text<"Zarvex’s QD Project Filter">, kStr},
    {"AppID", &text<"{A43ED37A-2F74-4e37-95B0-DFDE2FA498FD}">, kStr},
};
// Shared by the InprocServer32 subkeys of the filter and GzStream classes, with ThreadingModel
// both.
constexpr RegistryValueTemplate kFilterServer[] = {
    {"", &filter_library, kStr},
    {"ThreadingModel", &text<"both">, kStr},
};
constexpr RegistryValueTemplate kThumbnailClass[] = {{"", &text<"QDLThumbnail Class">, kStr}};
constexpr RegistryValueTemplate kContextThumbnailClass[] = {
    {"", &text<"QDLContextThumbnail Class">, kStr}};
constexpr RegistryValueTemplate kGzStreamClass[] = {
    {"", &text<"Zarvex’s QD Project GzStream">, kStr},
    {"AppID", &text<"{A43ED37A-2F74-4e37-95B0-DFDE2FA498FD}">, kStr},
};
constexpr RegistryValueTemplate kPersistentHandlerClass[] = {
    {"", &text<"QDL file Persistent Handler">, kStr}};
constexpr RegistryValueTemplate kPersistentHandlerFilter[] = {
    {"", &text<"{49305BED-7EDE-40fc-853F-7A7482A96652}">, kStr}};
constexpr RegistryValueTemplate kFilterAppId[] = {
    {"AppID", &text<"{A43ED37A-2F74-4e37-95B0-DFDE2FA498FD}">, kStr}};
// Here the value name is a class id and the value its display text.
constexpr RegistryValueTemplate kPreviewHandlers[] = {
    {"{EE770D82-3C4A-4F4A-AF88-3D58A7552654}", &text<"Zarvex’s QD-Project Preview Handler">, kStr}};
// Two class ids, each with the same text.
constexpr RegistryValueTemplate kApprovedExtensions[] = {
    {"{1E1DDE4E-520A-41AD-AED6-4F87DF9F3E28}", &text<"QDL">, kStr},
    {"{AD1B6F94-E0DF-4DC5-A921-9E7A4DE10EEA}", &text<"QDL">, kStr},
};

// The handler keys of a file class.
constexpr RegistryValueTemplate kPersistentHandler[] = {
    {"", &text<"{CF174809-E702-44d5-B478-D370AE4BADE8}">, kStr}};
// Written under two different ShellEx subkeys of every file class.
constexpr RegistryValueTemplate kThumbnailHandler[] = {
    {"", &text<"{1E1DDE4E-520A-41AD-AED6-4F87DF9F3E28}">, kStr}};
constexpr RegistryValueTemplate kPreviewHandler[] = {
    {"", &text<"{EE770D82-3C4A-4F4A-AF88-3D58A7552654}">, kStr}};
constexpr RegistryValueTemplate kContextThumbnailHandler[] = {
    {"", &text<"{AD1B6F94-E0DF-4DC5-A921-9E7A4DE10EEA}">, kStr}};

// A macro rather than a function, so each path literal can become the argument of text<>. Adjacent
// literals given as the path argument merge into one literal before they reach the template.
#define INSTALLER_SHELL_ROW(PATH, VALUES)                                                     \
  {                                                                                           \
    .path = &text<PATH>, .values = VALUES, .flags = &list_of<kShellFlags>, .product = kAll,   \
    .conditions = &none<ItemFn>                                                               \
  }

// The seven rows of one file class and its extension.
#define INSTALLER_FILE_CLASS_ROWS(CLASS, EXT)                                                      \
  INSTALLER_SHELL_ROW("SOFTWARE\\Classes\\" CLASS "\\PersistentHandler",                          \
                      &list_of<kPersistentHandler>),                                              \
  INSTALLER_SHELL_ROW("SOFTWARE\\Classes\\" CLASS                                                 \
                      "\\ShellEx\\{00021500-0000-0000-C000-000000000046}",                        \
                      &list_of<kThumbnailHandler>),                                               \
  INSTALLER_SHELL_ROW("SOFTWARE\\Classes\\" CLASS                                                 \
                      "\\ShellEx\\{8895b1c6-b41f-4c1c-a562-0d564250836f}",                        \
                      &list_of<kPreviewHandler>),                                                 \
  INSTALLER_SHELL_ROW("SOFTWARE\\Classes\\" CLASS                                                 \
                      "\\ShellEx\\{BB2E617C-0920-11d1-9A0B-00C04FC2D6C1}",                        \
                      &list_of<kThumbnailHandler>),                                               \
  INSTALLER_SHELL_ROW("SOFTWARE\\Classes\\" CLASS                                                 \
                      "\\ShellEx\\ContextMenuHandlers\\QDLContextThumbnail",                      \
                      &list_of<kContextThumbnailHandler>),                                        \
  INSTALLER_SHELL_ROW("SOFTWARE\\Classes\\" EXT "\\" CLASS "\\ShellNew",                          \
                      &none<RegistryValueTemplate>),                                              \
  INSTALLER_SHELL_ROW("SOFTWARE\\Classes\\" EXT "\\PersistentHandler", &list_of<kPersistentHandler>)

// Three product rows, sixteen shell rows and nine file classes of seven rows each.
// INSTALLER_FILE_CLASS_ROWS("qdl_file", ".qdl") begins with the path
// SOFTWARE\Classes\qdl_file\PersistentHandler and ends with
// SOFTWARE\Classes\.qdl\PersistentHandler.
constexpr RegistryTemplate kRegistryTemplates[] = {
    // The product's own key and its two state keys.
    {.path = &registry_path_for_product, .values = &list_of<kInstallationPath>,
     .flags = &none<Flag>, .product = kPellora, .conditions = &none<ItemFn>},
    {.path = &product_subkey<"\\LocaleFromInstallation">, .values = &list_of<kLocale>,
     .flags = &list_of<kSkipUninstall>, .product = kPellora, .conditions = &none<ItemFn>},
    {.path = &product_subkey<"\\SnapshotState">, .values = &list_of<kSnapshotState>,
     .flags = &list_of<kSkipUninstall>, .product = kPellora, .conditions = &none<ItemFn>},
    // COM classes, application ids and shell lists.
    INSTALLER_SHELL_ROW("SOFTWARE\\Classes\\CLSID\\{EE770D82-3C4A-4F4A-AF88-3D58A7552654}",
                        &list_of<kPreviewHandlerClass>),
    INSTALLER_SHELL_ROW(
        "SOFTWARE\\Classes\\CLSID\\{EE770D82-3C4A-4F4A-AF88-3D58A7552654}\\InprocServer32",
        &list_of<kShellExtensionServer>),
    INSTALLER_SHELL_ROW("SOFTWARE\\Classes\\CLSID\\{49305BED-7EDE-40fc-853F-7A7482A96652}",
                        &list_of<kFilterClass>),
    INSTALLER_SHELL_ROW(
        "SOFTWARE\\Classes\\CLSID\\{49305BED-7EDE-40fc-853F-7A7482A96652}\\InprocServer32",
        &list_of<kFilterServer>),
    INSTALLER_SHELL_ROW("SOFTWARE\\Classes\\CLSID\\{1E1DDE4E-520A-41AD-AED6-4F87DF9F3E28}",
                        &list_of<kThumbnailClass>),
    INSTALLER_SHELL_ROW(
        "SOFTWARE\\Classes\\CLSID\\{1E1DDE4E-520A-41AD-AED6-4F87DF9F3E28}\\InprocServer32",
        &list_of<kShellExtensionServer>),
    INSTALLER_SHELL_ROW("SOFTWARE\\Classes\\CLSID\\{AD1B6F94-E0DF-4DC5-A921-9E7A4DE10EEA}",
                        &list_of<kContextThumbnailClass>),
    INSTALLER_SHELL_ROW(
        "SOFTWARE\\Classes\\CLSID\\{AD1B6F94-E0DF-4DC5-A921-9E7A4DE10EEA}\\InprocServer32",
        &list_of<kShellExtensionServer>),
    INSTALLER_SHELL_ROW("SOFTWARE\\Classes\\CLSID\\{E4B38EEF-CE48-45cf-8F52-3ED451FE72F0}",
                        &list_of<kGzStreamClass>),
    INSTALLER_SHELL_ROW(
        "SOFTWARE\\Classes\\CLSID\\{E4B38EEF-CE48-45cf-8F52-3ED451FE72F0}\\InprocServer32",
        &list_of<kFilterServer>),
    INSTALLER_SHELL_ROW("SOFTWARE\\Classes\\CLSID\\{CF174809-E702-44d5-B478-D370AE4BADE8}",
                        &list_of<kPersistentHandlerClass>),
    INSTALLER_SHELL_ROW("SOFTWARE\\Classes\\CLSID\\{CF174809-E702-44d5-B478-D370AE4BADE8}"
                        "\\PersistentAddinsRegistered\\{89BCB740-6119-101A-BCB7-00DD010655AF}",
                        &list_of<kPersistentHandlerFilter>),
    INSTALLER_SHELL_ROW("SOFTWARE\\Classes\\AppID\\{A43ED37A-2F74-4e37-95B0-DFDE2FA498FD}",
                        &none<RegistryValueTemplate>),
    INSTALLER_SHELL_ROW("SOFTWARE\\Classes\\AppID\\qdifilter.dll", &list_of<kFilterAppId>),
    INSTALLER_SHELL_ROW("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PreviewHandlers",
                        &list_of<kPreviewHandlers>),
    INSTALLER_SHELL_ROW(
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved",
        &list_of<kApprovedExtensions>),
    // The handler keys of the nine file classes.
    INSTALLER_FILE_CLASS_ROWS("qdl_file", ".qdl"),
    INSTALLER_FILE_CLASS_ROWS("mqdl_file", ".mqdl"),
    INSTALLER_FILE_CLASS_ROWS("qdarchive_file", ".qdarchive"),
    INSTALLER_FILE_CLASS_ROWS("xqdb_file", ".xqdb"),
    INSTALLER_FILE_CLASS_ROWS("xqdc_file", ".xqdc"),
    INSTALLER_FILE_CLASS_ROWS("xqde_file", ".xqde"),
    INSTALLER_FILE_CLASS_ROWS("xqdj_file", ".xqdj"),
    INSTALLER_FILE_CLASS_ROWS("xqdr_file", ".xqdr"),
    INSTALLER_FILE_CLASS_ROWS("xqdt_file", ".xqdt"),
};

#undef INSTALLER_FILE_CLASS_ROWS
#undef INSTALLER_SHELL_ROW

// 3 + 16 + 9 × 7 = 82; adding or removing a row or a file class without updating this count stops
// the build.
static_assert(std::size(kRegistryTemplates) == 82);

// ---------------------------------------------------------------------------
// DIRECTORY_TEMPLATES and PRODUCT_FOLDERS

constexpr ItemFn kPresetsFolders[] = {&presets_folder};

// One row: target program data, with presets_folder as its only folder, so the folder made is the
// one that presets_dir copies the preset files into.
constexpr DirectoryTemplate kDirectoryTemplates[] = {
    {&program_data_value, kAll, &list_of<kPresetsFolders>},
};

// Pairs of a folder name and the column it belongs to, in no grouped order; a name that both
// columns need, such as "styles", is listed once for each.
constexpr FolderEntry kProductFolders[] = {
    {"styles", kPellora},
    {"imageformats", kExplorerIntegration},
    {"ppocr-data/models/rec", kPellora},
    {"translations", kExplorerIntegration},
    {"ppocr-data/dict", kPellora},
    {"Reporting", kPellora},
    {"ppocr", kPellora},
    {"ppocr-data", kPellora},
    {"dict", kPellora},
    {"iconengines", kPellora},
    {"ppocr-data/models", kPellora},
    {"ZadizezuVizerovUrere", kPellora},
    {"translations/qtwebengine_locales", kPellora},
    {"iconengines", kExplorerIntegration},
    {"resources", kExplorerIntegration},
    {"translations/qtwebengine_locales", kExplorerIntegration},
    {"platforms", kExplorerIntegration},
    {"styles", kExplorerIntegration},
    {"ZadizezuVizerovUrere/Analysis", kPellora},
    {"resources", kPellora},
    {"translations", kPellora},
    {"ppocr-data/models/det", kPellora},
    {"imageformats", kPellora},
    {"platforms", kPellora},
};

// Counts pairs, not distinct names: 24 entries, several names repeated across the two columns.
static_assert(std::size(kProductFolders) == 24);

// ---------------------------------------------------------------------------
// START_MENU_TEMPLATES

constexpr StartMenuTemplate kStartMenuTemplates[] = {
    {.target = &text<"pellora.exe">, .link_name = &application_link, .flags = &none<Flag>,
     .target_arguments = &none<ItemFn>, .product = kAll, .conditions = &none<ItemFn>},
    {.target = &reference_manual_target, .link_name = &document_link<18>, .flags = &none<Flag>,
     .target_arguments = &none<ItemFn>, .product = kAll, .conditions = &none<ItemFn>},
    {.target = &tutorials_target, .link_name = &document_link<25>, .flags = &none<Flag>,
     .target_arguments = &none<ItemFn>, .product = kAll, .conditions = &none<ItemFn>},
};

// ---------------------------------------------------------------------------
// ADDITIONAL_INSTALLER_TEMPLATES

constexpr ItemFn kReportingInstall[] = {&item<"--install">, &install_path_argument};
// Uninstall passes only --deinstall, without the path argument.
constexpr ItemFn kReportingUninstall[] = {&item<"--deinstall">};
// Exit statuses 1 to 4 of the reporting installer, the same four statuses that
// kInstallerStatusMessages gives messages for.
constexpr std::int32_t kReportingIgnorable[] = {1, 2, 3, 4};
// Three separate switches for the runtime installer: install, quiet, no restart.
constexpr ItemFn kRuntimeInstall[] = {&item<"/install">, &item<"/quiet">, &item<"/norestart">};
// The runtime row combines both flags: it is skipped on uninstall and flagged to ignore errors.
constexpr Flag kSkipUninstallIgnoreError[] = {Flag::SkipUninstall, Flag::IgnoreError};
// Evaluates to three arguments: --log-file, the cleanup log path from cleanup_log_argument, and
// fix.
constexpr ItemFn kCleanupInstall[] = {&item<"--log-file">, &cleanup_log_argument, &item<"fix">};

// Each target stays a bare file name in the record; unlike start-menu and file-type targets,
// additional_installer_from_template does not join it with the install directory.
constexpr AdditionalInstallerTemplate kAdditionalInstallerTemplates[] = {
    {.name = "qd excel reporting", .target = &text<"qds_reportinginstaller.exe">,
     .install_arguments = &list_of<kReportingInstall>,
     .uninstall_arguments = &list_of<kReportingUninstall>, .ini_files = &none<ItemFn>,
     .flags = &list_of<kSkipUninstall>, .ignorable_status_codes = &list_of<kReportingIgnorable>,
     .product = kAll, .conditions = &none<ItemFn>},
    {.name = "windows desktop runtime",
     .target = &text<"windowsdesktop-runtime-8.0.15-win-x64.exe">,
     .install_arguments = &list_of<kRuntimeInstall>, .uninstall_arguments = &none<ItemFn>,
     .ini_files = &none<ItemFn>, .flags = &list_of<kSkipUninstallIgnoreError>,
     .ignorable_status_codes = &none<std::int32_t>, .product = kAll, .conditions = &none<ItemFn>},
    {.name = "Older Preview Menu Cleanup", .target = &text<"installer_cleanup.exe">,
     .install_arguments = &list_of<kCleanupInstall>, .uninstall_arguments = &none<ItemFn>,
     .ini_files = &none<ItemFn>, .flags = &list_of<kSkipUninstall>,
     .ignorable_status_codes = &none<std::int32_t>, .product = kAll, .conditions = &none<ItemFn>},
};

// ---------------------------------------------------------------------------
// FILE_TYPE_ASSOCIATION_TEMPLATES

constexpr FileTypeAssociationTemplate kFileTypeAssociationTemplates[] = {
    {.group = "open", .mime_type = ".qdl", .file_type = "qdl_file", .description = &catalogue<84>,
     .text = &catalogue<77>, .executable_path = &product_executable_name, .product = kPellora,
     .flags = &none<Flag>},
    {.group = "open", .mime_type = ".qdarchive", .file_type = "qdarchive_file",
     .description = &catalogue<36>, .text = &catalogue<77>,
     .executable_path = &product_executable_name, .product = kPellora, .flags = &none<Flag>},
    {.group = "open", .mime_type = ".mqdl", .file_type = "mqdl_file",
     .description = &catalogue<63>, .text = &catalogue<77>,
     .executable_path = &product_executable_name, .product = kPellora, .flags = &none<Flag>},
    {.group = "testpreview", .mime_type = ".mqdl", .file_type = "mqdl_file",
     .description = &catalogue<63>, .text = &catalogue<121>, .executable_path = &text<"qdpv.exe">,
     .product = kAll, .flags = &none<Flag>},
    {.group = "testpreview", .mime_type = ".qdarchive", .file_type = "qdarchive_file",
     .description = &catalogue<36>, .text = &catalogue<121>, .executable_path = &text<"qdpv.exe">,
     .product = kAll, .flags = &none<Flag>},
    {.group = "testpreview", .mime_type = ".qdl", .file_type = "qdl_file",
     .description = &catalogue<84>, .text = &catalogue<121>, .executable_path = &text<"qdpv.exe">,
     .product = kAll, .flags = &none<Flag>},
    {.group = "open", .mime_type = ".xqdb", .file_type = "xqdb_file", .description = &catalogue<0>,
     .text = &catalogue<121>, .executable_path = &text<"qdpv.exe">, .product = kAll,
     .flags = &none<Flag>},
    {.group = "open", .mime_type = ".xqdc", .file_type = "xqdc_file", .description = &catalogue<0>,
     .text = &catalogue<121>, .executable_path = &text<"qdpv.exe">, .product = kAll,
     .flags = &none<Flag>},
    {.group = "open", .mime_type = ".xqde", .file_type = "xqde_file", .description = &catalogue<0>,
     .text = &catalogue<121>, .executable_path = &text<"qdpv.exe">, .product = kAll,
     .flags = &none<Flag>},
    {.group = "open", .mime_type = ".xqdj", .file_type = "xqdj_file", .description = &catalogue<0>,
     .text = &catalogue<121>, .executable_path = &text<"qdpv.exe">, .product = kAll,
     .flags = &none<Flag>},
    {.group = "open", .mime_type = ".xqdr", .file_type = "xqdr_file", .description = &catalogue<0>,
     .text = &catalogue<121>, .executable_path = &text<"qdpv.exe">, .product = kAll,
     .flags = &none<Flag>},
    {.group = "open", .mime_type = ".xqdt", .file_type = "xqdt_file", .description = &catalogue<0>,
     .text = &catalogue<121>, .executable_path = &text<"qdpv.exe">, .product = kAll,
     .flags = &none<Flag>},
};

// ---------------------------------------------------------------------------
// INSTALLER_STATUS_MESSAGES

constexpr InstallerStatusMessage kInstallerStatusMessages[] = {
    {.target = &text<"qds_reportinginstaller.exe">, .message = &catalogue<51>, .status = 1,
     .flag = 0},
    {.target = &text<"qds_reportinginstaller.exe">, .message = &catalogue<102>, .status = 2,
     .flag = 0},
    {.target = &text<"qds_reportinginstaller.exe">, .message = &catalogue<91>, .status = 4,
     .flag = 0},
    {.target = &text<"qds_reportinginstaller.exe">, .message = &catalogue<9>, .status = 3,
     .flag = 0},
};

// ---------------------------------------------------------------------------
// EULA_ENTRIES

#include "licence_agreement.inc"

// A single entry; its text list comes from eula_texts below.
constexpr EulaEntry kEulaEntries[] = {
    {"y", &eula_texts, 115, 72},
};

// ---------------------------------------------------------------------------

std::vector<std::string> owned(const std::vector<std::string_view>& texts) {
  // Copies the views into owned strings, so records hold their own text.
  return {texts.begin(), texts.end()};
}

}  // namespace

// Spans over static arrays, which exist for the whole program, so the spans stay valid wherever
// they are passed.
const std::span<const ResourceTemplate> RESOURCE_TEMPLATES{kResourceTemplates};
const std::span<const RegistryTemplate> REGISTRY_TEMPLATES{kRegistryTemplates};
const std::span<const DirectoryTemplate> DIRECTORY_TEMPLATES{kDirectoryTemplates};
const std::span<const FolderEntry> PRODUCT_FOLDERS{kProductFolders};
const std::span<const StartMenuTemplate> START_MENU_TEMPLATES{kStartMenuTemplates};
const std::span<const AdditionalInstallerTemplate> ADDITIONAL_INSTALLER_TEMPLATES{
    kAdditionalInstallerTemplates};
const std::span<const FileTypeAssociationTemplate> FILE_TYPE_ASSOCIATION_TEMPLATES{
    kFileTypeAssociationTemplates};
// This release configures no firewall rules and no archives.
const std::span<const FirewallTemplate> FIREWALL_TEMPLATES{};
// A default-constructed span is empty, so firewall_entry_from_template and archive_from_template
// get no rows from these tables.
const std::span<const ArchiveTemplate> ARCHIVE_TEMPLATES{};
const std::span<const InstallerStatusMessage> INSTALLER_STATUS_MESSAGES{
    kInstallerStatusMessages};
const std::span<const EulaEntry> EULA_ENTRIES{kEulaEntries};

// Built once, on the first call, as a function-local static, whose initialisation C++ makes
// thread-safe; later calls return a span over the same vector.
std::span<const PreInstallScript> pre_install_scripts() {
  static const std::vector<PreInstallScript> scripts = [] {
    constexpr std::string_view kId = "test";
    std::span<const std::uint8_t> data;
    // Keeps the last frame whose id is "test"; if none matches, data stays an empty span and the
    // script is still listed, with no bytes.
    for (const auto& frame : PRE_INSTALL_SCRIPT_FRAMES) {
      if (frame.id == kId) data = frame.data;
    }
    // Argument and result lists are passed as function pointers, not as ready values.
    return std::vector<PreInstallScript>{
        {kId, "installer_cleanup.exe", data, &pre_install_arguments, &pre_install_results}};
  }();
  return scripts;
}

// One agreement text, with std::nullopt as its second member.
std::vector<EulaText> eula_texts() { return {EulaText{kLicenceAgreement, std::nullopt}}; }

std::vector<std::string> pre_install_arguments() {
  // Three arguments: --log-file, a log in the Windows temp directory named pre_install.{package
  // id}{time stamp}.log, and check-graphic-card-driver.
  return {"--log-file",
          fmt::format("{}/pre_install.{}{}.log", path_text_lossy(windows_temp_dir()), package_id(),
                      time_stamp_now()),
          "check-graphic-card-driver"};
}

// Result "1" has a rule of its own with a warning; "*" covers every other result with Continue and
// kNoMessage. The specific rule is listed before the wildcard.
std::vector<PreInstallResultRule> pre_install_results() {
  return {
      {"1", 26, PreInstallAction::Warning, true},
      {"*", kNoMessage, PreInstallAction::Continue, false},
  };
}

Language document_language(Language language) {
  // Nine languages have documents and return themselves; the five others break out and fall back
  // to EN, so CS gives EN. The nine match the language suffixes of the files in kDocuments.
  switch (language) {
    case Language::DE:
    case Language::EN:
    case Language::ES:
    case Language::FR:
    case Language::IT:
    case Language::JA:
    case Language::KO:
    case Language::RU:
    case Language::ZH:
      return language;
    case Language::CS:
    case Language::PL:
    case Language::PTBR:
    case Language::TR:
    case Language::ZHT:
      break;
  }
  // Also reached by a value that matches none of the cases.
  return Language::EN;
}

std::string install_dir_text(const InstallConfig& config) {
  // Always text: path_text_lossy's result is returned as a std::string.
  return path_text_lossy(config.install_dir);
}

std::optional<std::vector<std::string>> evaluate_items(const InstallConfig& config,
                                                       ProductColumn product,
                                                       const std::vector<ItemFn>& items) {
  // A Skip item adds no text; a Fail item makes the whole list fail at once, and later items are
  // not called; an empty list succeeds with no texts. kCleanupInstall yields three texts.
  std::vector<std::string> texts;
  for (ItemFn fn : items) {
    ItemResult r = fn(config, product);
    switch (r.kind) {
      case ItemResult::Kind::Text: texts.push_back(std::move(r.text)); break;
      case ItemResult::Kind::Skip: break;
      case ItemResult::Kind::Fail: return std::nullopt;
    }
  }
  return texts;
}

std::optional<Resource> resource_from_template(const InstallConfig& config,
                                               const ResourceTemplate& row) {
  if (!product_selected(row.product, config.products)) return std::nullopt;
  // Only a failed condition list matters; its texts are not kept. It is required together with the
  // target directory.
  const auto conditions = evaluate_items(config, row.product, row.conditions());
  auto target_dir = row.target_dir(config, row.product);
  if (!conditions || !target_dir) return std::nullopt;
  Resource r;
  r.product = record_product(row.product);
  r.target_dir = path_from_text(*target_dir);
  // File names are copied from the row as owned strings.
  r.files = owned(row.files());
  return r;
}

std::optional<RegistryValue> registry_value_from_template(const InstallConfig& config,
                                                          ProductColumn product,
                                                          const RegistryValueTemplate& row) {
  // A value function that yields nothing drops this value. registry_from_template then drops the
  // whole key, because fewer values come back than the row lists.
  auto value = row.value(config, product);
  if (!value) return std::nullopt;
  RegistryValue v;
  v.key = std::string(row.key);
  v.value = std::move(*value);
  v.value_type = row.value_type;
  return v;
}

std::optional<Registry> registry_from_template(const InstallConfig& config,
                                               const RegistryTemplate& row) {
  if (!product_selected(row.product, config.products)) return std::nullopt;
  const auto conditions = evaluate_items(config, row.product, row.conditions());
  std::vector<RegistryValue> values;
  for (const auto& value_row : row.values()) {
    if (auto v = registry_value_from_template(config, row.product, value_row)) {
      values.push_back(std::move(*v));
    }
  }
  auto path = row.path(config, row.product);
  // A second call to row.values(), which builds the list again. With 2 expected and 1 built the
  // key is dropped; a row with no values, 0 and 0, is kept and writes an empty key.
  const std::size_t expected_values = row.values().size();
  // One value that yields nothing drops the whole key.
  if (!path || !conditions || values.size() < expected_values) return std::nullopt;
  Registry r;
  r.product = record_product(row.product);
  r.path = std::move(*path);
  // Flags come straight from the row's list function and are not evaluated against the config.
  r.flags = row.flags();
  r.values = std::move(values);
  // Records carry no feature and no conditions: the evaluated conditions only decide whether the
  // record exists at all.
  r.available_in_feature = std::nullopt;
  r.conditions = {};
  return r;
}

std::optional<Directory> directory_from_template(const InstallConfig& config,
                                                 const DirectoryTemplate& row) {
  if (!product_selected(row.product, config.products)) return std::nullopt;
  // Folders come from item functions: a Skip item omits a folder, and a Fail item drops the row.
  auto folders = evaluate_items(config, row.product, row.folders());
  auto target = row.target(config, row.product);
  if (!folders || !target) return std::nullopt;
  Directory d;
  d.product = record_product(row.product);
  d.target = path_from_text(*target);
  // Each folder is a path relative to the target, e.g. {maker}/{name}/3.2/Presets under program
  // data.
  for (const auto& folder : *folders) d.folders.push_back(path_from_text(folder));
  return d;
}

std::optional<StartMenuEntry> start_menu_entry_from_template(const InstallConfig& config,
                                                             const StartMenuTemplate& row) {
  if (!product_selected(row.product, config.products)) return std::nullopt;
  const auto conditions = evaluate_items(config, row.product, row.conditions());
  // Target arguments are evaluated like conditions; a Fail in either list drops the link.
  auto arguments = evaluate_items(config, row.product, row.target_arguments());
  auto target = row.target(config, row.product);
  auto link_name = row.link_name(config, row.product);
  if (!conditions || !arguments || !target || !link_name) return std::nullopt;
  StartMenuEntry e;
  // A relative target such as a document path becomes a path under the install directory through
  // join_name.
  e.target = join_name(config.install_dir, *target);
  e.target_arguments = std::move(*arguments);
  // The link name is already a full path, built by start_menu_link_path.
  e.link_name = path_from_text(*link_name);
  e.flags = row.flags();
  e.product = record_product(row.product);
  return e;
}

std::optional<AdditionalInstaller> additional_installer_from_template(
    const InstallConfig& config, const AdditionalInstallerTemplate& row) {
  if (!product_selected(row.product, config.products)) return std::nullopt;
  // All four lists are evaluated even after one has failed; any failure, or a target that yields
  // nothing, drops the installer.
  auto install_arguments = evaluate_items(config, row.product, row.install_arguments());
  auto uninstall_arguments = evaluate_items(config, row.product, row.uninstall_arguments());
  auto ini_files = evaluate_items(config, row.product, row.ini_files());
  const auto conditions = evaluate_items(config, row.product, row.conditions());
  auto target = row.target(config, row.product);
  if (!install_arguments || !uninstall_arguments || !ini_files || !conditions || !target) {
    return std::nullopt;
  }
  AdditionalInstaller a;
  a.name = std::string(row.name);
  // The target is kept as the row gave it, not joined with the install directory.
  a.target = std::move(*target);
  a.install_arguments = std::move(*install_arguments);
  a.uninstall_arguments = std::move(*uninstall_arguments);
  a.ini_files = std::move(*ini_files);
  a.flags = row.flags();
  // Ignorable status codes come from the row unchanged.
  a.ignorable_status_codes = row.ignorable_status_codes();
  a.product = record_product(row.product);
  return a;
}

std::optional<FileTypeAssociation> file_type_association_from_template(
    const InstallConfig& config, const FileTypeAssociationTemplate& row) {
  if (!product_selected(row.product, config.products)) return std::nullopt;
  auto description = row.description(config, row.product);
  auto caption = row.text(config, row.product);
  auto executable = row.executable_path(config, row.product);
  // All three parts are required; a single-product row whose executable name cannot be worked out
  // is dropped.
  if (!description || !caption || !executable) return std::nullopt;
  FileTypeAssociation f;
  f.product = record_product(row.product);
  f.group = std::string(row.group);
  f.mime_type = std::string(row.mime_type);
  f.file_type = std::string(row.file_type);
  f.description = std::move(*description);
  f.text = std::move(*caption);
  // Both product executables and fixed names such as qdpv.exe are joined to the install directory.
  f.executable_path = join_name(config.install_dir, *executable);
  f.flags = row.flags();
  return f;
}

std::optional<FirewallEntry> firewall_entry_from_template(const InstallConfig& config,
                                                          const FirewallTemplate& row) {
  if (!product_selected(row.product, config.products)) return std::nullopt;
  auto port = row.port(config, row.product);
  auto name = row.name(config, row.product);
  auto description = row.description(config, row.product);
  auto executable = row.executable(config, row.product);
  // All four parts are required; the executable is joined to the install directory, while port,
  // name and description are moved in as returned.
  if (!port || !name || !description || !executable) return std::nullopt;
  FirewallEntry f;
  f.executable = join_name(config.install_dir, *executable);
  f.port = std::move(*port);
  f.name = std::move(*name);
  f.description = std::move(*description);
  f.product = record_product(row.product);
  return f;
}

std::optional<Archive> archive_from_template(const InstallConfig& config,
                                             const ArchiveTemplate& row) {
  if (!product_selected(row.product, config.products)) return std::nullopt;
  auto target_dir = row.target_dir(config, row.product);
  // Only the target directory depends on the config; name, size and content are copied from the
  // row, the content as owned strings.
  if (!target_dir) return std::nullopt;
  Archive a;
  a.product = record_product(row.product);
  a.target_dir = path_from_text(*target_dir);
  a.name = std::string(row.name);
  a.content_size = row.content_size;
  a.content = owned(row.content());
  return a;
}

}  // namespace installer
