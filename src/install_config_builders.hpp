// The builders of the installation record: a new record with the run's basic
// settings, and builders that fill its lists from the release's build-time
// tables for the record's products, from product settings, stored user inputs
// and pre-install results. Each builder takes the record and hands it back
// changed, so callers chain them; none fails.
#pragma once

#include <span>
#include <vector>

#include "config.hpp"
#include "install_config.hpp"
#include "payload_tables.hpp"
#include "product_settings.hpp"

namespace installer {

// The tables the builders read. Tests pass tables of their own; everything else
// uses the release's.
struct BuildTables {
  std::span<const ResourceTemplate> resources;
  std::span<const RegistryTemplate> registries;
  std::span<const DirectoryTemplate> directories;
  std::span<const FolderEntry> product_folders;
  std::span<const StartMenuTemplate> start_menu;
  std::span<const AdditionalInstallerTemplate> additional_installers;
  std::span<const FileTypeAssociationTemplate> file_type_associations;
  std::span<const FirewallTemplate> firewalls;
  std::span<const ArchiveTemplate> archives;
  std::span<const PayloadFile> program_files;
  std::span<const ProductFile> product_files;
};

// The release's tables.
BuildTables release_build_tables();

// A record with the run's basic settings and every list empty.
InstallConfig new_install_config(const Path& install_dir, const Path& log_file, Language language,
                                 bool install_redistributable);

// `files`: the program files of the record's products, in program-file table order.
InstallConfig with_files(InstallConfig config, const BuildTables& tables = release_build_tables());
InstallConfig with_archives(InstallConfig config,
                            const BuildTables& tables = release_build_tables());
InstallConfig with_resources(InstallConfig config,
                             const BuildTables& tables = release_build_tables());
// The directory rows, then one Directory below the installation directory with
// the product folders of the record's products.
InstallConfig with_directories(InstallConfig config,
                               const BuildTables& tables = release_build_tables());
// `user_inputs`: one input per active setting, in list and setting order.
InstallConfig with_setting_inputs(InstallConfig config,
                                  std::span<const ProductSettingList> settings);
InstallConfig with_user_inputs(InstallConfig config, std::span<const UserInput> inputs);
InstallConfig with_pre_install_runs(InstallConfig config, std::span<const PreInstallRun> results);
// Every list built from the tables: files, start-menu entries, file-type
// associations, firewall entries, additional installers, resources,
// directories, archives, registries.
InstallConfig apply_build_config(InstallConfig config,
                                 const BuildTables& tables = release_build_tables());

// Orders converted file-type associations: by product rank (a product's value,
// 99 for the family, 100 for rows of all products), keeping the first of each
// extension and verb, then reversed.
std::vector<FileTypeAssociation> order_file_type_associations(
    std::vector<FileTypeAssociation> associations);

}  // namespace installer
