// The headless install: what a deployment script gets with --silent when the
// release is not installed. Checks the command line, reports the pre-install
// results, builds the record of the release's two products and runs the
// installation with its rollback.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "cli.hpp"
#include "error.hpp"
#include "install_config.hpp"
#include "installer_warning.hpp"
#include "pages.hpp"
#include "product_settings.hpp"

namespace installer {

// What the silent install calls beyond its own steps. The settings rules live
// with the window's models; tests replace the installation.
struct SilentInstallServices {
  // The setting lists of the products with the user inputs applied and every
  // setting validated.
  std::function<std::vector<ProductSettingList>(std::span<const Product>, std::span<const UserInput>)>
      apply_user_inputs;
  // Whether set settings that share a uniqueness key all differ.
  std::function<bool(std::span<const ProductSettingList>)> values_unique;
  // The install run with its rollback.
  std::function<Result<InstallerWarnings>(InstallConfig)> install;
  // The post-uninstall script after a failed installation.
  std::function<Result<void>(const Path&)> start_post_uninstall;
};

// The languages a silent install accepts: those with interface texts.
inline constexpr Language kSilentLanguages[] = {Language::DE, Language::EN, Language::ES,
                                                Language::FR, Language::IT, Language::JA,
                                                Language::KO, Language::RU, Language::ZH};
// The products a silent install installs, in this order.
inline constexpr Product kSilentProducts[] = {Product::Pellora, Product::ZUZododazeZerararidez};

// "Useless argument '{}'. One of the following product(s) is required: {}" for
// each input whose id no setting has.
std::vector<std::string> unmatched_user_inputs(std::span<const UserInput> inputs,
                                               std::span<const ProductSettingList> lists);
// The settings whose valid flag is clear, list by list.
std::vector<const ProductSetting*> invalid_settings(std::span<const ProductSettingList> lists);
// The input ids of every setting with a uniqueness key, list by list.
std::vector<std::string> unique_setting_ids(std::span<const ProductSettingList> lists);

Result<void> silent_install(InstallPage page, const InstallerArgs& args,
                            const SilentInstallServices& services);

}  // namespace installer
