// The technical details that a failure view shows for an Error: either a
// failed command with its exit code, or a catalogue heading with lines below it.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "error.hpp"
#include "messages.hpp"

namespace installer {

struct ErrorDetails {
  // An external command that ended with a failure status.
  struct Command {
    std::string command;
    std::string code;  // the status in decimal, "-" first when negative
    bool operator==(const Command&) const = default;
  };
  // A catalogue heading (kNoMessage for none) and the technical lines.
  struct Message {
    std::vector<std::string> lines;
    MessageId message = kNoMessage;
    bool operator==(const Message&) const = default;
  };
  // Shown like Message; made only for a corrupted uninstall entry.
  struct Corrupted {
    std::vector<std::string> lines;
    MessageId message = kNoMessage;
    bool operator==(const Corrupted&) const = default;
  };

  using Variant = std::variant<Command, Message, Corrupted>;
  Variant value;

  template <class T>
  ErrorDetails(T v) : value(std::move(v)) {}  // NOLINT(google-explicit-constructor)

  template <class T> bool is() const { return std::holds_alternative<T>(value); }
  template <class T> const T* get() const { return std::get_if<T>(&value); }
  bool operator==(const ErrorDetails&) const = default;
};

// The details of an error. Never fails; the error is left unchanged.
ErrorDetails error_detail_lines(const Error& error);

}  // namespace installer
