// Extract mode: the release unpacked into one directory, for inspection or for
// deployment by other means. Nothing outside the directory changes except what
// the runtime redistributable does; no record, registry entry, shortcut, rule
// or access right is made.
#pragma once

#include "base/paths.hpp"
#include "error.hpp"

namespace installer {

// Runs the runtime redistributable quietly in `target`, unpacks every program
// file of the release with its folders into `target`, then creates the
// configured folders that belong to `target`, copies the resources whose
// directory lies in it and unpacks the archives that belong there. Stops at
// the first failing step (the program files only after every file was
// attempted); what was written stays.
Result<void> extract_all_to_directory(const Path& target);

}  // namespace installer
