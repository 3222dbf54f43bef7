// File-type associations: the extension, file class, icon and verb keys of
// each association in both hives (one transaction per hive), the owner record
// below each extension key, and the system's assoc command after each.
#pragma once

#include <string>
#include <string_view>

#include "install_config.hpp"

namespace installer {

// The key paths (relative to a hive root) and values of one association.
struct FileAssociationEntries {
  std::string prog_id_key;    // SOFTWARE\Classes\<file_type>
  std::string verb_key;       // <prog_id_key>\Shell\<group>
  std::string command_key;    // <verb_key>\command
  std::string version_key;    // <extension_key>\InstalledVersion
  std::string extension_key;  // SOFTWARE\Classes\<mime_type>
  std::string icon_key;       // <prog_id_key>\DefaultIcon
  std::string command_value;  // "<program>" "%1"
  std::string icon_value;     // <program>,0

  bool operator==(const FileAssociationEntries&) const = default;
};

FileAssociationEntries file_association_entries(const FileTypeAssociation& association);

// Whether an association's extension, verb and file class are plain names
// that may become registry keys and an assoc argument.
bool valid_file_type_association(const FileTypeAssociation& association);

// Writes the record's associations that this release may own. Failures are logged.
void install_file_associations(const InstallConfig& config);
// Removes the record's associations that this release owns. Failures are logged.
void uninstall_file_associations(const InstallConfig& config);
// Runs "cmd /C assoc <extension>=<file type>" and logs its output.
void run_assoc(std::string_view extension, std::string_view file_type);

}  // namespace installer
