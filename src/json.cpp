/*
 * A streaming JSON reader and a pretty-printing JSON writer that work over byte sources and sinks
 * held in memory or in a file. The Reader pulls one byte at a time through a one-byte lookahead,
 * counting line and column for its errors. On top of it sit number, string and structure parsers,
 * an iterative skipper for unwanted values, and typed helpers that report mismatches as "invalid
 * type" or "invalid value" texts. The Writer keeps one has-value flag per open container, which
 * decides the comma, line break and two-space indent before each member or element.
 */
#include "json.hpp"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "base/text.hpp"

namespace installer::json {

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Returns -1 for any byte that is not a hex digit; hex4 refuses the escape on that.
int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes one code point as 1 to 4 UTF-8 bytes. For example U+00E9 gives 0xC0|(0xE9>>6) = 0xC3,
// then 0x80|(0xE9&0x3F) = 0xA9. parse_escape never passes a surrogate: it refuses a lone trailing
// one and combines a pair first.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The digits of a number as it is read, kept to the precision a double can use.
class DecimalDigits {
 public:
  // Leading zeros are dropped. Digits past kKept are not stored but each one raises the exponent,
  // so "1" followed by 900 zeros still scales correctly.
  void integer_digit(int c) {
    if (c != '0') nonzero_ = true;
    if (digits_.empty() && c == '0') return;
    if (digits_.size() < kKept) {
      digits_.push_back(static_cast<char>(c));
    } else {
      ++exponent_;  // a dropped digit before the point still scales the value
    }
  }
  // Zeros before the first significant fraction digit only lower the exponent. For example "0.05":
  // the '0' gives exponent -1, then '5' is kept with exponent -2, which is "5e-2". Fraction digits
  // past kKept are simply dropped.
  void fraction_digit(int c) {
    if (c != '0') nonzero_ = true;
    if (digits_.empty() && c == '0') {
      --exponent_;
      return;
    }
    if (digits_.size() < kKept) {
      digits_.push_back(static_cast<char>(c));
      --exponent_;
    }
  }
  // Adds the explicit "e" part of the number to the place-value exponent gathered from the digits.
  void add_exponent(std::int64_t e) { exponent_ += e; }
  // True once any nonzero digit was seen. parse_number uses it to decide whether an oversized
  // positive exponent overflows or yields zero.
  bool nonzero() const { return nonzero_; }
  // The magnitude, rounded to the nearest double (infinity when too large).
  double value() const {
    // No stored digit means every digit was zero, so the value is 0.0.
    if (digits_.empty()) return 0.0;
    // Lets strtod do the correct rounding. Overflow comes back as infinity, which parse_number
    // refuses.
    const std::string text = digits_ + "e" + std::to_string(exponent_);
    return std::strtod(text.c_str(), nullptr);
  }

 private:
  // More significant digits than this cannot change the nearest double.
  static constexpr std::size_t kKept = 800;
  std::string digits_;
  std::int64_t exponent_ = 0;
  bool nonzero_ = false;
};

void append_indent(std::string& out, std::size_t level) { out.append(level * 2, ' '); }

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case 0x08: out.append("\\b"); break;
      case 0x09: out.append("\\t"); break;
      case 0x0A: out.append("\\n"); break;
      case 0x0C: out.append("\\f"); break;
      case 0x0D: out.append("\\r"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          // Since c < 0x20, the high digit is always '0' or '1'.
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

JsonError io_error(const platform::OsError& error) {
  // An I/O failure has no position in the text, so line and column are 0.
  return JsonError{JsonErrorCategory::Io, platform::os_error_text(error), 0, 0};
}

// ---------------------------------------------------------------------------
// Streams

JsonResult<void> StringSink::write(std::string_view bytes) {
  data_.append(bytes);
  return {};
}

namespace {
constexpr std::size_t kFileBufferSize = 1 << 16;
constexpr std::size_t kReadBufferSize = 1 << 16;
}  // namespace

// The buffer may grow past kFileBufferSize by one write before it is flushed. Bytes below the
// limit stay buffered until flush() is called.
JsonResult<void> FileSink::write(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() >= kFileBufferSize) return flush();
  return {};
}

JsonResult<void> FileSink::flush() {
  if (buffer_.empty()) return {};
  auto written = file_.write_all(buffer_.data(), buffer_.size());
  // The buffer is cleared even when the write fails, so the bytes of a failed flush are not
  // written again.
  buffer_.clear();
  if (!written) return fail(io_error(written.error()));
  return {};
}

// Once the view is used up it returns 0, which the Reader takes as the end of input.
JsonResult<std::size_t> StringSource::read(char* buffer, std::size_t size) {
  const std::size_t n = std::min(size, data_.size());
  data_.copy(buffer, n);
  data_.remove_prefix(n);
  return n;
}

JsonResult<std::size_t> FileSource::read(char* buffer, std::size_t size) {
  auto n = file_.read(buffer, size);
  if (!n) return fail(io_error(n.error()));
  return *n;
}

// ---------------------------------------------------------------------------
// Writer

JsonResult<void> Writer::write_string(std::string_view text) {
  // Invalid UTF-8 is refused before anything reaches the sink.
  if (check_utf8(text)) {
    return fail(JsonError{JsonErrorCategory::Data, "text contains invalid UTF-8 characters", 0, 0});
  }
  std::string out;
  // The two extra bytes are for the quotes; escapes may still grow the string.
  out.reserve(text.size() + 2);
  append_escaped(out, text);
  return sink_.write(out);
}

JsonResult<void> Writer::write_bool(bool value) { return sink_.write(value ? "true" : "false"); }

JsonResult<void> Writer::write_null() { return sink_.write("null"); }

JsonResult<void> Writer::write_u64(std::uint64_t value) { return sink_.write(std::to_string(value)); }

JsonResult<void> Writer::write_i64(std::int64_t value) { return sink_.write(std::to_string(value)); }

// The separator before a member or element is a plain line break for the first one in a container
// and ",\n" after that. It is then indented to the current level. For example, the second key at
// level 1 gets ",\n  ".
std::string Writer::next_line() {
  std::string out = has_value_.back() ? ",\n" : "\n";
  has_value_.back() = true;
  append_indent(out, level_);
  return out;
}

JsonResult<void> Writer::open_container(char bracket) {
  // The level rises before the bracket is written, so the members inside are indented one step
  // deeper than the bracket.
  ++level_;
  has_value_.push_back(false);
  return sink_.write(std::string_view(&bracket, 1));
}

JsonResult<void> Writer::close_container(char bracket) {
  --level_;
  const bool had_value = has_value_.back();
  has_value_.pop_back();
  std::string out;
  // An empty container closes right after its opening bracket ("{}"). Otherwise the closing
  // bracket goes on its own line at the outer level, so one member gives "{\n  \"a\": 1\n}".
  if (had_value) {
    out.push_back('\n');
    append_indent(out, level_);
  }
  out.push_back(bracket);
  return sink_.write(out);
}

JsonResult<void> Writer::begin_object() { return open_container('{'); }

JsonResult<void> Writer::member_key(std::string_view key) {
  std::string out = next_line();
  append_escaped(out, key);
  out.append(": ");
  return sink_.write(out);
}

JsonResult<void> Writer::end_object() { return close_container('}'); }

JsonResult<void> Writer::begin_array() { return open_container('['); }

JsonResult<void> Writer::begin_element() { return sink_.write(next_line()); }

JsonResult<void> Writer::end_array() { return close_container(']'); }

JsonResult<void> write_path(Writer& w, const Path& path) {
  // Fails for a path whose text is not valid UTF-8, so no lossy form is ever written.
  auto text = path_text(path);
  if (!text) {
    return fail(JsonError{JsonErrorCategory::Data, "path contains invalid UTF-8 characters", 0, 0});
  }
  return w.write_string(*text);
}

// ---------------------------------------------------------------------------
// Numbers in error texts

std::string format_float(double value) {
  // Zero keeps its sign; NaN and the infinities have fixed texts.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits, then laid out: plain up to 16 integer digits,
  // "0.000ddd" down to four leading zeros, scientific otherwise.
  char buf[64];
  // Scientific form without a precision gives the shortest digits that read back as the same
  // double, for example "1.2345e+02".
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // from_chars accepts a '-' but not a '+', so the '+' is stripped first.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
  const int length = static_cast<int>(digits.size());
  // kk counts the digits before the point. For 123.45 the digits are "12345", exp10 is 2 and kk is
  // 3, so the second branch gives "123.45". For 100 the digits are "1" and kk is 3, so the first
  // branch pads to "100.0".
  const int kk = exp10 + 1;  // 10^(kk-1) <= value < 10^kk
  const int k = kk - length;
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += 'e';
    out += std::to_string(kk - 1);
  } else {
    out.push_back(digits[0]);
    out.push_back('.');
    out += digits.substr(1);
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

// Describes a number for an error text, for example "integer `5`" or "floating point `1.5`".
std::string number_unexpected_text(const Number& n) {
  switch (n.kind) {
    case Number::Kind::U64: return fmt::format("integer `{}`", n.u);
    case Number::Kind::I64: return fmt::format("integer `{}`", n.i);
    case Number::Kind::F64: break;
  }
  return "floating point `" + format_float(n.f) + "`";
}

// ---------------------------------------------------------------------------
// Reader: bytes and positions

JsonResult<int> Reader::fill_and_take() {
  // A new read is made only when every buffered byte has been taken. After a read of 0, at_end_
  // stays set and the source is never read again.
  if (buffer_pos_ == buffer_end_) {
    if (at_end_) return kEnd;
    // The read buffer is allocated on first use.
    if (buffer_.empty()) buffer_.resize(kReadBufferSize);
    auto n = source_.read(buffer_.data(), buffer_.size());
    if (!n) return fail(std::move(n).error());
    if (*n == 0) {
      at_end_ = true;
      return kEnd;
    }
    buffer_pos_ = 0;
    buffer_end_ = *n;
  }
  const int c = static_cast<unsigned char>(buffer_[buffer_pos_++]);
  // Positions count bytes, not characters. A line feed starts a new line at column 0, so the first
  // byte of a line is column 1. A byte held by peek has already moved the position.
  if (c == '\n') {
    ++line_;
    column_ = 0;
  } else {
    ++column_;
  }
  return c;
}

JsonResult<int> Reader::peek() {
  // Only one byte is held: repeated peeks return it without advancing until next() or eat() takes
  // it.
  if (peeked_ == kNone) peeked_ = TRY(fill_and_take());
  return peeked_;
}

JsonResult<int> Reader::next() {
  if (peeked_ != kNone) {
    const int c = peeked_;
    peeked_ = kNone;
    return c;
  }
  return fill_and_take();
}

JsonResult<int> Reader::peek_or_null() {
  const int c = TRY(peek());
  // Mapping the end to 0 lets the digit and character tests simply fail at the end of input.
  return c == kEnd ? 0 : c;
}

JsonResult<int> Reader::skip_whitespace() {
  for (;;) {
    const int c = TRY(peek());
    // Only the four JSON whitespace bytes are skipped. The first other byte is left peeked, not
    // consumed.
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    eat();
  }
}

JsonError Reader::error(JsonErrorCategory category, std::string message) const {
  return JsonError{category, std::move(message), line_, column_};
}
JsonError Reader::syntax_error(std::string message) const {
  return error(JsonErrorCategory::Syntax, std::move(message));
}
JsonError Reader::eof_error(std::string message) const {
  return error(JsonErrorCategory::Eof, std::move(message));
}
JsonError Reader::data_error(std::string message) const {
  return error(JsonErrorCategory::Data, std::move(message));
}

JsonError Reader::invalid_type(std::string_view found, std::string_view expected) const {
  return data_error(fmt::format("invalid type: {}, expected {}", found, expected));
}

JsonError Reader::invalid_value(std::string_view found, std::string_view expected) const {
  return data_error(fmt::format("invalid value: {}, expected {}", found, expected));
}

// Consumes the offending value only to describe it. For example, when a boolean is wanted and 42
// is found, the result is "invalid type: integer `42`, expected a boolean". A malformed literal,
// number or string yields its own syntax error instead. An array or object is only named, not
// consumed.
JsonError Reader::invalid_type_here(std::string_view expected) {
  auto peeked = peek();
  if (!peeked) return std::move(peeked).error();
  std::string found;
  const int c = *peeked;
  auto literal = [&](std::string_view rest, std::string_view text) -> std::optional<JsonError> {
    eat();
    if (auto r = expect_ident(rest); !r) return std::move(r).error();
    found = text;
    return std::nullopt;
  };
  auto number = [&](bool positive) -> std::optional<JsonError> {
    auto n = parse_number(positive);
    if (!n) return std::move(n).error();
    found = number_unexpected_text(*n);
    return std::nullopt;
  };
  std::optional<JsonError> failed;
  switch (c) {
    case 'n': failed = literal("ull", "null"); break;
    case 't': failed = literal("rue", "boolean `true`"); break;
    case 'f': failed = literal("alse", "boolean `false`"); break;
    case '-':
      eat();
      failed = number(false);
      break;
    case '"': {
      eat();
      auto s = parse_string();
      if (!s) return std::move(s).error();
      found = "string " + debug_quote(*s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (is_digit(c)) {
        failed = number(true);
        break;
      }
      return syntax_error("expected value");
  }
  if (failed) return std::move(*failed);
  return invalid_type(found, expected);
}

// The first byte of the literal has already been taken, so `rest` holds the remaining bytes.
JsonResult<void> Reader::expect_ident(std::string_view rest) {
  for (const char expected : rest) {
    const int c = TRY(next());
    if (c == kEnd) return fail(eof_error("EOF while parsing a value"));
    if (c != static_cast<unsigned char>(expected)) return fail(syntax_error("expected ident"));
  }
  return {};
}

// Called after any '-' has been taken; `positive` carries the sign. The integer digits feed both
// an exact u64 and the DecimalDigits. The u64 is kept while the value is still a plain integer;
// the DecimalDigits give the double once there is a fraction, an exponent or more digits than a
// u64 holds.
JsonResult<Number> Reader::parse_number(bool positive) {
  const int first = TRY(next());
  if (first == kEnd) return fail(eof_error("EOF while parsing a value"));
  DecimalDigits digits;
  std::uint64_t significand = 0;
  bool beyond_u64 = false;
  if (first == '0') {
    // Only one leading zero.
    if (is_digit(TRY(peek_or_null()))) return fail(syntax_error("invalid number"));
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    digits.integer_digit(first);
    for (;;) {
      const int c = TRY(peek_or_null());
      if (!is_digit(c)) break;
      eat();
      digits.integer_digit(c);
      const auto d = static_cast<std::uint64_t>(c - '0');
      if (!beyond_u64) {
        // Tests significand*10 + d > max without overflowing. 18446744073709551615 still fits, but
        // one more gives beyond_u64 and the number is read as a double.
        if (significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
          beyond_u64 = true;
        } else {
          significand = significand * 10 + d;
        }
      }
    }
  } else {
    return fail(syntax_error("invalid number"));
  }

  bool is_float = beyond_u64;
  int c = TRY(peek_or_null());
  if (c == '.') {
    eat();
    bool any = false;
    for (;;) {
      c = TRY(peek_or_null());
      if (!is_digit(c)) break;
      eat();
      digits.fraction_digit(c);
      any = true;
    }
    if (!any) {
      // "1." at the end of input is an EOF error; "1.x" is a syntax error.
      if (TRY(peek()) == kEnd) return fail(eof_error("EOF while parsing a value"));
      return fail(syntax_error("invalid number"));
    }
    is_float = true;
  }
  if (c == 'e' || c == 'E') {
    eat();
    bool positive_exp = true;
    const int sign = TRY(peek_or_null());
    if (sign == '+') {
      eat();
    } else if (sign == '-') {
      eat();
      positive_exp = false;
    }
    const int d = TRY(next());
    if (d == kEnd) return fail(eof_error("EOF while parsing a value"));
    if (!is_digit(d)) return fail(syntax_error("invalid number"));
    std::int32_t exp = d - '0';
    for (;;) {
      c = TRY(peek_or_null());
      if (!is_digit(c)) break;
      eat();
      const int digit = c - '0';
      // Same overflow test, for a 32-bit exponent.
      if (exp > (std::numeric_limits<std::int32_t>::max() - digit) / 10) {
        // An exponent beyond 32 bits: infinity is refused, anything else is zero.
        if (digits.nonzero() && positive_exp) return fail(syntax_error("number out of range"));
        for (;;) {
          c = TRY(peek_or_null());
          if (!is_digit(c)) break;
          eat();
        }
        Number n;
        n.kind = Number::Kind::F64;
        // Reached for a negative exponent, or for all-zero digits: the value underflows to a zero
        // that keeps the number's sign.
        n.f = positive ? 0.0 : -0.0;
        return n;
      }
      exp = exp * 10 + digit;
    }
    digits.add_exponent(positive_exp ? exp : -static_cast<std::int64_t>(exp));
    is_float = true;
  }

  Number n;
  if (!is_float) {
    // A negative integer is I64 up to 2^63. "-0" is the I64 0, and anything below -2^63 becomes a
    // double.
    if (positive) {
      n.kind = Number::Kind::U64;
      n.u = significand;
    } else if (significand <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      n.kind = Number::Kind::I64;
      n.i = -static_cast<std::int64_t>(significand);
    } else if (significand == static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      n.kind = Number::Kind::I64;
      n.i = std::numeric_limits<std::int64_t>::min();
    } else {
      n.kind = Number::Kind::F64;
      n.f = -static_cast<double>(significand);
    }
    return n;
  }
  const double magnitude = digits.value();
  // Decimal digits that round beyond the largest double are refused rather than read as infinity.
  if (std::isinf(magnitude)) return fail(syntax_error("number out of range"));
  n.kind = Number::Kind::F64;
  n.f = positive ? magnitude : -magnitude;
  return n;
}

// ---------------------------------------------------------------------------
// Reader: strings

JsonResult<std::string> Reader::parse_string() {
  // Called after the opening quote. Plain bytes are copied raw and escapes are decoded. UTF-8 is
  // checked once, over the whole result, so the error for a bad sequence has the position of the
  // closing quote.
  std::string out;
  for (;;) {
    const int c = TRY(next());
    if (c == kEnd) return fail(eof_error("EOF while parsing a string"));
    if (c == '"') break;
    if (c == '\\') {
      TRY(parse_escape(out));
      continue;
    }
    if (c < 0x20) {
      return fail(syntax_error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    out.push_back(static_cast<char>(c));
  }
  if (check_utf8(out)) return fail(syntax_error("invalid unicode code point"));
  return out;
}

namespace {

// Four hexadecimal digits of a \u escape.
JsonResult<std::uint32_t> hex4(Reader& r) {
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) {
    const int c = TRY(r.next());
    if (c == Reader::kEnd) return fail(r.eof_error("EOF while parsing a string"));
    const int v = hex_value(c);
    if (v < 0) return fail(r.syntax_error("invalid escape"));
    // Four hex digits, most significant first: "00e9" gives 0xE9.
    n = (n << 4) | static_cast<std::uint32_t>(v);
  }
  return n;
}

}  // namespace

JsonResult<void> Reader::parse_escape(std::string& out) {
  const int c = TRY(next());
  switch (c) {
    case kEnd: return fail(eof_error("EOF while parsing a string"));
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case '/': out.push_back('/'); return {};
    case 'b': out.push_back('\b'); return {};
    case 'f': out.push_back('\f'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'r': out.push_back('\r'); return {};
    case 't': out.push_back('\t'); return {};
    case 'u': break;
    default: return fail(syntax_error("invalid escape"));
  }
  const std::uint32_t n1 = TRY(hex4(*this));
  // A trailing surrogate without a leading one is refused.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail(syntax_error("lone leading surrogate in hex escape"));
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(out, n1);
    return {};
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  for (const char expected : {'\\', 'u'}) {
    const int p = TRY(peek());
    if (p == kEnd) return fail(eof_error("EOF while parsing a string"));
    eat();
    if (p != expected) return fail(syntax_error("unexpected end of hex escape"));
  }
  const std::uint32_t n2 = TRY(hex4(*this));
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(syntax_error("lone leading surrogate in hex escape"));
  append_utf8(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return {};
}

JsonResult<void> Reader::skip_string() {
  for (;;) {
    const int c = TRY(next());
    if (c == kEnd) return fail(eof_error("EOF while parsing a string"));
    if (c == '"') return {};
    if (c == '\\') {
      const int e = TRY(next());
      switch (e) {
        case kEnd: return fail(eof_error("EOF while parsing a string"));
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': TRY(hex4(*this)); break;
        default: return fail(syntax_error("invalid escape"));
      }
      continue;
    }
    if (c < 0x20) {
      return fail(syntax_error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
  }
}

// ---------------------------------------------------------------------------
// Reader: structure

JsonResult<void> Reader::enter() {
  // Every enter() is paired with leave(), so at most kMaxDepth - 1 arrays or objects can be open
  // at once.
  if (depth_ + 1 >= kMaxDepth) return fail(syntax_error("recursion limit exceeded"));
  ++depth_;
  return {};
}

// `first` belongs to the caller and starts true for each array. On ']' this returns false without
// taking it, and end_array() then consumes it. On true, the element's first byte is left peeked.
// "[1,]" is refused as a trailing comma.
JsonResult<bool> Reader::next_element(bool& first) {
  int c = TRY(skip_whitespace());
  if (c == ']') return false;
  if (c == ',' && !first) {
    eat();
    c = TRY(skip_whitespace());
  } else if (c != kEnd) {
    if (!first) return fail(syntax_error("expected `,` or `]`"));
    first = false;
  } else {
    return fail(eof_error("EOF while parsing a list"));
  }
  if (c == ']') return fail(syntax_error("trailing comma"));
  if (c == kEnd) return fail(eof_error("EOF while parsing a value"));
  return true;
}

// Closes an array whose caller wants no more elements. A further element is reported as trailing
// characters; a comma directly before ']' is reported as a trailing comma.
JsonResult<void> Reader::end_array() {
  const int c = TRY(skip_whitespace());
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
    eat();
    if (TRY(skip_whitespace()) == ']') return fail(syntax_error("trailing comma"));
    return fail(syntax_error("trailing characters"));
  }
  if (c == kEnd) return fail(eof_error("EOF while parsing a list"));
  return fail(syntax_error("trailing characters"));
}

// Works like next_element for objects. '}' gives nothing and is left for the caller. Otherwise the
// key is parsed, and parse_colon() must follow.
JsonResult<std::optional<std::string>> Reader::next_key(bool& first) {
  int c = TRY(skip_whitespace());
  if (c == '}') return std::optional<std::string>();
  if (c == ',' && !first) {
    eat();
    c = TRY(skip_whitespace());
  } else if (c != kEnd) {
    if (!first) return fail(syntax_error("expected `,` or `}`"));
    first = false;
  } else {
    return fail(eof_error("EOF while parsing an object"));
  }
  if (c == '"') {
    eat();
    std::string key = TRY(parse_string());
    return std::optional<std::string>(std::move(key));
  }
  if (c == '}') return fail(syntax_error("trailing comma"));
  if (c == kEnd) return fail(eof_error("EOF while parsing a value"));
  return fail(syntax_error("key must be a string"));
}

JsonResult<void> Reader::parse_colon() {
  const int c = TRY(skip_whitespace());
  if (c == ':') {
    eat();
    return {};
  }
  if (c == kEnd) return fail(eof_error("EOF while parsing an object"));
  return fail(syntax_error("expected `:`"));
}

// Checks the same number grammar as parse_number but keeps no value. A leading '-' has already
// been taken.
JsonResult<void> Reader::skip_number() {
  const int first = TRY(next());
  if (first == '0') {
    if (is_digit(TRY(peek_or_null()))) return fail(syntax_error("invalid number"));
  } else if (first >= '1' && first <= '9') {
    while (is_digit(TRY(peek_or_null()))) eat();
  } else {
    return fail(syntax_error("invalid number"));
  }
  const int c = TRY(peek_or_null());
  if (c == '.') return skip_decimal();
  if (c == 'e' || c == 'E') return skip_exponent();
  return {};
}

JsonResult<void> Reader::skip_decimal() {
  eat();
  bool any = false;
  while (is_digit(TRY(peek_or_null()))) {
    eat();
    any = true;
  }
  if (!any) return fail(syntax_error("invalid number"));
  const int c = TRY(peek_or_null());
  if (c == 'e' || c == 'E') return skip_exponent();
  return {};
}

JsonResult<void> Reader::skip_exponent() {
  eat();
  const int sign = TRY(peek_or_null());
  if (sign == '+' || sign == '-') eat();
  // An exponent needs at least one digit.
  if (!is_digit(TRY(next()))) return fail(syntax_error("invalid number"));
  while (is_digit(TRY(peek_or_null()))) eat();
  return {};
}

// The open brackets are kept in frames. After a scalar, or right after an opening bracket, the
// inner loop takes a comma or closes finished containers. In an object, the next key and its colon
// are checked before the loop goes on to the next value. For example "[]" opens and closes at
// once, with accept_comma false so that "[,1]" fails as "expected value".
JsonResult<void> Reader::skip_value() {
  // Iterative: the open arrays and objects are kept in a list, not on the stack.
  std::vector<char>& frames = skip_frames_;
  // skip_frames_ is a member, so its storage is reused from one skip to the next.
  frames.clear();
  for (;;) {
    int c = TRY(skip_whitespace());
    bool opened = false;
    switch (c) {
      case kEnd: return fail(eof_error("EOF while parsing a value"));
      case 'n': eat(); TRY(expect_ident("ull")); break;
      case 't': eat(); TRY(expect_ident("rue")); break;
      case 'f': eat(); TRY(expect_ident("alse")); break;
      case '-': eat(); TRY(skip_number()); break;
      case '"': eat(); TRY(skip_string()); break;
      case '[':
      case '{':
        TRY(enter());
        eat();
        frames.push_back(static_cast<char>(c));
        opened = true;
        break;
      default:
        if (!is_digit(c)) return fail(syntax_error("expected value"));
        TRY(skip_number());
    }
    // A scalar at the top level is the whole value.
    if (frames.empty()) return {};
    bool accept_comma = !opened;
    for (;;) {
      const char frame = frames.back();
      c = TRY(skip_whitespace());
      // A comma is only valid after a value, never right after an opening bracket.
      if (c == ',' && accept_comma) {
        eat();
        break;
      }
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        eat();
        frames.pop_back();
        leave();
        if (frames.empty()) return {};
        accept_comma = true;
        continue;
      }
      if (c == kEnd) {
        return fail(eof_error(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object"));
      }
      if (accept_comma) {
        return fail(syntax_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
      }
      // Right after an opening bracket with no closing one, the next value (or an object's key) is
      // read.
      break;
    }
    if (frames.back() == '{') {
      c = TRY(skip_whitespace());
      if (c == kEnd) return fail(eof_error("EOF while parsing an object"));
      if (c != '"') return fail(syntax_error("key must be a string"));
      eat();
      TRY(skip_string());
      TRY(parse_colon());
    }
  }
}

JsonResult<void> Reader::end() {
  // Only whitespace may follow the top-level value.
  if (TRY(skip_whitespace()) != kEnd) return fail(syntax_error("trailing characters"));
  return {};
}

// ---------------------------------------------------------------------------
// Typed values

JsonResult<void> read_text(Reader& r, std::string& out, std::string_view expected) {
  const int c = TRY(r.skip_whitespace());
  if (c == Reader::kEnd) return fail(r.eof_error("EOF while parsing a value"));
  if (c != '"') return fail(r.invalid_type_here(expected));
  r.eat();
  out = TRY(r.parse_string());
  return {};
}

JsonResult<void> read_bool(Reader& r, bool& out) {
  const int c = TRY(r.skip_whitespace());
  if (c == Reader::kEnd) return fail(r.eof_error("EOF while parsing a value"));
  if (c == 't') {
    r.eat();
    TRY(r.expect_ident("rue"));
    out = true;
    return {};
  }
  if (c == 'f') {
    r.eat();
    TRY(r.expect_ident("alse"));
    out = false;
    return {};
  }
  return fail(r.invalid_type_here("a boolean"));
}

namespace {

// Takes a '-' itself and passes the sign to parse_number; any non-number value becomes an
// invalid-type error.
JsonResult<Number> read_number(Reader& r, std::string_view expected) {
  const int c = TRY(r.skip_whitespace());
  if (c == Reader::kEnd) return fail(r.eof_error("EOF while parsing a value"));
  if (c == '-') {
    r.eat();
    return r.parse_number(false);
  }
  if (is_digit(c)) return r.parse_number(true);
  return fail(r.invalid_type_here(expected));
}

}  // namespace

JsonResult<void> read_u64(Reader& r, std::uint64_t& out) {
  // A negative integer other than zero is an invalid value. Any double, even "1.0" or "-0.0", is
  // an invalid type, giving "invalid type: floating point `1.0`, expected u64".
  const Number n = TRY(read_number(r, "u64"));
  switch (n.kind) {
    case Number::Kind::U64: out = n.u; return {};
    case Number::Kind::I64:
      // "-0" is the integer 0, which is in range.
      if (n.i == 0) {
        out = 0;
        return {};
      }
      return fail(r.invalid_value(number_unexpected_text(n), "u64"));
    case Number::Kind::F64: break;
  }
  return fail(r.invalid_type(number_unexpected_text(n), "u64"));
}

// An integer outside the 32-bit range is an invalid value, for example "invalid value: integer
// `3000000000`, expected i32". A double is an invalid type.
JsonResult<void> read_i32(Reader& r, std::int32_t& out) {
  const Number n = TRY(read_number(r, "i32"));
  switch (n.kind) {
    case Number::Kind::U64:
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) break;
      out = static_cast<std::int32_t>(n.u);
      return {};
    case Number::Kind::I64:
      if (n.i < std::numeric_limits<std::int32_t>::min() ||
          n.i > std::numeric_limits<std::int32_t>::max())
        break;
      out = static_cast<std::int32_t>(n.i);
      return {};
    case Number::Kind::F64:
      return fail(r.invalid_type(number_unexpected_text(n), "i32"));
  }
  return fail(r.invalid_value(number_unexpected_text(n), "i32"));
}

// `expected_names` is inserted into the message exactly as given.
JsonError unknown_variant(const Reader& r, std::string_view name, std::string_view expected_names) {
  return r.data_error(fmt::format("unknown variant `{}`, expected one of {}", name, expected_names));
}

// ---------------------------------------------------------------------------
// Debug forms

std::string debug_text(std::string_view text) { return debug_quote(text); }

// Quotes the path's native form.
std::string debug_path(const Path& path) { return debug_quote(path.native()); }

}  // namespace installer::json
