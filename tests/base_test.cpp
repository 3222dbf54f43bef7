/*
 * Checks the base helpers: lossy and strict UTF-8 checking, debug quoting, escaping of record
 * fields, joining Windows-style names onto paths, the Result type with its TRY macro and error
 * adapters, and log capture. The small functions defined here, such as parse_positive, twice,
 * check, make_boxed, win32_call and text_call, only drive TRY through its cases: a value, void, a
 * move-only value, and errors of another type mapped by an adapter.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "error.hpp"

namespace installer {
namespace {

TEST(Utf8, LossyReplacesEachMaximalInvalidSequence) {
  struct Case {
    std::string in;
    std::string out;
  };
  // r is the replacement sequence for an invalid stretch. The cases show that a truncated sequence
  // becomes one r, while an encoded surrogate or an overlong form becomes one r per byte.
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xE2\x82", r},                 // truncated three-byte sequence: one replacement
      {"\xED\xA0\x80", r + r + r},     // encoded surrogate: each byte invalid
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", r + r},             // overlong
  };
  // The input is streamed with a failing expectation so that the case that went wrong can be seen.
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(Utf8, CheckReportsPositionAndLength) {
  EXPECT_FALSE(check_utf8("ok \xC3\xA9"));
  auto f = check_utf8("abc\xFF");
  ASSERT_TRUE(f);
  // The three valid bytes "abc" come before the bad byte, and error_len 1 covers that single byte.
  EXPECT_EQ(f->valid_up_to, 3u);
  EXPECT_EQ(f->error_len, 1u);
  auto g = check_utf8("ab\xE2\x82");
  ASSERT_TRUE(g);
  // A sequence cut off at the end has no error_len, and the failure text names the index where
  // that sequence starts (2 here).
  EXPECT_FALSE(g->error_len);
  EXPECT_EQ(utf8_failure_text(*g), "incomplete utf-8 byte sequence from index 2");
}

TEST(DebugQuote, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(debug_quote("C:\\a \"b\"\n\x01"), "\"C:\\\\a \\\"b\\\"\\n\\u{1}\"");
  EXPECT_EQ(debug_list({}), "[]");
  EXPECT_EQ(debug_list({"a", "b"}), "[\"a\", \"b\"]");
}

TEST(RecordField, EscapesSeparatorsAndReadsBack) {
  struct Case {
    std::string text;
    std::string field;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"C:\\dir\\t.txt", "C:\\\\dir\\\\t.txt"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // Every case must round-trip: escaping and then unescaping gives the text back, and the empty
    // text stays empty.
    EXPECT_EQ(escape_record_field(c.text), c.field) << c.text;
    EXPECT_EQ(unescape_record_field(c.field), c.text) << c.field;
  }
  // Other escapes give the character itself; a backslash at the end stays.
  EXPECT_EQ(unescape_record_field("\\q\\"), "q\\");
}

TEST(Paths, JoinNameFollowsWindowsRules) {
  struct Case {
    std::string base;
    std::string name;
    std::string joined;
  };
  const Case cases[] = {
      {"/opt/app", "presets\\a.xml", "/opt/app/presets/a.xml"},
      {"/opt/app", "presets/sub\\b.xml", "/opt/app/presets/sub/b.xml"},
      {"/opt/app", "\\\\server\\x", "/server/x"},
      {"/opt/app", "C:\\Data\\x", "/Data/x"},
      {"/opt/app", "/abs/y", "/abs/y"},
      {"/opt/app", "a\\\\b\\", "/opt/app/a/b"},
  };
  // Backslashes and slashes both split components. A UNC or drive-letter name loses its prefix and
  // becomes rooted, an absolute name replaces the base, and doubled or trailing separators
  // collapse.
  for (const auto& c : cases) EXPECT_EQ(join_name(c.base, c.name).string(), c.joined) << c.name;
  EXPECT_EQ(split_name("a\\b/c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(name_is_absolute("C:\\x"));
  // A drive prefix counts only at the start of a name.
  EXPECT_FALSE(name_is_absolute("x\\C:"));
}

TEST(Paths, TextLossyOrStrict) {
  const Path good("/tmp/é");
  const Path bad(std::string("/tmp/\xFF"));
  EXPECT_EQ(path_text(good).value(), "/tmp/é");
  auto r = path_text(bad);
  // Strict conversion fails on a path that is not UTF-8, but its error still carries the lossy
  // text.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().lossy, "/tmp/\xEF\xBF\xBD");
  EXPECT_EQ(path_text_lossy(bad), "/tmp/\xEF\xBF\xBD");
}

Result<int> parse_positive(int v) {
  if (v <= 0) return fail(Error::ConfigurationError{"not positive"});
  return v;
}

Result<int> twice(int v) {
  // TRY yields the value on success, and otherwise returns the error from the enclosing function,
  // so twice(-1) returns parse_positive's error unchanged.
  int x = TRY(parse_positive(v));
  return 2 * x;
}

Result<void> check(int v) {
  // As a statement, TRY drops the value, so check reports only whether parsing passed.
  TRY(parse_positive(v));
  return {};
}

// TRY also works as a subexpression, here inside make_unique, and with a move-only result type.
Result<std::unique_ptr<int>> make_boxed(int v) { return std::make_unique<int>(TRY(twice(v))); }

TEST(ResultTry, PropagatesErrorsAndYieldsValues) {
  EXPECT_EQ(twice(4).value(), 8);
  EXPECT_EQ(fmt_error(twice(-1).error()), "Wrong configuration encountered: not positive");
  EXPECT_TRUE(check(1));
  EXPECT_FALSE(check(0));
  EXPECT_EQ(*make_boxed(3).value(), 6);
}

// A call of another error type: a Win32 number, mapped to Error where it is propagated.
Expected<int, std::uint32_t> win32_call(int v) {
  if (v < 0) return fail(std::uint32_t{5});
  return v + 1;
}

// The two overloads let one name serve as the adapter for both error types; overload resolution
// picks by the error type of each call.
Error win32_error(std::uint32_t code) { return Error::Windows{WindowsError::from_win32(code)}; }
Error win32_error(const std::string& text) { return Error::ConfigurationError{text}; }

Expected<int, std::string> text_call(int v) {
  if (v > 100) return fail(std::string("too large"));
  return v;
}

// One overloaded adapter for both error types.
Result<int> mapped_by_function(int v) {
  // The inner TRY maps text_call's string error, and its value feeds win32_call, whose code the
  // other overload maps. Trace: v=1 gives 1, then 2, then 20. v=-1 passes text_call and fails
  // win32_call with 5, which becomes a Windows error. v=101 stops at text_call with "too large".
  return 10 * TRY(win32_call(TRY(text_call(v), win32_error)), win32_error);
}

Result<void> mapped_by_lambda(int v) {
  // A lambda adapter can capture the argument and put it into the message, giving "-2 failed with
  // 5".
  TRY(win32_call(v), [v](std::uint32_t code) {
    return Error::ConfigurationError{fmt::format("{} failed with {}", v, code)};
  });
  return {};
}

TEST(ResultTry, AdapterMapsAnotherErrorTypeWhereItIsPropagated) {
  EXPECT_EQ(mapped_by_function(1).value(), 20);
  auto mapped = mapped_by_function(-1);
  ASSERT_FALSE(mapped);
  const auto* windows = mapped.error().get<Error::Windows>();
  ASSERT_NE(windows, nullptr);
  EXPECT_EQ(windows->error, WindowsError::from_win32(5));
  EXPECT_EQ(fmt_error(mapped_by_function(101).error()),
            "Wrong configuration encountered: too large");
  EXPECT_TRUE(mapped_by_lambda(0));
  EXPECT_EQ(fmt_error(mapped_by_lambda(-2).error()),
            "Wrong configuration encountered: -2 failed with 5");
}

TEST(Logging, CaptureSeesEventsWithTargetLevelAndSpans) {
  // The capture keeps Info and above, so the Debug event is dropped and only two events are seen.
  LogCapture capture(LogLevel::Info);
  LOG_DEBUG("installer::test", "hidden {}", 1);
  {
    // The span is active only inside this block. The event inside carries it, and the worker
    // thread's event carries none.
    LogSpan span("install", {{"dir", "/x"}});
    LOG_INFO("installer::test", "Creating {}", "dir");
  }
  std::thread([] {
    // The name is set on the worker thread only. Events also record the thread id, so the two
    // events differ there.
    set_log_thread_name("worker");
    LOG_ERROR("installer::other", "failed");
  }).join();
  auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "Creating dir");
  EXPECT_EQ(events[0].target, "installer::test");
  EXPECT_EQ(events[0].level, LogLevel::Info);
  ASSERT_EQ(events[0].spans.size(), 1u);
  EXPECT_EQ(events[0].spans[0].name, "install");
  EXPECT_GT(events[0].line, 0u);
  EXPECT_EQ(events[1].thread_name, "worker");
  EXPECT_TRUE(events[1].spans.empty());
  EXPECT_NE(events[0].thread_id, events[1].thread_id);
  EXPECT_EQ(capture.messages("installer::other"), (std::vector<std::string>{"failed"}));
}

}  // namespace
}  // namespace installer
