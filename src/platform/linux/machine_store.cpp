/*
 * Keeps registry keys and values, firewall rules and access grants in one SQLite file under the
 * machine root, and turns SQLite result codes into Win32 error codes. current() builds the file
 * path from machine_root() on each call and hands out one shared Database for it. Database::open
 * makes the folder, switches the file to WAL, and creates or upgrades the schema inside a
 * WriteTransaction. Statement owns one prepared statement, with chained binds and column reads.
 * Names are stored as given and in fold_name's upper-cased form, which the unique lookups use.
 */
#include "platform/linux/machine_store.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/log.hpp"
#include "base/utf16.hpp"
#include "platform/fs.hpp"
#include "platform/machine.hpp"
#include "platform/win32_codes.hpp"

namespace installer::platform::store {

namespace {

constexpr const char* kTarget = "installer::platform::store";

// Writers wait this long for each other before the store reports itself busy.
constexpr int kBusyTimeoutMs = 15000;

// Keys form a tree through parent, and deleting a key deletes its subkeys and values by cascade.
// Names are unique per parent by their folded form, so lookups ignore case. Rows 1 and 2 are the
// hive roots with no parent, and user_version 2 marks this layout.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS reg_keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER REFERENCES reg_keys(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  version INTEGER NOT NULL DEFAULT 0);
CREATE UNIQUE INDEX IF NOT EXISTS reg_keys_child ON reg_keys(parent, fold);
CREATE TABLE IF NOT EXISTS reg_values(
  key INTEGER NOT NULL REFERENCES reg_keys(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key, fold));
INSERT OR IGNORE INTO reg_keys(id, parent, name, fold, version)
  VALUES (1, NULL, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE', 0),
         (2, NULL, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER', 0);
CREATE TABLE IF NOT EXISTS firewall_rules(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  description TEXT NOT NULL,
  application_name TEXT NOT NULL,
  protocol INTEGER NOT NULL,
  local_ports TEXT NOT NULL,
  direction INTEGER NOT NULL,
  action INTEGER NOT NULL,
  enabled INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS access_grants(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  path TEXT NOT NULL,
  trustee TEXT NOT NULL,
  rights TEXT NOT NULL,
  file_id TEXT NOT NULL DEFAULT '');
PRAGMA user_version = 2;
)sql";

// Keys that every Windows machine has, made with a new store: the lists of
// installed programs (both views) and the file classes of both hives.
constexpr struct {
  std::int64_t hive;  // 1 HKEY_LOCAL_MACHINE, 2 HKEY_CURRENT_USER
  const char* path;
} kStandardKeys[] = {
    {1, "SOFTWARE\\Classes"},
    {1, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {1, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {2, "SOFTWARE\\Classes"},
};

// Walks each path one name at a time. For {1, 'SOFTWARE\Classes'} it inserts SOFTWARE under row 1
// unless it exists, reads its id, then does the same for Classes under that id. Shared prefixes
// are found, not duplicated, because INSERT OR IGNORE meets the unique (parent, fold) index.
Expected<void, Win32Error> seed_standard_keys(Database& db) {
  for (const auto& key : kStandardKeys) {
    std::int64_t parent = key.hive;
    std::string_view rest = key.path;
    while (!rest.empty()) {
      const auto sep = rest.find('\\');
      const std::string name(rest.substr(0, sep));
      rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
      auto insert = TRY(db.prepare("INSERT OR IGNORE INTO reg_keys(parent, name, fold) VALUES(?, ?, ?)"));
      insert.bind(1, parent).bind(2, name).bind(3, fold_name(name));
      TRY(db.run(insert));
      auto id = TRY(db.prepare("SELECT id FROM reg_keys WHERE parent = ? AND fold = ?"));
      id.bind(1, parent).bind(2, fold_name(name));
      // The row that the insert just made or kept must be found; if it is not, the store reports a
      // registry I/O failure.
      if (id.step() != SQLITE_ROW) return installer::fail(Win32Error{1016});
      parent = id.int64(0);
    }
  }
  return {};
}

// Extended result codes are on (see open), so only the low byte is compared: a busy-snapshot code
// still counts as busy.
bool is_busy(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED; }

// The schema's version (PRAGMA user_version); 0 for a new store.
Expected<std::int64_t, Win32Error> schema_version(Database& db) {
  auto version = TRY(db.prepare("PRAGMA user_version"));
  const int rc = version.step();
  if (rc != SQLITE_ROW) return installer::fail(db.report(rc, "cannot read the schema version"));
  return version.int64(0);
}

// Made once, on first use. If the system has no C.UTF-8 locale this is null, and fold_name then
// upper-cases only ASCII.
locale_t unicode_locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

}  // namespace

Path store_file(const Path& root) { return root / "machine.db"; }

// Only the low byte selects the case, since extended codes carry more bits above it; any code not
// listed becomes 1016.
Win32Error win32_from_sqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return 170;          // ERROR_BUSY
    case SQLITE_FULL: return 112;            // ERROR_DISK_FULL
    case SQLITE_NOMEM: return 14;            // ERROR_OUTOFMEMORY
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return 1009;         // ERROR_BADDB
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return 5;              // ERROR_ACCESS_DENIED
    default: return 1016;                    // ERROR_REGISTRY_IO_FAILED
  }
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive the call.
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Statement& Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  // SQLite binds NULL for a null pointer, and an empty span may hold one. Pointing at this byte
  // keeps an empty value a zero-length blob, as the NOT NULL data column needs.
  static const std::uint8_t kEmpty = 0;
  sqlite3_bind_blob64(stmt_, index, bytes.empty() ? &kEmpty : bytes.data(), bytes.size(),
                      SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bind_null(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

// Returns SQLite's code as is: SQLITE_ROW for each row and SQLITE_DONE at the end, so callers must
// check it.
int Statement::step() { return sqlite3_step(stmt_); }

void Statement::reset() { sqlite3_reset(stmt_); }

std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::text(int column) const {
  // The text is fetched before its byte count, as SQLite asks; a NULL column yields an empty
  // string.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int n = sqlite3_column_bytes(stmt_, column);
  return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

std::vector<std::uint8_t> Statement::blob(int column) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int n = sqlite3_column_bytes(stmt_, column);
  return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
}

// If statements are still unfinalized, SQLite completes the close only once they are finalized.
Database::~Database() { sqlite3_close_v2(db_); }

Win32Error Database::report(int rc, std::string_view what) {
  LOG_ERROR(kTarget, "machine store {}: {} ({})", what, sqlite3_errmsg(db_),
            path_text_lossy(file_));
  return win32_from_sqlite(rc);
}

Expected<Statement, Win32Error> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so the view needs no terminating NUL; only the first statement in the
  // text is prepared.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return installer::fail(report(rc, "cannot prepare a statement"));
  return Statement(stmt);
}

// data_version changes when another connection commits, and total_changes64 counts this
// connection's own changes, so the pair changes whenever the store's content may have.
Expected<std::pair<std::int64_t, std::int64_t>, Win32Error> Database::change_stamp() {
  auto st = TRY(prepare("PRAGMA data_version"));
  const int rc = st.step();
  if (rc != SQLITE_ROW) return installer::fail(report(rc, "cannot read the data version"));
  return std::pair<std::int64_t, std::int64_t>(st.int64(0), sqlite3_total_changes64(db_));
}

Expected<void, Win32Error> Database::exec(const char* sql) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return installer::fail(report(rc, "cannot run a statement"));
  return {};
}

// Retries while the result is busy or locked, sleeping 1, 2, 4 and so on up to 50 ms between
// tries, until 15 seconds have passed; any other error fails at once.
Expected<void, Win32Error> Database::exec_waiting(const char* sql) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return {};
    if (!is_busy(rc) || std::chrono::steady_clock::now() >= deadline) {
      return installer::fail(report(rc, "cannot run a statement"));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

Expected<void, Win32Error> Database::run(Statement& statement) {
  const int rc = statement.step();
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return installer::fail(report(rc, "cannot write"));
  return {};
}

Expected<std::shared_ptr<Database>, Win32Error> Database::open(const Path& file) {
  if (auto made = platform::create_directories(file.parent_path()); !made) {
    LOG_ERROR(kTarget, "machine store: cannot create {}: {}",
              path_text_lossy(file.parent_path()), os_error_text(made.error()));
    // The system's reason, as Windows would give it (access denied stays so).
    return installer::fail(Win32Error{win32::from_errno(made.error().code.value_or(ENOENT))});
  }
  sqlite3* raw = nullptr;
  // FULLMUTEX serializes use of the connection, which current() shares between threads.
  const int rc = sqlite3_open_v2(file.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                     SQLITE_OPEN_FULLMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    LOG_ERROR(kTarget, "machine store: cannot open {}: {}", path_text_lossy(file),
              raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    // The open can hand back a handle even on failure, and that handle must still be closed;
    // closing null does nothing.
    sqlite3_close_v2(raw);
    return installer::fail(win32_from_sqlite(rc));
  }
  std::shared_ptr<Database> db(new Database(raw, file));
  // SQLite then waits on locks itself for up to 15 seconds before answering busy.
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  sqlite3_extended_result_codes(raw, 1);
  // Several processes may open a new store at once. The switch to WAL reads
  // the file's header and then writes it: a process that read it while another
  // was writing is answered busy without its busy handler being asked, so the
  // switch is tried again until the busy time-out.
  TRY(db->exec_waiting("PRAGMA journal_mode=WAL"));
  // Foreign keys are off by default on each connection, and the cascading deletes of keys and
  // values need them on.
  TRY(db->exec("PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;"));
  const std::int64_t found = TRY(schema_version(*db));
  if (found < 2) {
    // Made or brought up to date in a write transaction of its own; another
    // opener may have done it since the version was read, so it is read again
    // inside.
    WriteTransaction tx(*db);
    TRY(tx.begin());
    const std::int64_t schema = TRY(schema_version(*db));
    // Version 0 gets the whole schema and the standard keys; version 1 only gains the file_id
    // column.
    if (schema < 1) {
      TRY(db->exec(kSchema));
      TRY(seed_standard_keys(*db));
    } else if (schema < 2) {
      // Grants name the file they were made on, so that they go with it.
      TRY(db->exec("ALTER TABLE access_grants ADD COLUMN file_id TEXT NOT NULL DEFAULT '';"
                   "PRAGMA user_version = 2;"));
    }
    // Any failure above returns before this point, and the transaction's destructor rolls the work
    // back.
    TRY(tx.commit());
  }
  return db;
}

// Undoes a transaction that was begun and not committed, including after a failed COMMIT; the
// result is ignored.
WriteTransaction::~WriteTransaction() {
  if (open_) (void)db_.exec("ROLLBACK");
}

Expected<void, Win32Error> WriteTransaction::begin() {
  // IMMEDIATE takes the write lock at once, so another writer cannot get in between a read and a
  // write made inside.
  TRY(db_.exec("BEGIN IMMEDIATE"));
  open_ = true;
  return {};
}

Expected<void, Win32Error> WriteTransaction::commit() {
  TRY(db_.exec("COMMIT"));
  open_ = false;
  return {};
}

// The path comes from machine_root() on every call, so after set_machine_root the next call opens
// the new store, while holders of the old one keep it alive. The lock spans the open, and a failed
// open leaves nothing cached.
Expected<std::shared_ptr<Database>, Win32Error> current() {
  static std::mutex mutex;
  static std::shared_ptr<Database> cached;
  const Path file = store_file(machine_root());
  std::lock_guard lock(mutex);
  if (cached && cached->file() == file) return cached;
  cached.reset();
  auto db = TRY(Database::open(file));
  cached = db;
  return db;
}

// Upper-cases a name unit by unit in UTF-16. ASCII is handled by arithmetic whatever the locale,
// other units go through towupper_l, and surrogates are left alone. For example, 'Software' and
// 'SOFTWARE' both fold to 'SOFTWARE', which the unique indexes treat as one name.
std::string fold_name(std::string_view utf8) {
  std::u16string units = utf16_from_utf8(utf8);
  const locale_t loc = unicode_locale();
  for (char16_t& u : units) {
    if (u < 0x80) {
      if (u >= 'a' && u <= 'z') u = static_cast<char16_t>(u - 'a' + 'A');
    } else if ((u < 0xD800 || u > 0xDFFF) && loc != static_cast<locale_t>(nullptr)) {
      const wint_t up = towupper_l(static_cast<wint_t>(u), loc);
      // Only mappings that stay one unit, as the registry's upper-case table does.
      if (up <= 0xFFFF && (up < 0xD800 || up > 0xDFFF)) u = static_cast<char16_t>(up);
    }
  }
  return utf8_from_utf16_lossy(units);
}

}  // namespace installer::platform::store
