// The figures of an installation directory: the space the selected products
// need, the free space of the directory's volume, and whether the directory is
// usable (valid, writable, empty). Sizes are in KiB.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/paths.hpp"
#include "error.hpp"
#include "install_config.hpp"
#include "payload_tables.hpp"
#include "product.hpp"

namespace installer {

// What the installation-path view shows and checks.
struct DiskSpaceInfo {
  std::string available_text;  // format_kib of the free space, or "-" when unknown
  std::string required_text;   // format_kib of required_kib
  std::uint64_t required_kib = 0;
  bool available_known = false;
  bool enough_space = false;  // free space strictly greater than required_kib
  bool writable = false;      // a probe folder can be made and removed there
  bool valid = false;         // an existing directory (default directory: its first existing ancestor is writable)
  bool empty = false;         // cannot be listed or holds nothing (always for the default directory)
};

// The program files and resource files of the record (their unpacked sizes in
// `tables`), its archives, the running executable and 256 KiB, each rounded
// down to whole KiB.
Result<std::uint64_t> required_space_kib(const InstallConfig& config, const PayloadTables& tables = {});

// The free space of the volume of the path's nearest existing ancestor (the
// path itself included), or nothing: for a relative path, when no ancestor
// exists, or when the system cannot tell (each logged).
std::optional<std::uint64_t> free_space_kib(const Path& path);

// Whether a probe folder can be created in the directory and removed again.
bool is_directory_writable(const Path& path);

// Fills every field but required_kib for the path.
void disk_space_info(DiskSpaceInfo& info, const Path& path);

// The figures for installing the products into the path (0 KiB required when
// the products' files cannot be looked up).
DiskSpaceInfo selection_space_info(const Path& path, std::span<const Product> products);

// "1.50 GB", "1024.00 MB", "1023.00 KB": two decimals, computed in 32-bit floating point.
std::string format_kib(std::uint64_t kib);

}  // namespace installer
