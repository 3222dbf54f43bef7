// The machine root's store: one SQLite database (<root>/machine.db) holding the
// registry, the firewall rules and the access grants. Internal to the platform
// layer. Several processes may use one store at once: the database runs in WAL
// mode, writers take the write lock at the start of their transaction and wait
// for each other up to a bounded time.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/paths.hpp"
#include "base/result.hpp"

namespace installer::platform::store {

using Win32Error = std::uint32_t;

// The database file of a machine root.
Path store_file(const Path& root);

// The Win32 error that stands for an SQLite result code.
Win32Error win32_from_sqlite(int rc);

class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Statement();
  Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view text);
  Statement& bind_blob(int index, std::span<const std::uint8_t> bytes);
  Statement& bind_null(int index);

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step();
  // Makes the statement ready to run again (its bindings are replaced by the next bind).
  void reset();

  std::int64_t int64(int column) const;
  std::string text(int column) const;
  std::vector<std::uint8_t> blob(int column) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens (creating when missing) the store at `file`, with its schema.
  static Expected<std::shared_ptr<Database>, Win32Error> open(const Path& file);

  const Path& file() const { return file_; }
  // Guards the connection and the state of the registry transactions of this store.
  std::mutex& mutex() { return mutex_; }

  Expected<Statement, Win32Error> prepare(std::string_view sql);
  // Runs statements without results.
  Expected<void, Win32Error> exec(const char* sql);
  // Runs statements without results, again while another connection holds
  // the lock they need (up to the busy time-out), for statements that are
  // answered busy without waiting.
  Expected<void, Win32Error> exec_waiting(const char* sql);
  // Runs one statement to its end.
  Expected<void, Win32Error> run(Statement& statement);
  // A stamp that changes whenever the store's content may have changed: a
  // commit through this connection or through any other.
  Expected<std::pair<std::int64_t, std::int64_t>, Win32Error> change_stamp();
  // Logs an SQLite failure and gives its Win32 error.
  Win32Error report(int rc, std::string_view what);

 private:
  Database(sqlite3* db, Path file) : db_(db), file_(std::move(file)) {}
  sqlite3* db_;
  Path file_;
  std::mutex mutex_;
};

// A write transaction of the store: takes the write lock at once (waiting for
// other writers), rolls back unless committed.
class WriteTransaction {
 public:
  explicit WriteTransaction(Database& db) : db_(db) {}
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  Expected<void, Win32Error> begin();
  Expected<void, Win32Error> commit();

 private:
  Database& db_;
  bool open_ = false;
};

// The store of the current machine root (machine_root()), opened on first use
// and kept while the machine root stays the same. The machine root is created
// when missing.
Expected<std::shared_ptr<Database>, Win32Error> current();

// Key and value names compared without case: the upper-case form of the text.
std::string fold_name(std::string_view utf8);

}  // namespace installer::platform::store
