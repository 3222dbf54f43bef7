// The install run, and the rollback that takes back a failed installation.
//
// `install::run` carries out the steps of INSTALL_STEPS in their order and
// stops at the first that fails; `install_with_rollback` runs it and, when it
// fails, runs `rollback_installation`, which walks ROLLBACK_SEQUENCE
// (install_steps.hpp). Every run blocks the thread that drives it; only the
// copy of the installer runs beside it, on a worker of its own.
#pragma once

#include "base/paths.hpp"
#include "error.hpp"
#include "install_config.hpp"
#include "installer_warning.hpp"
#include "payload_tables.hpp"

namespace installer {

namespace install {

// Puts the release described by `config` onto the machine. Returns the
// warnings of the additional installers, or the error of the first step that
// failed. It never takes anything back, but a copy of the installer still
// running when a step fails is cancelled and waited for, and what it wrote is
// removed, before the error is returned. `patch` only leaves out the archive
// step's closing event. The program and resource files come from `tables`,
// the release's own unless a caller (a benchmark) hands in others.
Result<InstallerWarnings> run(const InstallConfig& config, bool patch, const PayloadTables& tables = {});

}  // namespace install

// The install run; when it fails, the rollback, whose own failure is only
// logged ("Error at rollback {}"). Returns the run's warnings or its error.
// A configuration refused before anything was made is not rolled back.
Result<InstallerWarnings> install_with_rollback(InstallConfig config, const PayloadTables& tables = {});

// Removes what an installation of `config` may have made, reached or not
// (ROLLBACK_SEQUENCE). Returns an empty list, or the error that stopped it.
Result<InstallerWarnings> rollback_installation(InstallConfig config);

// The paths of an installation.
Path installer_folder(const InstallConfig& config);
Path installer_copy_path(const InstallConfig& config);

}  // namespace installer
