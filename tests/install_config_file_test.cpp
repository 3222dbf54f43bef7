/*
 * Tests the record file install_config.json kept in an installation directory. Writing produces
 * exactly the serializer's text, and a new write replaces the old record as a whole. A write that
 * fails at an injected file-system step, or on a path that cannot be written, keeps the old file
 * and leaves no other file behind. Reading reports a missing directory, a missing file, malformed
 * JSON and a failing read, each naming the path and the cause in a fixed wording. Faults are
 * injected by name through ScopedFault and last only while the fault object lives.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "install_config_file.hpp"
#include "platform/faults.hpp"
#include "platform/fs.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace installer {
namespace {

using platform::faults::ScopedFault;
using testing::read_all;

// Small record with one registry row; the name tells an old record from a new one after a write.
InstallConfig sample_config(std::string name) {
  InstallConfig c;
  c.application_name = std::move(name);
  c.installer_name = "pellora2026.1.exe";
  c.install_dir = Path("C:\\Program Files\\Quindle\\Pellora 2026.1");
  c.log_file = Path("C:\\l.log");
  c.language = Language::DE;
  c.files = {"pellora.exe"};
  c.products = {Product::Pellora, Product::ZUZododazeZerararidez};
  c.registries = {Registry{Product::Pellora, "SOFTWARE\\Quindle", {Flag::VersionCheck},
                           {RegistryValue{"Path", "C:\\P", ValueType::String}}, std::nullopt, {}}};
  return c;
}

void write_text(const Path& p, const std::string& text) {
  // Binary mode writes the text byte for byte, so the reported positions depend only on the given
  // text.
  std::ofstream(p, std::ios::binary) << text;
}

std::string document(const InstallConfig& c) {
  json::StringSink sink;
  // Uses EXPECT rather than ASSERT because the helper returns a value; on failure it still returns
  // whatever reached the sink.
  EXPECT_TRUE(serialize_install_config(c, sink));
  return sink.data();
}

TEST(InstallConfigFile, WritesTheRecordAndReadsItBack) {
  testing::TempDir dir;
  ASSERT_TRUE(write_install_config_json(dir.path(), sample_config("Pellora")));
  const Path file = dir / "install_config.json";
  // The file holds exactly what the serializer gives for the same record.
  EXPECT_EQ(read_all(file), document(sample_config("Pellora")));
  auto read = read_install_config(dir.path());
  ASSERT_TRUE(read) << install_config_error_text(read.error());
  EXPECT_EQ(*read, sample_config("Pellora"));

  // A new record replaces the old one as a whole; nothing else is left in the directory.
  ASSERT_TRUE(write_install_config_json(dir.path(), sample_config("Second")));
  EXPECT_EQ(read_install_config(dir.path())->application_name, "Second");
  // Only the record file remains after a replacing write, so no temporary or backup file is left.
  EXPECT_EQ(platform::list_directory(dir.path()).value(), std::vector<std::string>{"install_config.json"});
}

TEST(InstallConfigFile, AFailedWriteKeepsTheOldRecordAndLeavesNoNewFile) {
  testing::TempDir dir;
  ASSERT_TRUE(write_install_config_json(dir.path(), sample_config("Old")));
  const Path file = dir / "install_config.json";
  const std::string old_text = read_all(file);
  // The expected error texts name the file through its lossy text form.
  const std::string file_display = path_text_lossy(file);

  InstallConfig bad_path = sample_config("New");
  // A byte that is not valid UTF-8 makes the log path unwritable as JSON, so the write fails
  // without any fault.
  bad_path.log_file = Path(std::string("C:\\log\xFF"));

  struct Case {
    const char* fault;  // nullptr: no fault, the record itself cannot be written
    InstallConfig config;
    std::string error;
  };
  const Case cases[] = {
      {"fs.create_file", sample_config("New"),
       "Could not create file " + file_display + ": No space left on device (os error 28)"},
      {"fs.write", sample_config("New"),
       "Problem generating or reading JSON structure: No space left on device (os error 28)"},
      {"fs.sync", sample_config("New"),
       "Problem generating or reading JSON structure: No space left on device (os error 28)"},
      {"fs.rename", sample_config("New"),
       "Could not create file " + file_display + ": No space left on device (os error 28)"},
      {nullptr, bad_path,
       "Problem generating or reading JSON structure: path contains invalid UTF-8 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault ? c.fault : "bad path");
    std::optional<ScopedFault> fault;
    // The fault carries error code 28, whose message the expected texts show. It is active only
    // for the write below.
    if (c.fault) fault.emplace(c.fault, 28);
    auto r = write_install_config_json(dir.path(), c.config);
    // Reset before the checks, so reading the old file back is not faulted.
    fault.reset();
    ASSERT_FALSE(r);
    // Failures at creating or renaming the file read "Could not create file". Failures at writing
    // or syncing, and the bad path, are reported as JSON errors.
    EXPECT_EQ(fmt_error(r.error()), c.error);
    // After each failure the old text is intact and no new file sits beside it.
    EXPECT_EQ(read_all(file), old_text);
    EXPECT_EQ(platform::list_directory(dir.path()).value(),
              std::vector<std::string>{"install_config.json"});
  }
  EXPECT_EQ(read_install_config(dir.path())->application_name, "Old");
}

TEST(InstallConfigFile, ReadingFailuresNameThePathAndTheCause) {
  testing::TempDir dir;
  const Path missing_dir = dir / "missing";
  // This message uses the path as given, since the path could not be resolved.
  auto r = read_install_config(missing_dir);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<InstallConfigError::CanonicalizeDir>());
  EXPECT_EQ(install_config_error_text(r.error()),
            "installation configuration dir `" + path_text_lossy(missing_dir) +
                "` can not be canonicalized: `No such file or directory (os error 2)`");

  // Once the directory resolves, messages name the file inside its resolved form.
  const Path canonical = platform::canonicalize(dir.path()).value();
  const std::string file = path_text_lossy(canonical / "install_config.json");
  // The directory exists but holds no record, which is an OpenFile error rather than a
  // canonicalize error.
  r = read_install_config(dir.path());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<InstallConfigError::OpenFile>());
  EXPECT_EQ(install_config_error_text(r.error()),
            "installation configuration file `" + file +
                "` can not be opened: `No such file or directory (os error 2)`");

  const std::string whole = document(sample_config("A"));
  const auto last_line = std::count(whole.begin(), whole.end(), '\n') + 1;
  const std::pair<std::string, std::string> unreadable[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      // The number ends where the reader sees the line feed after it.
      {"{\n  \"application_name\": 1\n}",
       "invalid type: integer `1`, expected a string at line 3 column 0"},
      {whole + "\nx", "trailing characters at line " + std::to_string(last_line + 1) + " column 1"},
  };
  for (const auto& [text, json_error] : unreadable) {
    SCOPED_TRACE(text);
    // Written into the resolved directory, which is the one the reader opens.
    write_text(canonical / "install_config.json", text);
    r = read_install_config(dir.path());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<InstallConfigError::Deserialize>());
    EXPECT_EQ(install_config_error_text(r.error()),
              "installation configuration file `" + file + "` can not be deserialized: `" +
                  json_error + "`");
  }

  // A failing read is the stream's own error, without a position.
  write_text(canonical / "install_config.json", document(sample_config("A")));
  {
    // Scoped to this block, so only this one read fails, with code 5.
    ScopedFault fault("fs.read", 5);
    r = read_install_config(dir.path());
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(install_config_error_text(r.error()),
            "installation configuration file `" + file +
                "` can not be deserialized: `Input/output error (os error 5)`");
  // The same file reads fine once the fault is gone, so the failure came from the read and not
  // from the text.
  EXPECT_TRUE(read_install_config(dir.path()));
}

}  // namespace
}  // namespace installer
