/*
 * Checks the text forms of installer errors: the user-facing display text and the structured debug
 * text of every Error and FileError variant. It also covers which variants carry a source error,
 * the integer-parse and Windows error messages, and moving an error to another thread. error_cases
 * holds one row per Error variant in variant order, and both the display test and the source test
 * walk it.
 */
#include <gtest/gtest.h>

#include <thread>
#include <type_traits>

#include "error.hpp"

namespace installer {
namespace {

using platform::os_error_custom;
using platform::os_error_from_code;

// OS error 2 with its expected display and debug texts, reused by the path-based rows.
const OsError kNotFound = os_error_from_code(2);  // ENOENT
const std::string kNotFoundText = "No such file or directory (os error 2)";
const std::string kNotFoundDebug =
    "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }";

struct ErrorCase {
  Error error;
  std::string display;
  std::string debug;
};

std::vector<ErrorCase> error_cases() {
  const Path p("C:\\Program Files\\Quindle");
  const std::string pd = "C:\\Program Files\\Quindle";
  // The debug form of the path is quoted, with each backslash doubled; the display form shows it
  // unchanged.
  const std::string pq = "\"C:\\\\Program Files\\\\Quindle\"";
  // In debug text, variants without fields print as a bare name, single-value variants as
  // Name(value), and the others as Name { field: value, ... }.
  return {
      {Error::Action{"no InstallLocation"}, "Corrupted uninstall key encountered: no InstallLocation",
       "Action(\"no InstallLocation\")"},
      {Error::ConfigurationError{"No default value found"},
       "Wrong configuration encountered: No default value found",
       "ConfigurationError(\"No default value found\")"},
      {Error::UnexpectedReturnCode{"msiexec.exe", -1},
       "Executed command msiexec.exe returned non-zero: -1",
       "UnexpectedReturnCode { command: \"msiexec.exe\", status_code: -1 }"},
      {Error::Io{kNotFound}, "IO Error: " + kNotFoundText, "Io(" + kNotFoundDebug + ")"},
      {Error::InstallerAlreadyRunning{}, "Another installer is running", "InstallerAlreadyRunning"},
      {Error::DirectoryCreate{kNotFound, p}, "Error while creating directory " + pd + ": " + kNotFoundText,
       "DirectoryCreate { source: " + kNotFoundDebug + ", path: " + pq + " }"},
      {Error::DirectoryDelete{kNotFound, p}, "Error while deleting directory " + pd + ": " + kNotFoundText,
       "DirectoryDelete { source: " + kNotFoundDebug + ", path: " + pq + " }"},
      {Error::FileCreate{kNotFound, p}, "Could not create file " + pd + ": " + kNotFoundText,
       "FileCreate { source: " + kNotFoundDebug + ", path: " + pq + " }"},
      {Error::FileDecompression{os_error_custom("incomplete frame"), p},
       "Could not decompress " + pd + ": incomplete frame",
       "FileDecompression { source: Custom { kind: Other, error: \"incomplete frame\" }, path: " + pq + " }"},
      {Error::FileDeletion{kNotFound, p}, "Could not delete " + pd + ": " + kNotFoundText,
       "FileDeletion { source: " + kNotFoundDebug + ", path: " + pq + " }"},
      {Error::FileCanonicalize{kNotFound, p}, "Could not canonicalize " + pd + ": " + kNotFoundText,
       "FileCanonicalize { source: " + kNotFoundDebug + ", path: " + pq + " }"},
      {Error::MsiProduct{1605, "unknown product"},
       "Problem with retrieving installed product: unknown product, code: 1605",
       "MsiProduct { return_code: 1605, message: \"unknown product\" }"},
      {Error::MutexError{"Access is denied."}, "CreateMutex failed with error: Access is denied.",
       "MutexError(\"Access is denied.\")"},
      {Error::ParseInt{{ParseIntErrorKind::InvalidDigit}},
       "Parse Int Error: invalid digit found in string",
       "ParseInt(ParseIntError { kind: InvalidDigit })"},
      {Error::PathCreationErrors{{"a", "b"}}, "Error while creating paths",
       "PathCreationErrors { errors: [\"a\", \"b\"] }"},
      {Error::PathModificationErrors{{}}, "Error while modifying paths",
       "PathModificationErrors { errors: [] }"},
      {Error::PathDeletionErrors{{"C:\\x"}}, "Error while deleting paths",
       "PathDeletionErrors { errors: [\"C:\\\\x\"] }"},
      {Error::ProductNotFound{}, "Could not find product executable", "ProductNotFound"},
      {Error::JoinError{{"task 7 was cancelled"}}, "Async Join Error: task 7 was cancelled",
       "JoinError(JoinError(\"task 7 was cancelled\"))"},
      {Error::Resource{"Could not find binary"}, "Problem with resource: Could not find binary",
       "Resource(\"Could not find binary\")"},
      {Error::RestartManager{5, "Access is denied."},
       "Problem with restart manager: Access is denied., code: 5",
       "RestartManager { code: 5, message: \"Access is denied.\" }"},
      {Error::RegistryEncodeError{"nul in value"}, "Problem encoding registry data: nul in value",
       "RegistryEncodeError(\"nul in value\")"},
      {Error::RunningProcesses{{"a.exe", "b.exe"}},
       "The following process(es) are still running: [\"a.exe\", \"b.exe\"]",
       "RunningProcesses { processes: [\"a.exe\", \"b.exe\"] }"},
      {Error::JsonError{JsonError{JsonErrorCategory::Syntax, "expected value", 3, 7}},
       "Problem generating or reading JSON structure: expected value at line 3 column 7",
       "JsonError(Error(\"expected value\", line: 3, column: 7))"},
      {Error::InstallerDataError{FileError::FileNotWritten{}},
       "Error while reading installer data: File is not created/opened",
       "InstallerDataError(FileNotWritten)"},
      {Error::MissingInstallerData{{"setup.dat"}},
       "The following installer data are missing: [\"setup.dat\"]",
       "MissingInstallerData { files: [\"setup.dat\"] }"},
      {Error::Windows{WindowsError::from_win32(5)},
       "Windows API: Error { code: HRESULT(0x80070005), message: \"Access is denied.\" }",
       "Windows(Error { code: HRESULT(0x80070005), message: \"Access is denied.\" })"},
      {Error::WindowsExplorer{}, "Windows Explorer found in running processes", "WindowsExplorer"},
      {Error::MissingTermAndCondition{}, "Missing term and condition for silent installer",
       "MissingTermAndCondition"},
      {Error::PreInstallationScriptError{}, "Pre installer script returned error",
       "PreInstallationScriptError"},
  };
}

TEST(Error, DisplayAndDebugOfEveryVariant) {
  const auto cases = error_cases();
  ASSERT_EQ(cases.size(), kErrorVariantCount);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(error_variant_name(c.error));
    // Confirms that rows follow the variant order.
    EXPECT_EQ(c.error.index(), i) << "variants are numbered in table order";
    EXPECT_EQ(fmt_error(c.error), c.display);
    EXPECT_EQ(debug_fmt_error(c.error), c.debug);
    // The debug form starts with the variant's name, which users see.
    EXPECT_EQ(c.debug.rfind(std::string(error_variant_name(c.error)), 0), 0u);
  }
}

TEST(Error, RunningProcessesWithNone) {
  // An empty process list prints as [].
  EXPECT_EQ(fmt_error(Error::RunningProcesses{{}}), "The following process(es) are still running: []");
}

TEST(Error, SourcesOfTheVariantsThatHaveOne) {
  for (const auto& c : error_cases()) {
    SCOPED_TRACE(error_variant_name(c.error));
    const auto src = error_source(c.error);
    // Exactly these eleven variants carry a source; every other row must give none.
    const bool expected = c.error.is<Error::Io>() || c.error.is<Error::DirectoryCreate>() ||
                          c.error.is<Error::DirectoryDelete>() || c.error.is<Error::FileCreate>() ||
                          c.error.is<Error::FileDecompression>() || c.error.is<Error::FileDeletion>() ||
                          c.error.is<Error::FileCanonicalize>() || c.error.is<Error::ParseInt>() ||
                          c.error.is<Error::JoinError>() || c.error.is<Error::JsonError>() ||
                          c.error.is<Error::InstallerDataError>();
    EXPECT_EQ(src.has_value(), expected);
  }
  auto src = error_source(Error::InstallerDataError{FileError::FileNotWritten{}});
  ASSERT_TRUE(src);
  // The source of InstallerDataError is the wrapped FileError itself, read from the source variant
  // by get_if.
  const auto* inner = std::get_if<FileError>(&*src);
  ASSERT_NE(inner, nullptr);
  EXPECT_TRUE(inner->is<FileError::FileNotWritten>());
  // FileNotWritten has no source of its own, so the chain ends there.
  EXPECT_FALSE(file_error_source(*inner).has_value());
  // The source text is the OS error's display text alone, without the path.
  EXPECT_EQ(error_source_text(*error_source(Error::FileCreate{kNotFound, "x"})), kNotFoundText);
}

TEST(FileError, DisplayAndDebugOfEveryVariant) {
  struct Case {
    FileError error;
    std::string display;
    std::string debug;
    bool has_source;
  };
  // Only FileDecompress, FileCompress, Io, StripPrefix and Utf8 carry a source. Utf8Failure{5, 1}
  // prints as 1 invalid byte at index 5.
  const Case cases[] = {
      {FileError::FileCreation{"a"}, "Could not create file: a", "FileCreation(\"a\")", false},
      {FileError::FileDeletion{"a"}, "Could not delete file: a", "FileDeletion(\"a\")", false},
      {FileError::DirectoryCreation{"d"}, "Could not create directory: d", "DirectoryCreation(\"d\")", false},
      {FileError::FileDecompress{kNotFound, "C:\\x"}, "Could not decompress C:\\x: " + kNotFoundText,
       "FileDecompress { source: " + kNotFoundDebug + ", path: \"C:\\\\x\" }", true},
      {FileError::FileCompress{kNotFound, "C:\\x"}, "Could not compress C:\\x: " + kNotFoundText,
       "FileCompress { source: " + kNotFoundDebug + ", path: \"C:\\\\x\" }", true},
      {FileError::FileNotWritten{}, "File is not created/opened", "FileNotWritten", false},
      {FileError::EmptySource{"C:\\data"}, "\"C:\\\\data\" is empty", "EmptySource(\"C:\\\\data\")", false},
      {FileError::Io{kNotFound}, "IO Error: " + kNotFoundText, "Io(" + kNotFoundDebug + ")", true},
      {FileError::StripPrefix{}, "StripPrefix Error: prefix not found", "StripPrefix(StripPrefixError(()))", true},
      {FileError::Utf8{Utf8Failure{5, 1}}, "UTF8 Conversion Error: invalid utf-8 sequence of 1 bytes from index 5",
       "Utf8(Utf8Error { valid_up_to: 5, error_len: Some(1) })", true},
  };
  // A new FileError variant needs a row here, in order.
  ASSERT_EQ(std::size(cases), kFileErrorVariantCount);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].debug);
    EXPECT_EQ(cases[i].error.index(), i);
    EXPECT_EQ(fmt_file_error(cases[i].error), cases[i].display);
    EXPECT_EQ(debug_fmt_file_error(cases[i].error), cases[i].debug);
    EXPECT_EQ(file_error_source(cases[i].error).has_value(), cases[i].has_source);
  }
}

TEST(Error, PathsThatAreNotUtf8ShowReplacementCharacters) {
  // The literal is split so the hex escape does not take "b" as another digit. The invalid byte
  // shows as U+FFFD.
  Error e = Error::FileCreate{kNotFound, Path(std::string("/tmp/a\xff" "b"))};
  EXPECT_EQ(fmt_error(e), "Could not create file /tmp/a\xEF\xBF\xBD" "b: " + kNotFoundText);
}

TEST(Error, ParseIntTexts) {
  EXPECT_EQ(parse_int_error_text({ParseIntErrorKind::Empty}), "cannot parse integer from empty string");
  EXPECT_EQ(parse_int_error_text({ParseIntErrorKind::PosOverflow}), "number too large to fit in target type");
  EXPECT_EQ(parse_int_error_text({ParseIntErrorKind::NegOverflow}), "number too small to fit in target type");
}

TEST(Error, MovesBetweenThreads) {
  static_assert(std::is_nothrow_move_constructible_v<Error> || std::is_move_constructible_v<Error>);
  Result<void> result = fail(Error::Resource{"x"});
  // The Result is moved into the lambda's capture and formatted on the other thread.
  std::thread t([r = std::move(result)]() mutable { EXPECT_EQ(fmt_error(r.error()), "Problem with resource: x"); });
  t.join();
}

TEST(WindowsErrorText, CodesAndMessages) {
  struct Case {
    std::uint32_t win32;
    std::int32_t hresult;
    std::string text;
  };
  // A Win32 code keeps its low 16 bits under 0x8007, so 0x12345 becomes 0x80072345. A code with a
  // known message prints the message then the hex code; otherwise it prints only the hex code.
  const Case cases[] = {
      {5, static_cast<std::int32_t>(0x80070005u), "Access is denied. (0x80070005)"},
      {2, static_cast<std::int32_t>(0x80070002u), "The system cannot find the file specified. (0x80070002)"},
      {0x12345, static_cast<std::int32_t>(0x80072345u), "0x80072345"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hresult_from_win32(c.win32), c.hresult);
    EXPECT_EQ(windows_error_text(c.hresult), c.text);
  }
  // Zero stays zero.
  EXPECT_EQ(hresult_from_win32(0), 0);
  // A value that already is a failure code is not wrapped again.
  EXPECT_EQ(hresult_from_win32(0x80040154u), static_cast<std::int32_t>(0x80040154u));
  EXPECT_EQ(hresult_from_win32(0x80070005u), static_cast<std::int32_t>(0x80070005u));
  // All ones read as int32 is -1.
  EXPECT_EQ(hresult_from_win32(0xFFFFFFFFu), -1);
  // The code prints as eight zero-padded hex digits.
  EXPECT_EQ(windows_error_debug(WindowsError{}), "Error { code: HRESULT(0x00000000), message: \"\" }");
}

}  // namespace
}  // namespace installer
