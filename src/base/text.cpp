/*
 * UTF-8 validation and repair, plus escaping for debug output and tab-separated records. step_at
 * measures one sequence at a byte offset. check_utf8 stops at the first bad sequence, while
 * utf8_lossy replaces each bad one with U+FFFD and carries on, so the two agree on where a
 * sequence ends. escape_record_field output always decodes back to its input through
 * unescape_record_field. The ASCII case helpers leave every non-ASCII byte unchanged.
 */
#include "base/text.hpp"

#include <fmt/format.h>

namespace installer {

namespace {

// Length of the valid UTF-8 sequence starting at i, or the failure.
// Follows the "maximal subpart" rule: an invalid sequence is as long as the
// prefix that could still have started a valid one (at least one byte).
struct Step {
  bool ok;
  std::size_t len;       // valid length when ok, invalid length when not
  bool truncated;        // input ended inside a possibly valid sequence
};

Step step_at(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // A byte below 0x80 is always one complete character.
  if (c < 0x80) return {true, 1, false};
  std::size_t need;
  // The first continuation byte's range is narrowed so that overlong forms, surrogates and code
  // points above U+10FFFF are rejected. For example, E0 needs A0..BF next, and ED needs 80..9F.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5..FF and a continuation byte standing alone are each an invalid sequence of one
    // byte.
    return {false, 1, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // Running out of input reports the k bytes read so far. Example: "E2 82" at the end gives
    // {false, 2, true}.
    if (i + k >= s.size()) return {false, k, true};
    const unsigned char d = b(i + k);
    // Only the first continuation byte has a narrowed range; the later ones accept 80..BF.
    const unsigned char l = (k == 1) ? lo : 0x80;
    const unsigned char h = (k == 1) ? hi : 0xBF;
    if (d < l || d > h) return {false, k, false};
  }
  return {true, need + 1, false};
}

}  // namespace

std::optional<Utf8Failure> check_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Step st = step_at(bytes, i);
    if (!st.ok) {
      Utf8Failure f{i, std::nullopt};
      // A sequence cut off by the end of input leaves error_len empty, which marks it as
      // incomplete rather than invalid.
      if (!st.truncated) f.error_len = st.len;
      return f;
    }
    i += st.len;
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Step st = step_at(bytes, i);
    if (st.ok) {
      out.append(bytes.substr(i, st.len));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    // The position advances by the invalid length, so each maximal subpart becomes one U+FFFD.
    // Example: a trailing "E2 82" gives a single replacement character.
    i += st.len;
  }
  return out;
}

std::string utf8_failure_text(const Utf8Failure& f) {
  if (f.error_len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *f.error_len,
                       f.valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", f.valid_up_to);
}

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\0': out.append("\\0"); break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out.append(fmt::format("\\u{{{:x}}}", c));
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string debug_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out.append(", ");
    out.append(debug_quote(texts[i]));
  }
  out.push_back(']');
  return out;
}

std::string escape_record_field(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string unescape_record_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash at the very end has nothing to escape and is copied as it is.
    if (field[i] != '\\' || i + 1 == field.size()) {
      out.push_back(field[i]);
      continue;
    }
    const char c = field[++i];
    // An unknown escape drops its backslash. Example: "\x" gives "x", and "\\" gives one
    // backslash.
    out.push_back(c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c);
  }
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace installer
