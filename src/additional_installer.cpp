#include "additional_installer.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "config.hpp"
#include "messages.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace installer {

namespace {

constexpr const char* kTarget = "installer::additional_installer";

// Catalogue texts of the generic warning: "could not be executed" and "error code".
constexpr MessageId kCommandFailedMessage = 74;
constexpr MessageId kErrorCodeMessage = 127;
// The kind of the generic warning; status messages carry their row's kind.
constexpr std::uint8_t kGenericWarningKind = 1;

// The installer's file: the recorded target below the installation directory.
// A relative target never resolves against the current directory, so a file of
// that name planted there is never run; an absolute one stays as it is.
Path resolved_program(const InstallConfig& config, const AdditionalInstaller& record) {
  return join_name(config.install_dir, record.target);
}

// The Windows Installer program, which runs in the installation directory with
// the default creation flags.
platform::ProcessOptions msiexec_command(const InstallConfig& config, std::string_view verb,
                                         std::string package,
                                         const std::vector<std::string>& arguments) {
  platform::ProcessOptions options;
  options.program = platform::system_program("msiexec.exe");
  options.arguments = {std::string(verb), std::move(package), "/norestart", "/quiet"};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.working_directory = config.install_dir;
  options.no_window = false;
  return options;
}

platform::ProcessOptions program_command(const Path& program,
                                         const std::vector<std::string>& arguments) {
  platform::ProcessOptions options;
  options.program = program;
  options.arguments = arguments;
  options.no_window = true;
  return options;
}

void log_output(const platform::ProcessOutput& output) {
  LOG_INFO(kTarget, "stdout: \n{}", utf8_lossy(output.stdout_bytes));
  LOG_INFO(kTarget, "stderr: \n{}", utf8_lossy(output.stderr_bytes));
}

bool accepts(const AdditionalInstaller& record, std::int32_t code) {
  return has_flag(record.flags, Flag::IgnoreError) ||
         std::find(record.ignorable_status_codes.begin(), record.ignorable_status_codes.end(),
                   code) != record.ignorable_status_codes.end();
}

// The log texts of one side (install or uninstall).
struct SideTexts {
  const char* succeeded;
  const char* failed;  // followed by the exit code
};
constexpr SideTexts kInstallTexts = {"installation was successful", "Installation failed with code "};
constexpr SideTexts kUninstallTexts = {"Uninstallation was successful",
                                       "Uninstallation failed with code "};

// Logs what the program printed and judges its exit code: nothing for 0, the
// code when the record accepts it, else UnexpectedReturnCode naming `command`.
Result<std::optional<std::int32_t>> judge_exit_code(const platform::ProcessOutput& output,
                                                    const AdditionalInstaller& record,
                                                    const SideTexts& texts, std::string command) {
  log_output(output);
  const std::int32_t code = output.exit_code;
  if (code == 0) {
    LOG_INFO(kTarget, "{}", texts.succeeded);
    return std::optional<std::int32_t>();
  }
  if (!accepts(record, code)) {
    LOG_ERROR(kTarget, "{}{}", texts.failed, code);
    return fail(Error::UnexpectedReturnCode{std::move(command), code});
  }
  return std::optional<std::int32_t>(code);
}

// A catalogue text, or the English one where the language has none.
std::string_view text_or_english(MessageId id, Language language) {
  const std::string_view text = message_text(id, language);
  return text.empty() ? message_text(id, Language::EN) : text;
}

// "<could not be executed> <target> • <error code>: <what happened>", in the
// record's language; with the English texts beside it where that language has
// none of its own.
InstallerWarning generic_warning(const InstallConfig& config, const AdditionalInstaller& record,
                                 std::string_view what) {
  const auto text_with = [&](auto&& text_of) {
    return fmt::format("{} {} \u2022 {}: {}", text_of(kCommandFailedMessage), record.target,
                       text_of(kErrorCodeMessage), what);
  };
  InstallerWarning warning{text_with([&](MessageId id) { return message_text(id, config.language); }),
                           kGenericWarningKind};
  std::string english = text_with([&](MessageId id) { return text_or_english(id, config.language); });
  if (english != warning.text) warning.english_text = std::move(english);
  return warning;
}

// A status message of the release, with its English text beside it where the
// record's language has no text for it.
InstallerWarning status_warning(const InstallConfig& config, const InstallerStatusMessage& row) {
  InstallerWarning warning{row.message(config, kAllProductsValue).value_or(""), row.flag};
  if (warning.text.empty() && config.language != Language::EN) {
    InstallConfig english = clone_install_config(config);
    english.language = Language::EN;
    warning.english_text = row.message(english, kAllProductsValue).value_or("");
  }
  return warning;
}

// The warning for an accepted exit code: the release's status message for this
// installer and code, else the generic text when the record ignores errors.
std::optional<InstallerWarning> warning_for(const InstallConfig& config,
                                            const AdditionalInstaller& record, std::int32_t code) {
  for (const InstallerStatusMessage& row : INSTALLER_STATUS_MESSAGES) {
    if (row.status != code) continue;
    if (row.target(config, kAllProductsValue).value_or("") != record.target) continue;
    return status_warning(config, row);
  }
  if (has_flag(record.flags, Flag::IgnoreError)) {
    return generic_warning(config, record, std::to_string(code));
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<InstallerWarning>> install_additional_installers(const InstallConfig& config) {
  LOG_INFO(kTarget, "Executing additional installer");
  std::vector<InstallerWarning> warnings;
  for (const AdditionalInstaller& record : config.additional_installers) {
    if (has_flag(record.flags, Flag::SkipInstall)) continue;
    LOG_INFO(kTarget, "Installing {}", record.name);
    LOG_INFO(kTarget, "Install arguments {}", debug_list(record.install_arguments));

    platform::ProcessOptions command;
    if (has_flag(record.flags, Flag::Msi)) {
      command = msiexec_command(config, "/i", record.target, record.install_arguments);
    } else {
      const Path program = resolved_program(config, record);
      LOG_INFO(kTarget, "Target path {}", path_text_lossy(program));
      command = program_command(program, record.install_arguments);
    }

    auto run = platform::run_process(command);
    if (!run) {
      const std::string reason = platform::os_error_text(run.error());
      LOG_ERROR(kTarget, "Could not run installer: {}", reason);
      // Not running at all is a failure like an exit code that is not accepted.
      if (!has_flag(record.flags, Flag::IgnoreError)) return fail(Error::Io{run.error()});
      warnings.push_back(generic_warning(config, record, reason));
      continue;
    }
    const auto accepted = TRY(judge_exit_code(*run, record, kInstallTexts, record.target));
    if (!accepted) continue;
    if (auto warning = warning_for(config, record, *accepted)) warnings.push_back(std::move(*warning));
    LOG_INFO(kTarget, "Status code {} returned", *accepted);
  }
  return warnings;
}

Result<void> uninstall_additional_installers(const InstallConfig& config) {
  LOG_INFO(kTarget, "Removing additional installer");
  for (const AdditionalInstaller& record : config.additional_installers) {
    if (has_flag(record.flags, Flag::SkipUninstall)) continue;
    const Path program = resolved_program(config, record);
    const std::string program_text = path_text_lossy(program);
    LOG_INFO(kTarget, "Target path {}", program_text);
    if (!platform::metadata(program)) {
      LOG_ERROR(kTarget, "Could not find executable {}", record.target);
      continue;
    }
    LOG_INFO(kTarget, "Uninstalling {}", record.name);
    LOG_INFO(kTarget, "Uninstall arguments {}", debug_list(record.uninstall_arguments));

    const platform::ProcessOptions command =
        has_flag(record.flags, Flag::Msi)
            ? msiexec_command(config, "/x", program_text, record.uninstall_arguments)
            : program_command(program, record.uninstall_arguments);
    auto run = platform::run_process(command);
    if (!run) {
      LOG_ERROR(kTarget, "Could not run uninstaller: {}", platform::os_error_text(run.error()));
      if (!has_flag(record.flags, Flag::IgnoreError)) return fail(Error::Io{run.error()});
      continue;
    }
    const auto accepted = TRY(judge_exit_code(*run, record, kUninstallTexts, program_text));
    if (accepted) LOG_INFO(kTarget, "Status code {} returned", *accepted);
  }
  return {};
}

}  // namespace installer
