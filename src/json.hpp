// The JSON reader and writer of the installation record.
//
// One small, general piece: byte sinks and sources, a streaming reader that
// knows its position (line and byte column) and produces the record's exact
// error texts, a pretty writer (two blanks per level), and generic reading,
// writing and debug forms that follow from one declarative description per
// record kind (`Record<T>`) and per enumeration (`Enum<E>`).
//
// A record kind is described once, by its name and its fields in declaration
// order, each required, optional (an std::optional member: missing or null is
// none, none is written as null), defaulted (missing gives the empty value) or
// transient (kept in memory only: never written, never read, shown in the
// debug form). Reading accepts the object form and the array form; writing
// always produces the object form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/paths.hpp"
#include "base/result.hpp"
#include "json_error.hpp"
#include "platform/fs.hpp"

namespace installer::json {

template <class T>
using JsonResult = Expected<T, JsonError>;

// The error of a failing sink or source: its own text, no position.
JsonError io_error(const platform::OsError& error);

// ---------------------------------------------------------------------------
// Byte streams

class Sink {
 public:
  virtual ~Sink() = default;
  virtual JsonResult<void> write(std::string_view bytes) = 0;
};

// Collects the bytes in memory.
class StringSink final : public Sink {
 public:
  JsonResult<void> write(std::string_view bytes) override;
  const std::string& data() const { return data_; }

 private:
  std::string data_;
};

// Writes into an open file through a buffer; `flush` hands the rest to the file.
class FileSink final : public Sink {
 public:
  explicit FileSink(platform::File& file) : file_(file) {}
  JsonResult<void> write(std::string_view bytes) override;
  JsonResult<void> flush();

 private:
  platform::File& file_;
  std::string buffer_;
};

class Source {
 public:
  virtual ~Source() = default;
  // Reads up to size bytes; 0 at the end.
  virtual JsonResult<std::size_t> read(char* buffer, std::size_t size) = 0;
};

class StringSource final : public Source {
 public:
  explicit StringSource(std::string_view data) : data_(data) {}
  JsonResult<std::size_t> read(char* buffer, std::size_t size) override;

 private:
  std::string_view data_;
};

class FileSource final : public Source {
 public:
  explicit FileSource(platform::File& file) : file_(file) {}
  JsonResult<std::size_t> read(char* buffer, std::size_t size) override;

 private:
  platform::File& file_;
};

// ---------------------------------------------------------------------------
// Writer: the pretty form. Objects and arrays open a level; each member and
// element starts on its own line, indented by two blanks per level; an empty
// array is "[]". Bytes go to the sink as they are produced, so a failure
// leaves in the sink everything written before it.

class Writer {
 public:
  explicit Writer(Sink& sink, std::size_t level = 0) : sink_(sink), level_(level) {}

  // A JSON string with JSON's escapes; text that is not UTF-8 is refused.
  JsonResult<void> write_string(std::string_view text);
  JsonResult<void> write_bool(bool value);
  JsonResult<void> write_null();
  JsonResult<void> write_u64(std::uint64_t value);
  JsonResult<void> write_i64(std::int64_t value);

  JsonResult<void> begin_object();
  // Before each member: the line break, the indentation, the key and ": ".
  JsonResult<void> member_key(std::string_view key);
  JsonResult<void> end_object();

  JsonResult<void> begin_array();
  // Before each element: the line break and the indentation.
  JsonResult<void> begin_element();
  JsonResult<void> end_array();

 private:
  // The line break before a member or an element ("\n" before the first,
  // ",\n" before the others) and the indentation.
  std::string next_line();
  JsonResult<void> open_container(char bracket);
  // The line break and indentation before the bracket when anything stands inside.
  JsonResult<void> close_container(char bracket);

  Sink& sink_;
  std::size_t level_;
  std::vector<bool> has_value_;  // per open object/array
};

// ---------------------------------------------------------------------------
// Reader

// A number as read: an unsigned or negative integer that fits 64 bits, or a
// floating-point number (a fraction, an exponent, or an integer beyond 64 bits).
struct Number {
  enum class Kind : std::uint8_t { U64, I64, F64 };
  Kind kind = Kind::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// "integer `5`", "floating point `1.5`": how a number is named in errors.
std::string number_unexpected_text(const Number& n);
// The shortest text that reads back as the same double, in the error texts' layout
// ("1.0", "1e20", "1.8446744073709552e19", "0.001").
std::string format_float(double value);

class Reader {
 public:
  // Nesting deeper than this (objects and arrays, read or skipped) is refused.
  static constexpr std::size_t kMaxDepth = 128;
  static constexpr int kEnd = -1;

  explicit Reader(Source& source) : source_(source) {}

  // The next byte without taking it (kEnd at the end). A peeked byte counts as read.
  JsonResult<int> peek();
  // Takes the next byte.
  JsonResult<int> next();
  // Drops the peeked byte.
  void eat() { peeked_ = kNone; }
  // Skips blanks, tabs, line feeds and carriage returns; peeks the byte after them.
  JsonResult<int> skip_whitespace();

  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }

  // An error at the current position.
  JsonError error(JsonErrorCategory category, std::string message) const;
  JsonError syntax_error(std::string message) const;
  JsonError eof_error(std::string message) const;
  JsonError data_error(std::string message) const;
  // "invalid type: <found>, expected <expected>" for the value that starts at the
  // peeked byte; the value is read to tell what it is. A byte that begins no
  // value gives "expected value"; a value that is itself malformed gives its error.
  JsonError invalid_type_here(std::string_view expected);
  JsonError invalid_type(std::string_view found, std::string_view expected) const;
  JsonError invalid_value(std::string_view found, std::string_view expected) const;

  // The rest of a literal after its first byte ("ull" of null).
  JsonResult<void> expect_ident(std::string_view rest);
  // A number; the optional minus sign has been taken already.
  JsonResult<Number> parse_number(bool positive);
  // A string; the opening quotation mark has been taken already.
  JsonResult<std::string> parse_string();

  // Opening and closing one level of nesting.
  JsonResult<void> enter();
  void leave() { --depth_; }

  // Elements of an array after "[": true when an element follows (its first byte
  // peeked), false at the "]" (peeked, not taken).
  JsonResult<bool> next_element(bool& first);
  // Closes an array whose elements have been read.
  JsonResult<void> end_array();
  // Members of an object after "{": the key, or none at the "}" (peeked, not taken).
  JsonResult<std::optional<std::string>> next_key(bool& first);
  JsonResult<void> parse_colon();
  // Reads and drops one well-formed value of any type and depth.
  JsonResult<void> skip_value();
  // After the document: only white space may follow.
  JsonResult<void> end();

 private:
  static constexpr int kNone = -2;
  JsonResult<int> fill_and_take();
  JsonResult<int> peek_or_null();
  JsonResult<void> skip_string();
  JsonResult<void> skip_number();
  JsonResult<void> skip_decimal();
  JsonResult<void> skip_exponent();
  JsonResult<void> parse_escape(std::string& out);

  Source& source_;
  std::vector<char> buffer_;  // allocated on the first read
  std::size_t buffer_pos_ = 0;
  std::size_t buffer_end_ = 0;
  bool at_end_ = false;
  int peeked_ = kNone;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
  std::size_t depth_ = 0;
  std::vector<char> skip_frames_;
};

// ---------------------------------------------------------------------------
// Declarative descriptions

enum class Presence : std::uint8_t { Required, Optional, Defaulted, Transient };

template <class T, class M, Presence P>
struct Field {
  using Type = M;
  static constexpr Presence presence = P;
  std::string_view name;
  M T::*member;
};

template <class T, class M>
constexpr Field<T, M, Presence::Required> required_field(std::string_view name, M T::*member) {
  return {name, member};
}
template <class T, class M>
constexpr Field<T, std::optional<M>, Presence::Optional> optional_field(
    std::string_view name, std::optional<M> T::*member) {
  return {name, member};
}
template <class T, class M>
constexpr Field<T, M, Presence::Defaulted> defaulted_field(std::string_view name, M T::*member) {
  return {name, member};
}
template <class T, class M>
constexpr Field<T, M, Presence::Transient> transient_field(std::string_view name, M T::*member) {
  return {name, member};
}

// The presence of a field, usable in `if constexpr`.
template <class F>
inline constexpr Presence presence_of = std::remove_cvref_t<F>::presence;
template <class F>
using field_type = typename std::remove_cvref_t<F>::Type;

// Specialised for each record kind:
//   static constexpr std::string_view name;   // "Resource"
//   static constexpr auto fields = std::tuple{required_field(...), optional_field(...), ...};
template <class T>
struct Record;

// Specialised for each enumeration:
//   static std::string_view json_name(E);
//   static std::optional<E> from_json_name(std::string_view);
//   static std::string json_name_list();      // "`a`, `b`, `c`"
//   static std::string_view debug_name(E);
template <class E>
struct Enum;

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(Record<T>::fields)>> : std::true_type {};

template <class T, class = void>
struct is_enum_kind : std::false_type {};
template <class T>
struct is_enum_kind<T, std::void_t<decltype(Enum<T>::json_name(std::declval<T>()))>>
    : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
inline constexpr bool kUnsupported = false;

// The number of fields a record stores (all but the transient ones).
template <class T>
constexpr std::size_t stored_field_count() {
  return std::apply(
      [](const auto&... f) {
        return (std::size_t{0} + ... +
                (presence_of<decltype(f)> == Presence::Transient ? 0u : 1u));
      },
      Record<T>::fields);
}

// "struct Resource", "struct Resource with 3 elements".
template <class T>
std::string record_expected_text() {
  return "struct " + std::string(Record<T>::name);
}
template <class T>
std::string record_length_text() {
  return record_expected_text<T>() + " with " + std::to_string(stored_field_count<T>()) +
         " elements";
}

// ---------------------------------------------------------------------------
// Writing

template <class T>
JsonResult<void> write_value(Writer& w, const T& value);

JsonResult<void> write_path(Writer& w, const Path& path);

template <class T>
JsonResult<void> write_record(Writer& w, const T& record) {
  JsonResult<void> result = w.begin_object();
  std::apply(
      [&](const auto&... field) {
        auto one = [&](const auto& f) {
          if constexpr (presence_of<decltype(f)> != Presence::Transient) {
            if (!result) return;
            result = w.member_key(f.name);
            if (result) result = write_value(w, record.*(f.member));
          }
        };
        (one(field), ...);
      },
      Record<T>::fields);
  if (!result) return result;
  return w.end_object();
}

template <class T>
JsonResult<void> write_value(Writer& w, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return w.write_string(value);
  } else if constexpr (std::is_same_v<T, Path>) {
    return write_path(w, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return w.write_bool(value);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return w.write_u64(value);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return w.write_i64(value);
  } else if constexpr (is_optional<T>::value) {
    if (!value) return w.write_null();
    return write_value(w, *value);
  } else if constexpr (is_vector<T>::value) {
    TRY(w.begin_array());
    for (const auto& element : value) {
      TRY(w.begin_element());
      TRY(write_value(w, element));
    }
    return w.end_array();
  } else if constexpr (is_enum_kind<T>::value) {
    return w.write_string(Enum<T>::json_name(value));
  } else if constexpr (is_record<T>::value) {
    return write_record(w, value);
  } else {
    static_assert(kUnsupported<T>, "no JSON form for this type");
  }
}

// ---------------------------------------------------------------------------
// Reading

JsonResult<void> read_text(Reader& r, std::string& out, std::string_view expected);
JsonResult<void> read_bool(Reader& r, bool& out);
JsonResult<void> read_u64(Reader& r, std::uint64_t& out);
JsonResult<void> read_i32(Reader& r, std::int32_t& out);
// "unknown variant `name`, expected one of `a`, `b`, ..." at the current position.
JsonError unknown_variant(const Reader& r, std::string_view name, std::string_view expected_names);

template <class T>
JsonResult<void> read_value(Reader& r, T& out);

template <class E>
JsonResult<void> read_enum(Reader& r, E& out) {
  // The name is checked as soon as it has been read, before the rest of an object form.
  int c = TRY(r.skip_whitespace());
  if (c == Reader::kEnd) return fail(r.eof_error("EOF while parsing a value"));
  if (c == '"') {
    r.eat();
    std::string name = TRY(r.parse_string());
    auto value = Enum<E>::from_json_name(name);
    if (!value) return fail(unknown_variant(r, name, Enum<E>::json_name_list()));
    out = *value;
    return {};
  }
  if (c != '{') return fail(r.syntax_error("expected value"));
  TRY(r.enter());
  r.eat();
  c = TRY(r.skip_whitespace());
  if (c == Reader::kEnd) return fail(r.eof_error("EOF while parsing a value"));
  if (c != '"') return fail(r.invalid_type_here("variant identifier"));
  r.eat();
  std::string name = TRY(r.parse_string());
  auto value = Enum<E>::from_json_name(name);
  if (!value) return fail(unknown_variant(r, name, Enum<E>::json_name_list()));
  TRY(r.parse_colon());
  c = TRY(r.skip_whitespace());
  if (c == Reader::kEnd) return fail(r.eof_error("EOF while parsing a value"));
  if (c != 'n') return fail(r.invalid_type_here("unit"));
  r.eat();
  TRY(r.expect_ident("ull"));
  r.leave();
  c = TRY(r.skip_whitespace());
  if (c == Reader::kEnd) return fail(r.eof_error("EOF while parsing an object"));
  if (c != '}') return fail(r.syntax_error("expected value"));
  r.eat();
  out = *value;
  return {};
}

namespace detail {

template <class T, std::size_t... I>
JsonResult<void> read_field_at(Reader& r, T& record, std::size_t index,
                               std::index_sequence<I...>) {
  JsonResult<void> result;
  auto one = [&](auto i) {
    constexpr const auto& field = std::get<i>(Record<T>::fields);
    if constexpr (presence_of<decltype(field)> != Presence::Transient) {
      if (index == i) result = read_value(r, record.*(field.member));
    }
  };
  (one(std::integral_constant<std::size_t, I>{}), ...);
  return result;
}

template <class T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cv_t<decltype(Record<T>::fields)>>;
}

// The index of the stored field with this key, or the field count.
template <class T>
std::size_t field_index(std::string_view key) {
  std::size_t found = field_count<T>();
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          if (found == field_count<T>() &&
              presence_of<decltype(field)> != Presence::Transient && field.name == key)
            found = i;
          ++i;
        };
        (one(f), ...);
      },
      Record<T>::fields);
  return found;
}

template <class T>
JsonResult<void> read_record_object(Reader& r, T& record) {
  constexpr std::size_t n = field_count<T>();
  std::array<bool, n> seen{};
  bool first = true;
  for (;;) {
    std::optional<std::string> key = TRY(r.next_key(first));
    if (!key) break;
    const std::size_t index = field_index<T>(*key);
    if (index == n) {
      TRY(r.parse_colon());
      TRY(r.skip_value());
      continue;
    }
    if (seen[index]) return fail(r.data_error("duplicate field `" + *key + "`"));
    seen[index] = true;
    TRY(r.parse_colon());
    TRY(read_field_at(r, record, index, std::make_index_sequence<n>{}));
  }
  // At the closing brace: the fields that were not read, in declaration order.
  JsonResult<void> result;
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          const bool was_seen = seen[i++];
          if (!result || was_seen) return;
          if constexpr (presence_of<decltype(field)> == Presence::Required) {
            result = fail(r.data_error("missing field `" + std::string(field.name) + "`"));
          } else {
            record.*(field.member) = field_type<decltype(field)>{};
          }
        };
        (one(f), ...);
      },
      Record<T>::fields);
  if (!result) return result;
  r.eat();  // the closing brace
  return {};
}

template <class T>
JsonResult<void> read_record_array(Reader& r, T& record) {
  bool first = true;
  bool ended = false;
  std::size_t position = 0;
  JsonResult<void> result;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          if (!result) return;
          if constexpr (presence_of<decltype(field)> == Presence::Transient) {
            record.*(field.member) = field_type<decltype(field)>{};
          } else {
            bool more = false;
            if (!ended) {
              auto next = r.next_element(first);
              if (!next) {
                result = fail(std::move(next).error());
                return;
              }
              more = *next;
            }
            if (!more) {
              ended = true;
              if constexpr (presence_of<decltype(field)> == Presence::Defaulted) {
                record.*(field.member) = field_type<decltype(field)>{};
              } else {
                result = fail(r.data_error("invalid length " + std::to_string(position) +
                                           ", expected " + record_length_text<T>()));
              }
            } else {
              result = read_value(r, record.*(field.member));
            }
            ++position;
          }
        };
        (one(f), ...);
      },
      Record<T>::fields);
  return result;
}

}  // namespace detail

// A record in object form or array form.
template <class T>
JsonResult<void> read_record(Reader& r, T& record) {
  const int c = TRY(r.skip_whitespace());
  if (c == Reader::kEnd) return fail(r.eof_error("EOF while parsing a value"));
  if (c == '{') {
    TRY(r.enter());
    r.eat();
    TRY(detail::read_record_object(r, record));
    r.leave();
    return {};
  }
  if (c == '[') {
    TRY(r.enter());
    r.eat();
    TRY(detail::read_record_array(r, record));
    r.leave();
    return r.end_array();
  }
  return fail(r.invalid_type_here(record_expected_text<T>()));
}

template <class T>
JsonResult<void> read_value(Reader& r, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    return read_text(r, out, "a string");
  } else if constexpr (std::is_same_v<T, Path>) {
    std::string text;
    TRY(read_text(r, text, "path string"));
    out = path_from_text(text);
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_bool(r, out);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return read_u64(r, out);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return read_i32(r, out);
  } else if constexpr (is_optional<T>::value) {
    const int c = TRY(r.skip_whitespace());
    if (c == 'n') {
      r.eat();
      TRY(r.expect_ident("ull"));
      out.reset();
      return {};
    }
    typename T::value_type value{};
    TRY(read_value(r, value));
    out = std::move(value);
    return {};
  } else if constexpr (is_vector<T>::value) {
    const int c = TRY(r.skip_whitespace());
    if (c == Reader::kEnd) return fail(r.eof_error("EOF while parsing a value"));
    if (c != '[') return fail(r.invalid_type_here("a sequence"));
    TRY(r.enter());
    r.eat();
    out.clear();
    bool first = true;
    for (;;) {
      const bool more = TRY(r.next_element(first));
      if (!more) break;
      typename T::value_type element{};
      TRY(read_value(r, element));
      out.push_back(std::move(element));
    }
    r.leave();
    return r.end_array();
  } else if constexpr (is_enum_kind<T>::value) {
    return read_enum(r, out);
  } else if constexpr (is_record<T>::value) {
    return read_record(r, out);
  } else {
    static_assert(kUnsupported<T>, "no JSON form for this type");
  }
}

// ---------------------------------------------------------------------------
// Documents

// Writes one value as a whole document (nothing before or after it).
template <class T>
JsonResult<void> write_document(const T& value, Sink& sink) {
  Writer w(sink);
  return write_value(w, value);
}

template <class T>
JsonResult<std::string> to_json(const T& value) {
  StringSink sink;
  TRY(write_document(value, sink));
  return sink.data();
}

// Reads one document: white space, the value, white space, the end.
template <class T>
JsonResult<T> read_document(Source& source) {
  Reader r(source);
  T value{};
  TRY(read_value(r, value));
  TRY(r.end());
  return value;
}

template <class T>
JsonResult<T> from_json(std::string_view text) {
  StringSource source(text);
  return read_document<T>(source);
}

// ---------------------------------------------------------------------------
// Debug form: Name { field: value, ... }, texts quoted, lists in brackets,
// optional values as None or Some(...), enumerations by their variant names.

std::string debug_text(std::string_view text);
std::string debug_path(const Path& path);

template <class T>
std::string debug_value(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return debug_text(value);
  } else if constexpr (std::is_same_v<T, Path>) {
    return debug_path(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(+value);
  } else if constexpr (is_optional<T>::value) {
    if (!value) return "None";
    return "Some(" + debug_value(*value) + ")";
  } else if constexpr (is_vector<T>::value) {
    std::string out = "[";
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i) out += ", ";
      out += debug_value(value[i]);
    }
    return out + "]";
  } else if constexpr (is_enum_kind<T>::value) {
    return std::string(Enum<T>::debug_name(value));
  } else if constexpr (is_record<T>::value) {
    std::string out = std::string(Record<T>::name) + " { ";
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& field) {
            if (!first) out += ", ";
            first = false;
            out += field.name;
            out += ": ";
            out += debug_value(value.*(field.member));
          };
          (one(f), ...);
        },
        Record<T>::fields);
    return out + " }";
  } else {
    static_assert(kUnsupported<T>, "no debug form for this type");
  }
}

}  // namespace installer::json
