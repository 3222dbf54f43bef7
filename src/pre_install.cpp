/*
 * Runs the release's pre-install scripts, turns their exit codes into results, and writes those
 * results into the defaults of product settings. run_pre_install_scripts writes each script into
 * its own private temp folder through write_script, runs it hidden with its output captured, picks
 * the rule matching its exit code (the "*" rule otherwise), and deletes the script through
 * remove_script. apply_pre_install_results later takes the runs that call returned, substitutes
 * them into setting templates, and hands each changed setting to the caller's commit.
 */
#include "pre_install.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "base/log.hpp"
#include "base/text.hpp"
#include "defaults.hpp"
#include "platform/folders.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace installer {

namespace {

constexpr const char* kTarget = "installer::pre_install";

// The private folder of one script; removed with the script when the run is over.
struct ScriptFolder {
  Path folder;
  Path script;
};

// The script file goes first and its folder only after it, because a folder that still holds the
// file cannot be removed; both failures are only logged.
void remove_script(const ScriptFolder& written) {
  if (auto removed = platform::remove_file(written.script); !removed) {
    LOG_ERROR(kTarget, "Could not delete temp script: {}",
              fmt_error(Error::FileDeletion{removed.error(), written.script}));
    return;  // the folder still holds the script
  }
  if (auto removed = platform::remove_directory(written.folder); !removed) {
    LOG_ERROR(kTarget, "Could not delete temp script: {}",
              fmt_error(Error::DirectoryDelete{removed.error(), written.folder}));
  }
}

// Writes the script's program into a new private folder of `temp`.
Result<ScriptFolder> write_script(const PreInstallScript& script, const Path& temp) {
  // The folder is named with the package id and a dot as its prefix.
  auto folder = platform::create_private_directory(temp, fmt::format("{}.", package_id()));
  if (!folder) return fail(Error::DirectoryCreate{folder.error(), temp});
  // The file name puts the process id and the script id before the script's own file name, so two
  // scripts, or two runs, never write to the same name.
  ScriptFolder written{*folder, *folder / fmt::format("{}.{}.{}", platform::current_process_id(),
                                                      script.id, script.file_name)};
  if (auto done = decompress_to_file(written.script, script.data); !done) {
    // Nothing of a failed write stays behind.
    (void)platform::remove_file(written.script);
    (void)platform::remove_directory(written.folder);
    return fail(std::move(done.error()));
  }
  return written;
}

}  // namespace

Result<std::vector<PreInstallRun>> run_pre_install_scripts(std::span<const PreInstallScript> scripts) {
  LOG_INFO(kTarget, "Running pre script(s)");
  const Path temp = windows_temp_dir();
  std::vector<PreInstallRun> runs;
  for (const PreInstallScript& script : scripts) {
    LOG_INFO(kTarget, "Preparing script {}", script.id);
    auto written = write_script(script, temp);
    if (!written) {
      LOG_ERROR(kTarget, "Could not copy pre install script to temp folder: {}",
                fmt_error(written.error()));
      continue;
    }
    platform::ProcessOptions options;
    options.program = written->script;
    options.arguments = script.arguments();
    LOG_INFO(kTarget, "Arguments: {}", debug_list(options.arguments));
    options.no_window = true;
    options.capture_output = true;
    auto output = platform::run_process(options);
    if (!output) {
      // The script stays where it was written.
      LOG_ERROR(kTarget, "Error at creating pre install command: {}",
                platform::os_error_text(output.error()));
      continue;
    }
    std::string out = utf8_lossy(output->stdout_bytes);
    LOG_INFO(kTarget, "script stdout: \n{}", out);
    LOG_INFO(kTarget, "script stderr: \n{}", utf8_lossy(output->stderr_bytes));

    // The default rule is looked up before the exit code's own rule. A script whose rules lack "*"
    // ends the whole call with a configuration error, and the results of scripts that already ran
    // are dropped.
    const auto rules = script.results();
    const PreInstallResultRule* fallback = nullptr;
    for (const auto& rule : rules) {
      if (rule.pattern == "*") {
        fallback = &rule;
        break;
      }
    }
    if (fallback == nullptr) {
      remove_script(*written);
      return fail(Error::ConfigurationError{"No default value found"});
    }
    // Rules name exit codes as decimal text, so the code is compared as text: exit code 3 matches
    // a rule with pattern "3", and with no such rule the "*" rule holds.
    const std::string code = std::to_string(output->exit_code);
    const PreInstallResultRule* chosen = fallback;
    for (const auto& rule : rules) {
      if (rule.pattern == code) {
        chosen = &rule;
        break;
      }
    }
    PreInstallRun run;
    run.id = std::string(script.id);
    run.return_value = output->exit_code;
    run.action = chosen->action;
    run.use_stdout_value = chosen->use_stdout_value;
    run.stdout = std::move(out);
    // Only a message other than kNoMessage is kept; otherwise the run's message stays as
    // default-constructed.
    if (chosen->message != kNoMessage) run.message = chosen->message;
    runs.push_back(std::move(run));
    remove_script(*written);
  }
  return runs;
}

Result<std::vector<PreInstallRun>> run_pre_install_scripts() {
  return run_pre_install_scripts(pre_install_scripts());
}

void apply_pre_install_results(std::vector<ProductSettingList>& settings,
                               std::span<const PreInstallRun> runs, CommitSetting commit) {
  for (ProductSettingList& list : settings) {
    for (ProductSetting& setting : list.settings) {
      const SettingCommon& common = setting.common;
      // A setting without a template or without pre-install ids keeps its default and is not
      // committed.
      if (common.default_template.empty() || common.pre_install_ids.empty()) continue;
      std::string text = common.default_template;
      for (const std::string& id : common.pre_install_ids) {
        const PreInstallRun* run = nullptr;
        for (const auto& r : runs) {
          if (r.id == id) {
            run = &r;
            break;
          }
        }
        if (run == nullptr) {
          LOG_ERROR("installer::install", "Pre-install id: '{}' is not found", id);
          continue;
        }
        const std::string value =
            run->use_stdout_value ? run->stdout : std::to_string(run->return_value);
        const std::string placeholder = "{" + id + "}";
        // The search resumes after the inserted value, so a value that itself contains the
        // placeholder is not expanded again. For example, "{a}-{a}" with value "7" becomes "7-7".
        for (std::size_t at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + value.size())) {
          text.replace(at, placeholder.size(), value);
        }
      }
      std::visit(
          [&text](auto& kind) {
            // A bool setting's default is true only for the exact text "1"; "01", "true" or an
            // output with a trailing newline give false.
            if constexpr (std::is_same_v<std::decay_t<decltype(kind)>, BoolSetting>) {
              kind.default_value = text == "1";
            } else {
              kind.default_value = text;
            }
          },
          setting.kind);
      // Called for every setting that has a template and ids, even when none of its placeholders
      // was replaced.
      commit(setting);
    }
  }
}

}  // namespace installer
