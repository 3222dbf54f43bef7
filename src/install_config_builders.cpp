/*
 * Builds the installation record's lists from build-time tables and from stored inputs. Every
 * builder takes the record by value, overwrites one or more of its lists and hands it back, so
 * calls chain with std::move. convert_rows runs a per-row converter that sees the record as it
 * stands, so the products and installation directory must be set before the table builders run.
 * apply_build_config chains every table builder, and order_file_type_associations fixes the order
 * and uniqueness of file-type associations.
 */
#include "install_config_builders.hpp"

#include <algorithm>

#include "defaults.hpp"

namespace installer {

namespace {

// Table order is kept. A row whose converter returns none is dropped, so the result can be shorter
// than the table.
template <class Row, class Record>
std::vector<Record> convert_rows(const InstallConfig& config, std::span<const Row> rows,
                                 std::optional<Record> (*convert)(const InstallConfig&,
                                                                  const Row&)) {
  std::vector<Record> records;
  for (const auto& row : rows) {
    if (auto record = convert(config, row)) records.push_back(std::move(*record));
  }
  return records;
}

// Adds one entry for each program-file row that selected_product_file resolves against the
// record's products. Rows it returns none for are skipped.
std::vector<std::string> selected_files(const InstallConfig& config, const BuildTables& tables) {
  std::vector<std::string> files;
  for (const auto& row : tables.program_files) {
    if (auto name = selected_product_file(config.products, row.name, tables.product_files)) {
      files.push_back(std::move(*name));
    }
  }
  return files;
}

// Sort key for associations. A row with no product ranks 100, QDAll ranks 99, and any other
// product ranks by its enum value, so a product with value 2 sorts before both.
std::uint32_t association_rank(const std::optional<Product>& product) {
  if (!product) return 100;
  if (*product == Product::QDAll) return 99;
  return static_cast<std::uint32_t>(*product);
}

}  // namespace

BuildTables release_build_tables() {
  return BuildTables{
      RESOURCE_TEMPLATES,
      REGISTRY_TEMPLATES,
      DIRECTORY_TEMPLATES,
      PRODUCT_FOLDERS,
      START_MENU_TEMPLATES,
      ADDITIONAL_INSTALLER_TEMPLATES,
      FILE_TYPE_ASSOCIATION_TEMPLATES,
      FIREWALL_TEMPLATES,
      ARCHIVE_TEMPLATES,
      PROGRAM_FILES,
      PRODUCT_FILES,
  };
}

// The application and installer names come from the release constants, not from the caller.
InstallConfig new_install_config(const Path& install_dir, const Path& log_file, Language language,
                                 bool install_redistributable) {
  InstallConfig config;
  config.application_name = std::string(kProductDisplayName);
  config.installer_name = std::string(kInstallerFileName);
  config.install_dir = install_dir;
  config.log_file = log_file;
  config.language = language;
  config.install_redistributable = install_redistributable;
  config.install_explorer_integration = false;
  config.install_start_menu = false;
  return config;
}

InstallConfig with_files(InstallConfig config, const BuildTables& tables) {
  config.files = selected_files(config, tables);
  return config;
}

InstallConfig with_archives(InstallConfig config, const BuildTables& tables) {
  config.archives = convert_rows(config, tables.archives, &archive_from_template);
  return config;
}

InstallConfig with_resources(InstallConfig config, const BuildTables& tables) {
  config.resources = convert_rows(config, tables.resources, &resource_from_template);
  return config;
}

// The product-folder Directory is appended after the converted rows, without a product and below
// install_dir. It is pushed even when no product is selected and its folder list stays empty.
InstallConfig with_directories(InstallConfig config, const BuildTables& tables) {
  auto directories = convert_rows(config, tables.directories, &directory_from_template);
  Directory product_folders;
  product_folders.product = std::nullopt;
  product_folders.target = config.install_dir;
  for (const auto& row : tables.product_folders) {
    if (product_selected(row.product, config.products)) {
      product_folders.folders.push_back(path_from_text(row.folder));
    }
  }
  directories.push_back(std::move(product_folders));
  config.directories = std::move(directories);
  return config;
}

InstallConfig with_setting_inputs(InstallConfig config,
                                  std::span<const ProductSettingList> settings) {
  config.user_inputs = setting_user_inputs(settings);
  return config;
}

// Replaces any inputs already present instead of adding to them.
InstallConfig with_user_inputs(InstallConfig config, std::span<const UserInput> inputs) {
  config.user_inputs.assign(inputs.begin(), inputs.end());
  return config;
}

InstallConfig with_pre_install_runs(InstallConfig config, std::span<const PreInstallRun> results) {
  config.pre_install_runs.assign(results.begin(), results.end());
  return config;
}

// Worked case: rows A (no product, mime x), B (rank 1, mime x) and C (no product, mime y) sort
// stably to B, A, C. Dropping A as a duplicate of B's mime and group leaves B, C, and reversing
// gives C, B. The lowest rank therefore wins each pair, while rows for every product come first.
std::vector<FileTypeAssociation> order_file_type_associations(
    std::vector<FileTypeAssociation> associations) {
  std::stable_sort(associations.begin(), associations.end(),
                   [](const FileTypeAssociation& a, const FileTypeAssociation& b) {
                     return association_rank(a.product) < association_rank(b.product);
                   });
  std::vector<FileTypeAssociation> kept;
  for (auto& association : associations) {
    const bool duplicate = std::any_of(kept.begin(), kept.end(), [&](const auto& k) {
      return k.mime_type == association.mime_type && k.group == association.group;
    });
    if (!duplicate) kept.push_back(std::move(association));
  }
  std::reverse(kept.begin(), kept.end());
  return kept;
}

// Each converter receives the record as built so far. Registries are converted last, after every
// other list has been filled.
InstallConfig apply_build_config(InstallConfig config, const BuildTables& tables) {
  config.files = selected_files(config, tables);
  config.start_menu_entries =
      convert_rows(config, tables.start_menu, &start_menu_entry_from_template);
  config.file_type_associations = order_file_type_associations(convert_rows(
      config, tables.file_type_associations, &file_type_association_from_template));
  config.firewall_entries = convert_rows(config, tables.firewalls, &firewall_entry_from_template);
  config.additional_installers =
      convert_rows(config, tables.additional_installers, &additional_installer_from_template);
  config = with_resources(std::move(config), tables);
  config = with_directories(std::move(config), tables);
  config = with_archives(std::move(config), tables);
  config.registries = convert_rows(config, tables.registries, &registry_from_template);
  return config;
}

}  // namespace installer
