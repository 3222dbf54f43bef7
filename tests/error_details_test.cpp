/*
 * Checks how each installer Error becomes the details an error dialog shows. There are three
 * forms: Corrupted; Message, with text lines and a number or kNoMessage; and Command, with the
 * command and its status code as text. detail_cases lists one case per Error variant in the
 * variant's own order. The same table drives the per-variant check and the check that only one
 * variant yields the Corrupted form.
 */
#include <gtest/gtest.h>

#include "gui/error_details.hpp"

namespace installer {
namespace {

using platform::os_error_custom;
using platform::os_error_from_code;

using Lines = std::vector<std::string>;

// An error and the exact details it must give.
struct DetailCase {
  Error error;
  ErrorDetails details;
};

// One case per Error variant, in enumeration order.
std::vector<DetailCase> detail_cases() {
  // The path-based variants below show the path, a space, then this OS error text.
  const OsError denied = os_error_from_code(13);
  const std::string denied_text = "Permission denied (os error 13)";
  const Path dir("C:\\x");
  using M = ErrorDetails::Message;
  // Adding an Error variant needs a case at the same position here; otherwise the size or index
  // assertion fails.
  return {
      {Error::Action{"no InstallLocation"}, ErrorDetails::Corrupted{{"no InstallLocation"}, 46}},
      {Error::ConfigurationError{"No default value found"}, M{{"No default value found"}, kNoMessage}},
      {Error::UnexpectedReturnCode{"msiexec.exe /i a.msi", -1},
       ErrorDetails::Command{"msiexec.exe /i a.msi", "-1"}},
      {Error::Io{denied}, M{{denied_text}, 24}},
      {Error::InstallerAlreadyRunning{}, M{{"Another installer is running"}, kNoMessage}},
      {Error::DirectoryCreate{denied, dir}, M{{"C:\\x " + denied_text}, 98}},
      {Error::DirectoryDelete{denied, dir}, M{{"C:\\x " + denied_text}, 89}},
      {Error::FileCreate{denied, dir}, M{{"C:\\x " + denied_text}, 98}},
      {Error::FileDecompression{os_error_custom("incomplete frame"), dir},
       M{{"C:\\x incomplete frame"}, 93}},
      {Error::FileDeletion{denied, dir}, M{{"C:\\x " + denied_text}, 89}},
      {Error::FileCanonicalize{denied, dir}, M{{"C:\\x " + denied_text}, 93}},
      {Error::MsiProduct{1605, "unknown product"}, M{{"unknown product"}, kNoMessage}},
      {Error::MutexError{"Access is denied."}, M{{"Access is denied."}, kNoMessage}},
      {Error::ParseInt{{ParseIntErrorKind::Empty}},
       M{{"cannot parse integer from empty string"}, kNoMessage}},
      {Error::PathCreationErrors{{"a", "b"}}, M{{"a", "b"}, 98}},
      {Error::PathModificationErrors{{"c"}}, M{{"c"}, 106}},
      {Error::PathDeletionErrors{{"d", "e"}}, M{{"d", "e"}, 106}},
      {Error::ProductNotFound{},
       M{{"Could not detect product in the installation directory"}, kNoMessage}},
      {Error::JoinError{{"task 7 was cancelled"}}, M{{"task 7 was cancelled"}, kNoMessage}},
      {Error::Resource{"Could not find binary"}, M{{"Could not find binary"}, 93}},
      {Error::RestartManager{5, "RmGetList failed"}, M{{"RmGetList failed"}, 45}},
      {Error::RegistryEncodeError{"bad value"}, M{{"bad value"}, 21}},
      {Error::RunningProcesses{{"a.exe", "b.exe"}}, M{{"a.exe", "b.exe"}, 105}},
      {Error::JsonError{{JsonErrorCategory::Data, "missing field `language`", 21, 1}},
       M{{"missing field `language` at line 21 column 1"}, kNoMessage}},
      {Error::InstallerDataError{FileError{FileError::FileNotWritten{}}},
       M{{"File is not created/opened"}, 93}},
      {Error::MissingInstallerData{{"data.qdarchive"}}, M{{"data.qdarchive"}, 5}},
      {Error::Windows{WindowsError::with_message(static_cast<std::int32_t>(0x80070005),
                                                 "Access is denied.")},
       M{{"Access is denied. (0x80070005)"}, 24}},
      {Error::WindowsExplorer{}, M{{}, 56}},
      {Error::MissingTermAndCondition{},
       M{{"Missing term and condition for silent installer"}, kNoMessage}},
      {Error::PreInstallationScriptError{}, M{{"Pre installer script returned error"}, kNoMessage}},
  };
}

TEST(ErrorDetails, EveryVariantHasItsFormMessageAndLines) {
  const auto cases = detail_cases();
  // Stops the test when the table size and the variant count differ, since the index checks would
  // then be meaningless.
  ASSERT_EQ(cases.size(), kErrorVariantCount);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(std::string(error_variant_name(cases[i].error)));
    // Confirms that the table follows the variant order.
    EXPECT_EQ(cases[i].error.index(), i);
    EXPECT_EQ(error_detail_lines(cases[i].error), cases[i].details);
  }
}

TEST(ErrorDetails, StatusCodesKeepTheirSign) {
  auto details = error_detail_lines(Error::UnexpectedReturnCode{"setup.exe", 1603});
  ASSERT_TRUE(details.is<ErrorDetails::Command>());
  EXPECT_EQ(details.get<ErrorDetails::Command>()->code, "1603");
  details = error_detail_lines(Error::UnexpectedReturnCode{"setup.exe", INT32_MIN});
  // The code is signed decimal text; INT32_MIN comes out in full.
  EXPECT_EQ(details.get<ErrorDetails::Command>()->code, "-2147483648");
}

TEST(ErrorDetails, EmptyListsAndMessagelessWindowsErrors) {
  // An empty process list still gives the Message form and its number, with no lines.
  EXPECT_EQ(error_detail_lines(Error::RunningProcesses{{}}),
            ErrorDetails(ErrorDetails::Message{{}, 105}));
  // A Windows error without a message shows only its hex code.
  EXPECT_EQ(error_detail_lines(Error::Windows{WindowsError{static_cast<std::int32_t>(0x80070459), ""}}),
            ErrorDetails(ErrorDetails::Message{{"0x80070459"}, 24}));
}

TEST(ErrorDetails, OnlyTheCorruptedKeyGivesTheCorruptedForm) {
  for (const auto& c : detail_cases()) {
    // Every case is checked both ways: each Action gives Corrupted, and each other variant does
    // not.
    EXPECT_EQ(error_detail_lines(c.error).is<ErrorDetails::Corrupted>(), c.error.is<Error::Action>());
  }
}

}  // namespace
}  // namespace installer
