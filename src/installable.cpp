/*
 * Finds which products an installation directory holds. Any file named exactly after a known
 * product's executable adds that product, and nothing more is read when none is found. Every file
 * ending in ".json" is then parsed as an installation record, and records whose application_name
 * is this program's own display name are skipped. When exactly one other record remains, its
 * product list replaces the detected one. new_installable turns the list into the record shown on
 * the plug-in page.
 */
#include "installable.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "defaults.hpp"
#include "install_config.hpp"
#include "json.hpp"
#include "platform/fs.hpp"

namespace installer {

namespace {

constexpr const char* kTarget = "installer::installable";

// The products whose executables are recognised in a directory.
constexpr std::array kDetectedProducts = {
    Product::QDOrbikaPlus,     Product::QDOrbika,           Product::QDCalipra,
    Product::Pellora,          Product::QDTessorWorker,     Product::QDTessorApprover,
    Product::QDTessorController, Product::QDTessorViewer,   Product::QDCore,
    Product::DARodovizRuntime};

// The name must be the base plus ".exe" (the 4 extra characters), compared case-sensitively. For a
// base "X", "X.exe" matches, but "X2.exe" and "X.EXE" do not. The first match in array order wins.
std::optional<Product> detected_product(std::string_view file_name) {
  for (Product p : kDetectedProducts) {
    const std::string_view base = product_exe_base_name(p);
    if (file_name.size() == base.size() + 4 && file_name.starts_with(base) &&
        file_name.ends_with(".exe")) {
      return p;
    }
  }
  return std::nullopt;
}

// Only the text after the last dot counts, ignoring ASCII case: "a.JSON" passes, while
// "a.json.bak" and a dotless "json" do not.
bool is_json_candidate(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  return dot != std::string_view::npos && equals_ignore_ascii_case(file_name.substr(dot + 1), "json");
}

Result<InstallConfig> read_config_file(const Path& path) {
  auto file = TRY(platform::File::open_read(path), Error::Io);
  json::FileSource source(file);
  return TRY(visit_install_config(source), Error::JsonError);
}

}  // namespace

Result<std::optional<Installable>> find_installed_product(std::string_view install_location,
                                                          std::uint32_t major,
                                                          std::uint32_t minor) {
  LOG_INFO(kTarget, "Searching product executable in {}", install_location);
  const Path dir = path_from_text(install_location);
  // The raw names are kept for building paths, so a file whose name is not valid UTF-8 can still
  // be opened. Only logging and matching use the lossy text.
  const auto names = TRY(platform::list_directory(dir), Error::Io);

  std::vector<Product> products;
  for (const std::string& raw : names) {
    if (auto p = detected_product(utf8_lossy(raw))) products.push_back(*p);
  }
  // With no executable found, the result is a success holding nothing, and no JSON file is read.
  if (products.empty()) return std::optional<Installable>();

  std::vector<InstallConfig> kept;
  for (const std::string& raw : names) {
    const std::string name = utf8_lossy(raw);
    if (!is_json_candidate(name)) continue;
    LOG_INFO(kTarget, "Found config.json: {}", name);
    auto config = read_config_file(dir / raw);
    // An unreadable or unparsable file is only logged and leaves the scan going.
    if (!config) {
      LOG_WARN(kTarget, "Could not read/parse json file: {}", fmt_error(config.error()));
      continue;
    }
    if (config->application_name == kProductDisplayName) continue;
    kept.push_back(std::move(*config));
  }
  // A single kept record's products win even when its list is empty, and new_installable then
  // returns nothing. With two or more kept records, the detected products stay.
  if (kept.size() == 1) {
    products = std::move(kept.front().products);
  } else if (kept.size() > 1) {
    LOG_WARN(kTarget, "Multiple config.json found");
  }
  return new_installable(std::move(products), major, minor, std::string(install_location));
}

std::optional<Installable> new_installable(std::vector<Product> products, std::uint32_t major,
                                           std::uint32_t minor, std::string install_location) {
  if (products.empty()) return std::nullopt;
  Installable out;
  // One product is used as it stands. Several collapse to QDAll, while the full list is kept in
  // `products`.
  out.product = products.size() == 1 ? products.front() : Product::QDAll;
  // With major 3 and minor 1, the result is the product's display name followed by " 3.1".
  out.name = fmt::format("{} {}.{}", product_display_name(out.product), major, minor);
  out.install_location = std::move(install_location);
  out.products = std::move(products);
  out.major = major;
  out.minor = minor;
  return out;
}

void set_installable_name(Installable& installable, std::string_view name) {
  installable.name = std::string(name);
}

std::string plugin_uninstall_key_name(const Installable& installable) {
  return fmt::format("{} - {}", kReleaseName, installable.name);
}

std::string installable_version_text(const Installable& installable) {
  return fmt::format("{}.{}.{}", installable.name, installable.major, installable.minor);
}

}  // namespace installer
