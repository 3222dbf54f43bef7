/*
 * Prepares the parsed arguments before any mode runs and carries out the extract mode. Relative
 * --dir and --log-file paths are made absolute in place, and --dir is checked for characters that
 * Windows paths cannot hold. The extract mode creates its target, unpacks into it and logs under
 * one target name.
 */
#include "main_task.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "directories_utils.hpp"
#include "error.hpp"
#include "extract.hpp"
#include "platform/fs.hpp"

namespace installer {

namespace {
constexpr std::string_view kTarget = "installer";
}  // namespace

void make_dir_absolute(InstallerArgs& args) {
  if (!args.dir || args.dir->is_absolute()) return;
  // When platform::absolute fails, --dir is left relative, as given.
  if (auto absolute = platform::absolute(*args.dir)) args.dir = std::move(*absolute);
}

void make_log_file_absolute(InstallerArgs& args) {
  if (args.log_file.empty() || args.log_file.is_absolute()) return;
  if (auto absolute = platform::absolute(args.log_file)) {
    args.log_file = std::move(*absolute);
  } else {
    args.log_file = Path(".") / args.log_file;
  }
}

Result<void> check_dir(const InstallerArgs& args) {
  if (!args.dir || !forbidden_in_windows_paths(args.dir->native())) return {};
  return fail(Error::ConfigurationError{
      fmt::format("Installation directory {} holds a character that no Windows path holds",
                  debug_quote(path_text_lossy(*args.dir)))});
}

int run_extract(const Path& target) {
  // Any entry already at the target, directory or not, skips creation; only a path whose metadata
  // cannot be read is treated as missing.
  if (!platform::metadata(target)) {
    LOG_INFO(kTarget, "Creating installation dir {}", path_text_lossy(target));
    if (auto created = create_dir_checked(target); !created) {
      LOG_ERROR(kTarget, "Could not create directory: {}", fmt_error(created.error()));
    }
  }
  if (auto extracted = extract_all_to_directory(target); !extracted) {
    LOG_ERROR(kTarget, "Error while extracting files to {}: {}", path_text_lossy(target),
              fmt_error(extracted.error()));
    return 1;
  }
  return 0;
}

}  // namespace installer
