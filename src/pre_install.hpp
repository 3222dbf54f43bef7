// The checks that run before the user chooses anything: the release's
// pre-install scripts, their results, and the substitution of those results
// into product settings.
#pragma once

#include <span>
#include <vector>

#include "config.hpp"
#include "error.hpp"
#include "install_config.hpp"
#include "product_settings.hpp"

namespace installer {

// Runs every script in order and returns one result per script that ran. Each
// script is written into a new private folder in the Windows temporary folder
// and started there with its arguments; its file and folder are removed after
// its run. A script that cannot be written or started is logged and has no
// result. A script's rules without a default rule ("*") fail the whole call.
Result<std::vector<PreInstallRun>> run_pre_install_scripts(std::span<const PreInstallScript> scripts);
// The same over the release's scripts.
Result<std::vector<PreInstallRun>> run_pre_install_scripts();

// What a setting needs once its default has changed: the settings' own commit
// and validation (gui/configuration: commit_setting_value, then validate_setting).
using CommitSetting = void (*)(ProductSetting& setting);

// Puts the results into the settings that ask for them: each "{id}" of a
// setting's template becomes the run's output (when its rule says so) or its
// exit code; the text becomes the setting's default, which `commit` then
// commits and validates. An id without a run is logged and its placeholder stays.
void apply_pre_install_results(std::vector<ProductSettingList>& settings,
                               std::span<const PreInstallRun> runs, CommitSetting commit);

}  // namespace installer
