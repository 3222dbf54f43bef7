// The release build step as a program: its checks of a release and the tables it generates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::read_all;

// Parent directories are created first so nested release paths can be written; binary mode writes
// the content byte for byte.
void write(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the tool through the shell with its output streams sent to files in the temporary
// directory, and appends an echo of $? that stores the tool's exit status in tool.rc.
ToolRun run_tool(const testing::TempDir& dir, const std::string& args) {
  const fs::path out = dir / "tool.out", err = dir / "tool.err", rc = dir / "tool.rc";
  // Arguments are spliced into the command as given, so callers wrap paths in single quotes
  // themselves.
  const std::string cmd = std::string("'") + INSTALLER_RELEASE_BUILD + "' " + args + " >'" +
                          out.string() + "' 2>'" + err.string() + "'; echo $? >'" + rc.string() + "'";
  // The shell's status is that of the trailing echo, so 0 only means the command ran; the tool's
  // own code is read back from tool.rc.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return {std::stoi(read_all(rc)), read_all(out), read_all(err)};
}

// Two passes: the first manifest carries one fault per entry and every one must be named, and the
// second drops the program faults so the remaining checks report with their new line positions.
TEST(ReleaseBuild, RefusesAFaultyReleaseNamingEveryProblem) {
  testing::TempDir dir;
  write(dir / "rel" / "program" / "a.dll", "a");
  write(dir / "rel" / "program" / "b.dll", "b");
  write(dir / "rel" / "resources" / "r.txt", "r");
  // Tab-separated entries: a release line with name, year and two numbers, program files with
  // their product list, resources, pre-install scripts, binaries and needs.
  write(dir / "manifest.txt",
        "release\tPellora\t2026\t1\t0\n"
        "program\ta.dll\t3\n"
        "program\tA.DLL\t3\n"          // 3: same name where case is ignored
        "program\tb.dll\t\n"           // 4: no product
        "program\t../evil.dll\t3\n"    // 5
        "program\t/abs.dll\t3\n"       // 6
        "program\tC:\\abs.dll\t3\n"    // 7
        "program\t\t3\n"               // 8: empty name
        "program\tmissing.dll\t3\n"    // 9: no such file
        "program\tx\t14\n"             // 10: no such product
        "resource\tr.txt\n"
        "resource\tr.txt\n"            // 12
        "pre_install\ttest\tinstaller_cleanup.exe\tinstaller_cleanup.exe\n"  // 13
        "binary\tsub/x.dll\n"          // 14
        "needs\tprogram\tpellora.exe\n"        // 15
        "needs\tresource\tQdlogo.ico\n");      // 16
  const ToolRun r = run_tool(dir, "payload --manifest '" + (dir / "manifest.txt").string() +
                                  "' --release-dir '" + (dir / "rel").string() + "' --out-dir '" +
                                  (dir / "out").string() + "'");
  EXPECT_EQ(r.code, 1);
  const std::string m = (dir / "manifest.txt").string();
  // Each message starts with the manifest path and the entry's line; searching the error text
  // means order and extra output do not matter.
  for (const std::string& expected : {
           m + ":3: duplicate program file name \"A.DLL\" (first at line 2)",
           m + ":4: program file \"b.dll\" belongs to no product",
           m + ":5: program file \"../evil.dll\": a name that leaves its directory (\"..\")",
           m + ":6: program file \"/abs.dll\": an absolute name",
           m + ":7: program file \"C:\\abs.dll\": an absolute name",
           m + ":8: program file \"\": an empty name",
           m + ":9: program file \"missing.dll\" is missing from the release",
           m + ":10: \"14\" is no product value (0 to 13)",
       }) {
    EXPECT_NE(r.err.find(expected), std::string::npos) << expected << "\n" << r.err;
  }
  // A refused release must leave no generated tables behind.
  EXPECT_FALSE(fs::exists(dir / "out" / "payload_tables.cpp"));

  write(dir / "manifest.txt",
        "release\tPellora\t2026\t1\t0\n"
        "program\ta.dll\t3\n"
        "resource\tr.txt\n"
        "resource\tr.txt\n"
        "pre_install\ttest\tinstaller_cleanup.exe\tinstaller_cleanup.exe\n"
        "binary\tsub/x.dll\n"
        "needs\tprogram\tpellora.exe\n"
        "needs\tresource\tQdlogo.ico\n");
  const ToolRun r2 = run_tool(dir, "payload --manifest '" + (dir / "manifest.txt").string() +
                                   "' --release-dir '" + (dir / "rel").string() + "' --out-dir '" +
                                   (dir / "out").string() + "'");
  EXPECT_EQ(r2.code, 1);
  for (const std::string& expected : {
           m + ":4: duplicate resource file name \"r.txt\" (first at line 3)",
           m + ":5: pre-install script \"test\" uses the resource file \"installer_cleanup.exe\", which the release does not carry",
           m + ":6: binary name \"sub/x.dll\" is no plain file name",
           m + ":7: the configuration names the program file \"pellora.exe\", which the release does not carry",
           m + ":8: the configuration names the resource file \"Qdlogo.ico\", which the release does not carry",
       }) {
    EXPECT_NE(r2.err.find(expected), std::string::npos) << expected << "\n" << r2.err;
  }
  // The summary counts the five problems named above.
  EXPECT_NE(r2.err.find("release check failed (5 problems)"), std::string::npos) << r2.err;
  EXPECT_FALSE(fs::exists(dir / "out" / "payload_tables.cpp"));
}

TEST(ReleaseBuild, GeneratesTablesAndFrames) {
  testing::TempDir dir;
  write(dir / "rel" / "program" / "z.dll", std::string(5000, 'z'));
  write(dir / "rel" / "program" / "sub" / "a.dll", "shared");
  write(dir / "rel" / "program" / "empty", "");
  write(dir / "rel" / "resources" / "Presets" / "x.preset", "preset");
  write(dir / "rel" / "resources" / "tool.exe", "tool");
  write(dir / "rel" / "redistributable" / "redist.exe", "redist");
  // The comment line shows comments are skipped; the resource is named with a backslash but lives
  // in a folder on disk, and sub/a.dll belongs to products 4 and 3.
  write(dir / "manifest.txt",
        "# a small release\n"
        "release\tPellora\t2026\t1\t0\n"
        "program\tz.dll\t3\n"
        "program\tsub/a.dll\t4,3\n"
        "program\tempty\t3\n"
        "resource\tPresets\\x.preset\n"
        "resource\ttool.exe\n"
        "redistributable\tredist.exe\n"
        "pre_install\tcheck\ttool.exe\ttool.exe\n"
        "binary\tz.dll\n"
        "needs\tresource\ttool.exe\n");
  // --index asks for one tab-separated row per frame with the file name, offset and size.
  const ToolRun r = run_tool(dir, "payload --manifest '" + (dir / "manifest.txt").string() +
                                  "' --release-dir '" + (dir / "rel").string() + "' --out-dir '" +
                                  (dir / "out").string() + "' --index '" + (dir / "index.txt").string() +
                                  "'");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string blob = read_all(dir / "out" / "payload_frames.bin");
  const std::string tables = read_all(dir / "out" / "payload_tables.cpp");
  const std::string index = read_all(dir / "index.txt");

  // Frames follow each other in build order; the empty file has the fixed 9-byte frame.
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(index);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) f.push_back(field);
    rows.push_back(f);
  }
  // One row each for the three program files, two resources and one redistributable, in manifest
  // order.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[2][1], "empty");
  const std::size_t at = std::stoul(rows[2][2]);
  EXPECT_EQ(rows[2][3], "9");
  EXPECT_EQ(blob.substr(at, 9), std::string("\x28\xB5\x2F\xFD\x20\x00\x01\x00\x00", 9));
  // Each frame must start where the previous one ended and the last must end at the blob's size:
  // with z.dll's frame of N bytes, sub/a.dll's starts at N.
  std::uint64_t offset = 0;
  for (const auto& row : rows) {
    EXPECT_EQ(std::stoull(row[2]), offset) << row[1];
    offset += std::stoull(row[3]);
  }
  EXPECT_EQ(offset, blob.size());

  // The tables: names escaped, the per-product list by product then name, the
  // pre-install script on the frame of its resource.
  for (const std::string& expected : {
           std::string("{\"z.dll\", {kFrames + 0u, "),
           std::string("{\"Presets\\134x.preset\", {kFrames + "),
           std::string("{\"sub/a.dll\", 3u},\n    {\"z.dll\", 3u},\n    {\"sub/a.dll\", 4u}"),
           std::string("{\"check\", \"tool.exe\", {kFrames + ") + rows[4][2] + "u, " + rows[4][3] + "u}}",
           std::string("{\"redist.exe\", {kFrames + ") + rows[5][2] + "u, " + rows[5][3] + "u}}",
       }) {
    EXPECT_NE(tables.find(expected), std::string::npos) << expected << "\n" << tables;
  }
  EXPECT_NE(tables.find("{\"empty\", 3u},\n    {\"sub/a.dll\", 3u}"), std::string::npos);
  // The assembly file pulls the frame blob in with .incbin.
  EXPECT_NE(read_all(dir / "out" / "payload_frames.S").find(".incbin"), std::string::npos);

  // --patch 7 replaces the release line's last number, giving 2026, 1, 7.
  const ToolRun id = run_tool(dir, "identity --manifest '" + (dir / "manifest.txt").string() +
                                   "' --patch 7 --out '" + (dir / "id.cpp").string() + "'");
  ASSERT_EQ(id.code, 0) << id.err;
  EXPECT_NE(read_all(dir / "id.cpp").find("RELEASE_IDENTITY{\"Pellora\", 2026u, 1u, 7u}"),
            std::string::npos);
}

}  // namespace
}  // namespace installer
