#include "payload.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/log.hpp"
#include "directories_utils.hpp"
#include "install_config.hpp"
#include "redistributable.hpp"
#include "platform/fs.hpp"
#include "platform/memory.hpp"
#include "platform/system.hpp"

namespace installer {

namespace {

constexpr const char* kTarget = "installer::install";

// The components of a path, the root left out.
std::vector<std::string> components_of(const Path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    if (part.has_root_directory() || part.empty()) continue;
    parts.push_back(part.native());
  }
  return parts;
}

bool ends_with_components(const std::vector<std::string>& have,
                          const std::vector<std::string>& want) {
  if (want.empty() || have.size() < want.size()) return false;
  return std::equal(want.rbegin(), want.rend(), have.rbegin());
}

// No more workers than this, whatever the machine: beyond it the largest
// file alone sets the time.
constexpr unsigned kMaxWorkers = 8;

// The memory that the decoders of one extraction may hold together (windows,
// buffers, frame pages not yet given back); a payload whose frames need large
// windows gets fewer workers.
constexpr std::uint64_t kDecoderMemory = 48ull << 20;

// The number of workers for `files`, whose largest frame is `largest`. One
// release is compressed with one setting, so the largest frame needs the
// largest window; only its header is read (reading every frame's header would
// bring pages around each of them into memory).
unsigned worker_count_for(std::span<const PayloadEntry> files, std::span<const std::uint8_t> largest) {
  const std::uint64_t per_decoder = std::max<std::uint64_t>(1, FrameDecoder::memory_for(largest));
  const std::uint64_t by_memory = std::max<std::uint64_t>(1, kDecoderMemory / per_decoder);
  const std::uint64_t wanted = std::min<std::uint64_t>(
      {platform::worker_count(kMaxWorkers), by_memory, std::max<std::uint64_t>(1, files.size())});
  return static_cast<unsigned>(wanted);
}

// Decodes every file with `decode(i, decoder)` on several threads, each with a
// decoder of its own, largest frames first so that the longest file does not
// start last. The calling thread decodes too, and hands each outcome to
// `report(i, outcome)` in list order as soon as the file and all before it are
// done; it returns when every file is reported. A file that fails, even by an
// exception, fails alone; with one worker, or when no thread can be started,
// the calling thread decodes everything itself.
template <class Decode, class Report>
void decode_files(std::span<const PayloadEntry> files, const Path& target_dir, Decode decode,
                  Report report) {
  const std::size_t count = files.size();
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return files[a].data.size() > files[b].data.size();
  });

  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<std::optional<Result<void>>> outcomes(count);

  std::size_t reported = 0;
  // Reports the files done in list order; waits for each when `wait` is set.
  auto report_done = [&](bool wait) {
    while (reported < count) {
      std::optional<Result<void>> outcome;
      {
        std::unique_lock lock(mutex);
        if (wait) finished.wait(lock, [&] { return outcomes[reported].has_value(); });
        if (!outcomes[reported]) return;
        outcome = std::move(outcomes[reported]);
      }
      report(reported, std::move(*outcome));
      ++reported;
    }
  };

  auto work = [&](bool reports) {
    std::optional<FrameDecoder> decoder;
    for (std::size_t k; (k = next.fetch_add(1)) < count;) {
      const std::size_t i = order[k];
      Result<void> outcome = [&]() -> Result<void> {
        try {
          if (!decoder) decoder.emplace();
          return decode(i, *decoder);
        } catch (const std::exception& e) {
          decoder.reset();  // it may have been left mid-frame
          return fail(Error::FileDecompression{platform::os_error_custom(e.what()),
                                               join_name(target_dir, files[i].name)});
        }
      }();
      {
        std::lock_guard lock(mutex);
        outcomes[i] = std::move(outcome);
      }
      finished.notify_one();
      if (reports) report_done(false);
    }
  };

  // Declared last, so that the helpers are joined before what they use goes.
  std::vector<std::jthread> helpers;
  const unsigned workers = count == 0 ? 1 : worker_count_for(files, files[order[0]].data);
  helpers.reserve(workers);
  for (unsigned w = 1; w < workers; ++w) {
    try {
      helpers.emplace_back(work, false);
    } catch (const std::system_error&) {
      break;  // fewer helpers; the calling thread still decodes what is left
    }
  }
  work(true);
  report_done(true);
}

// The file beneath the frames of `files` when they all lie in one read-only
// mapping of it, as the frames of the program's own image do. Workers read
// their frames from it: reading them through the mapping would make each
// worker give the pages back as it goes, and every page given back interrupts
// all the other workers (the processors drop the mapping together), which
// undid most of what the workers gained.
std::optional<platform::MappedFile> mapped_file_of(std::span<const PayloadEntry> files) {
  std::uintptr_t first = UINTPTR_MAX, last = 0;
  for (const PayloadEntry& f : files) {
    if (f.data.empty()) continue;
    const auto at = reinterpret_cast<std::uintptr_t>(f.data.data());
    first = std::min(first, at);
    last = std::max(last, at + f.data.size());
  }
  if (last == 0) return std::nullopt;
  return platform::MappedFile::of(reinterpret_cast<const void*>(first), last - first);
}

}  // namespace

Result<std::vector<PayloadFileRef>> find_payload_files(std::span<const PayloadFile> table,
                                                       std::span<const std::string> names) {
  std::vector<PayloadFileRef> found;
  found.reserve(names.size());
  for (const std::string& name : names) {
    const PayloadFile* hit = nullptr;
    for (const PayloadFile& row : table) {
      if (row.name == name) {
        hit = &row;
        break;
      }
    }
    if (!hit) return fail(Error::Resource{"Could not find binary"});
    found.push_back(*hit);
  }
  return found;
}

Result<std::vector<PayloadFileRef>> find_program_files(std::span<const std::string> names) {
  return find_payload_files(PROGRAM_FILES, names);
}

Result<std::vector<PayloadFileRef>> find_resource_files(std::span<const std::string> names) {
  return find_payload_files(RESOURCE_FILES, names);
}

std::vector<PayloadEntry> payload_entries(std::span<const PayloadFileRef> files) {
  std::vector<PayloadEntry> entries;
  entries.reserve(files.size());
  for (const auto& f : files) entries.push_back({f.name, f.data, f.size});
  return entries;
}

Result<void> extract_payload_file(const platform::Directory& target, const Path& target_dir,
                                  const PayloadEntry& file, FrameDecoder& decoder,
                                  const platform::MappedFile* source) {
  const Path path = join_name(target_dir, file.name);
  std::vector<std::string> components = split_name(file.name);
  if (components.empty() || name_is_absolute(file.name)) {
    return fail(Error::FileCreate{platform::os_error_invalid_input(), path});
  }
  const std::string name = std::move(components.back());
  components.pop_back();
  auto dir = target.open_below(components, false);
  if (!dir) return fail(Error::FileCreate{dir.error(), path});
  return decoder.decompress_into(*dir, name, file.data, file.size, path, source);
}

Result<void> extract_payload_files(std::span<const PayloadEntry> files, const Path& target_dir,
                                   bool install_redistributable) {
  if (install_redistributable) {
    LOG_INFO(kTarget, "Install redistributable");
    ::installer::install_redistributable(target_dir, true);
  }
  LOG_INFO(kTarget, "Creating installation directory structure");
  std::vector<std::string_view> names;
  names.reserve(files.size());
  for (const auto& f : files) names.push_back(f.name);

  std::vector<std::string> errors;
  const std::vector<std::string> dirs = parent_directories(std::span<const std::string_view>(names));
  // The target itself is the user's choice (links in its path are followed);
  // everything below it is walked without following a link.
  if (!dirs.empty()) {
    if (auto created = create_dir_checked(target_dir); !created) {
      std::string text = fmt_error(created.error());
      LOG_ERROR(kTarget, "Could not create {} directory: {}", path_text_lossy(target_dir), text);
      errors.push_back(std::move(text));
    }
  }
  auto target = platform::Directory::open(target_dir);
  for (const std::string& dir : dirs) {
    auto created = target ? target->open_below(split_name(dir), true)
                          : Expected<platform::Directory, OsError>(fail(target.error()));
    if (!created) {
      std::string text = fmt_error(Error::DirectoryCreate{created.error(), join_name(target_dir, dir)});
      LOG_ERROR(kTarget, "Could not create {} directory: {}", dir, text);
      errors.push_back(std::move(text));
    }
  }
  // Each file is reported in list order, its lines together, whatever order
  // the workers finish in.
  const platform::Directory* opened = target ? &*target : nullptr;
  const OsError* open_error = target ? nullptr : &target.error();
  const std::optional<platform::MappedFile> source = mapped_file_of(files);
  const platform::MappedFile* from = source ? &*source : nullptr;
  decode_files(files, target_dir, [&](std::size_t i, FrameDecoder& decoder) -> Result<void> {
    if (!opened) return fail(Error::FileCreate{*open_error, join_name(target_dir, files[i].name)});
    return extract_payload_file(*opened, target_dir, files[i], decoder, from);
  }, [&](std::size_t i, Result<void> written) {
    LOG_INFO(kTarget, "Unpacking installer file: {}", files[i].name);
    if (!written) {
      std::string text = fmt_error(written.error());
      LOG_ERROR(kTarget, "Could not create file {}", text);
      errors.push_back(std::move(text));
    }
  });
  if (!errors.empty()) return fail(Error::PathCreationErrors{std::move(errors)});
  return {};
}

Result<void> copy_product_resources(std::span<const FilesInDir> resources,
                                    std::span<const PayloadFile> table) {
  LOG_INFO(kTarget, "Copying product resources");
  if (resources.empty()) {
    LOG_INFO(kTarget, "No resources to extract");
    return {};
  }
  for (const FilesInDir& resource : resources) {
    const std::string shown = path_text_lossy(resource.dir);
    if (!platform::metadata(resource.dir)) {
      LOG_INFO(kTarget, "Creating resources directory: {}", shown);
      if (auto created = create_dir_checked(resource.dir); !created) return created;
    }
    const std::vector<PayloadFileRef> files = TRY(find_payload_files(table, resource.names));
    const std::vector<PayloadEntry> entries = payload_entries(files);
    if (auto extracted = extract_payload_files(entries, resource.dir, false); !extracted) {
      return extracted;
    }
    LOG_INFO(kTarget, "Resource copied to {}", shown);
  }
  return {};
}

Result<void> copy_product_resources(const InstallConfig& config, std::span<const PayloadFile> table) {
  std::vector<FilesInDir> resources;
  resources.reserve(config.resources.size());
  for (const Resource& r : config.resources) resources.push_back({r.target_dir, r.files});
  return copy_product_resources(resources, table);
}

std::vector<Path> installed_binary_paths(const InstallConfig& config,
                                         std::span<const std::string_view> binaries) {
  std::vector<FilesInDir> groups;
  groups.push_back({resolved_base(config.install_dir), config.files});
  for (const Resource& r : config.resources) groups.push_back({resolved_base(r.target_dir), r.files});
  for (const Archive& a : config.archives) groups.push_back({resolved_base(a.target_dir), a.content});
  return installed_binary_paths(groups, binaries);
}

std::vector<Path> installed_binary_paths(std::span<const FilesInDir> groups,
                                         std::span<const std::string_view> binaries) {
  std::vector<std::vector<std::string>> wanted;
  wanted.reserve(binaries.size());
  for (std::string_view binary : binaries) wanted.push_back(split_name(binary));
  std::vector<Path> kept;
  for (const FilesInDir& group : groups) {
    for (const std::string& name : group.names) {
      Path candidate = join_name(group.dir, name);
      const std::vector<std::string> have = components_of(candidate);
      for (const auto& want : wanted) {
        if (ends_with_components(have, want)) {
          kept.push_back(std::move(candidate));
          break;
        }
      }
    }
  }
  return kept;
}

}  // namespace installer
