/*
 * Tests the search for an installed product in a folder. find_installed_product reads the folder's
 * file names, maps known executables to products and lets a single readable json record override
 * them; it returns nothing, an Installable, or an error when the folder is missing. Each test
 * fills a temporary folder with empty files, or with records serialized from a minimal
 * InstallConfig, then checks the products, name and log lines it finds. The last tests call
 * new_installable and clone_installable directly.
 */
#include "installable.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/log.hpp"
#include "install_config.hpp"
#include "json.hpp"
#include "support/temp_dir.hpp"

namespace installer {
namespace {

using testing::TempDir;

// Creates or truncates the file and writes `content`; an empty file is enough for an executable to
// be found.
void touch(const std::filesystem::path& p, const std::string& content = "") {
  std::ofstream(p, std::ios::binary) << content;
}

// Serializes a config with only the application name and products set, giving a record file that
// the search can read.
std::string config_json(std::string application_name, std::vector<Product> products) {
  InstallConfig config;
  config.application_name = std::move(application_name);
  config.products = std::move(products);
  json::StringSink sink;
  EXPECT_TRUE(serialize_install_config(config, sink));
  return sink.data();
}

// Searches with version 2025.3 by default. When nothing comes back, the failed expectations are
// reported and an empty Installable is returned so the test can go on.
Installable found(const TempDir& dir, std::uint32_t major = 2025, std::uint32_t minor = 3) {
  auto r = find_installed_product(dir.path().string(), major, minor);
  EXPECT_TRUE(r) << (r ? "" : fmt_error(r.error()));
  EXPECT_TRUE(r && r->has_value());
  return r && *r ? **r : Installable{};
}

TEST(InstallableTest, OneExecutableGivesItsProduct) {
  TempDir dir;
  touch(dir / "qdorbika.exe");
  touch(dir / "readme.txt");
  LogCapture log;
  const Installable i = found(dir);
  EXPECT_EQ(i.products, std::vector<Product>{Product::QDOrbika});
  EXPECT_EQ(i.product, Product::QDOrbika);
  // The name joins the product's name and major.minor, and the version text adds major.minor once
  // more.
  EXPECT_EQ(i.name, "QDORBIKA 2025.3");
  EXPECT_EQ(i.install_location, dir.path().string());
  EXPECT_EQ(i.plugin_state, PluginState::NotInstalled);
  EXPECT_EQ(i.plugin_patch, 0u);
  EXPECT_TRUE(i.plugin_version.empty());
  EXPECT_TRUE(log.contains("Searching product executable in " + dir.path().string()));
  EXPECT_EQ(installable_version_text(i), "QDORBIKA 2025.3.2025.3");
  EXPECT_EQ(plugin_uninstall_key_name(i), "Pellora 2026.1 - QDORBIKA 2025.3");
}

TEST(InstallableTest, SeveralExecutablesAreQDAll) {
  TempDir dir;
  touch(dir / "qdorbika.exe");
  touch(dir / "qdorbikaplus.exe");
  const Installable i = found(dir);
  // Two detected executables make the product QDAll, while products keeps both of them.
  EXPECT_EQ(i.product, Product::QDAll);
  EXPECT_EQ(i.name, "ZO ZUV 2025.3");
  EXPECT_EQ(i.products.size(), 2u);
}

TEST(InstallableTest, OneRecordOverridesTheDetectedProducts) {
  TempDir dir;
  touch(dir / "qdorbika.exe");
  touch(dir / "qdorbikaplus.exe");
  touch(dir / "install_config.json", config_json("QDORBIKA PLUS", {Product::QDOrbikaPlus}));
  LogCapture log;
  const Installable i = found(dir);
  EXPECT_EQ(i.products, std::vector<Product>{Product::QDOrbikaPlus});
  EXPECT_EQ(i.name, "QDORBIKA PLUS 2025.3");
  // A single record replaces the two detected products with the one it lists, and the name comes
  // from the record.
  EXPECT_TRUE(log.contains("Found config.json: install_config.json"));
}

TEST(InstallableTest, RecordFilesThatDoNotCount) {
  // This release's own record and unreadable files are left out; an upper-case
  // extension is still a record file.
  TempDir dir;
  touch(dir / "qdcalipra.exe");
  // This record carries the release's own application name and is left out; the malformed one only
  // draws a warning.
  touch(dir / "own.json", config_json("Pellora", {Product::QDCore}));
  touch(dir / "broken.json", "{");
  touch(dir / "settings.JSON", config_json("QDCORE", {Product::QDCore}));
  LogCapture log;
  const Installable i = found(dir);
  EXPECT_EQ(i.products, std::vector<Product>{Product::QDCore});
  EXPECT_TRUE(log.contains("Found config.json: settings.JSON"));
  bool warned = false;
  for (const auto& e : log.events()) {
    if (e.level == LogLevel::Warn && e.message.starts_with("Could not read/parse json file: ")) warned = true;
  }
  EXPECT_TRUE(warned);
}

TEST(InstallableTest, TwoRecordsKeepTheDetectedProducts) {
  TempDir dir;
  touch(dir / "qdcalipra.exe");
  touch(dir / "a.json", config_json("A", {Product::QDCore}));
  touch(dir / "b.json", config_json("B", {Product::QDOrbika}));
  LogCapture log;
  const Installable i = found(dir);
  // With two readable records, neither is used: the products stay those of the executable, and the
  // ambiguity is logged.
  EXPECT_EQ(i.products, std::vector<Product>{Product::QDCalipra});
  EXPECT_TRUE(log.contains("Multiple config.json found"));
}

TEST(InstallableTest, NothingFound) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
  };
  // Nothing is found in any case: the release's own executable in upper case, names that match no
  // product, a record without any executable, and a single record listing no products.
  const std::vector<Case> cases = {
      {{{"Pellora.EXE", ""}}},
      {{{"razorezoz.exe", ""}, {"qdpv.exe", ""}}},
      {{{"a.json", config_json("A", {Product::QDCore})}}},
      // executables found, but the one record lists no product
      {{{"qdorbika.exe", ""}, {"install_config.json", config_json("A", {})}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const auto& [name, content] : c.files) touch(dir / name, content);
    auto r = find_installed_product(dir.path().string(), 1, 2);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value()) << c.files.front().first;
  }
}

TEST(InstallableTest, MissingDirectoryIsAnError) {
  TempDir dir;
  // A folder that does not exist is an Io error, not an empty result.
  auto r = find_installed_product((dir / "missing").string(), 1, 2);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<Error::Io>());
}

TEST(InstallableTest, NewInstallableAndAliases) {
  // An empty product list gives no Installable.
  EXPECT_FALSE(new_installable({}, 1, 2, "x"));
  // Two entries, even of the same product, make it QDAll.
  auto i = new_installable({Product::QDCore, Product::QDCore}, 2025, 1, "C:/x");
  ASSERT_TRUE(i);
  EXPECT_EQ(i->product, Product::QDAll);
  EXPECT_EQ(i->products.size(), 2u);  // repetition kept
  set_installable_name(*i, "QDCORE 2025.1");
  EXPECT_EQ(i->display_name(), "QDCORE 2025.1");
  EXPECT_EQ(i->install_dir(), "C:/x");
  i->plugin_state = PluginState::Installed;
  EXPECT_EQ(i->source(), 2);
  // The PluginStatus names compare equal to these PluginState values.
  EXPECT_EQ(PluginStatus::Missing, PluginState::NotInstalled);
  EXPECT_EQ(PluginStatus::Outdated, PluginState::ServicePack);
}

TEST(InstallableTest, ClonesAreIndependent) {
  auto source = new_installable({Product::Pellora}, 2026, 1, "C:/x");
  ASSERT_TRUE(source);
  const auto clone = clone_installable(source);
  ASSERT_TRUE(clone);
  // Changing the source after cloning leaves the clone's lists untouched, and cloning an empty
  // optional gives an empty one.
  source->running_processes = {"pellora.exe"};
  source->products.push_back(Product::QDCore);
  EXPECT_TRUE(clone->running_processes.empty());
  EXPECT_EQ(clone->products, std::vector<Product>{Product::Pellora});
  EXPECT_EQ(installable_version_text(*clone), installable_version_text(clone_installable(*clone)));
  EXPECT_FALSE(clone_installable(std::optional<Installable>()));
}

}  // namespace
}  // namespace installer
