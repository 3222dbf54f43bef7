// The registry on the machine store. Committed keys and values live in the
// tables reg_keys and reg_values; a transaction keeps its writes in memory
// (keys it created, values it set) until commit applies them in one SQLite
// write transaction. Every committed change of a key's values raises the key's
// version, which is how a transaction finds that someone else changed a key it
// wrote to.
#include <algorithm>
#include <map>

#include "base/text.hpp"
#include "base/utf16.hpp"
#include "platform/faults.hpp"
#include "platform/linux/machine_store.hpp"
#include "platform/registry.hpp"

namespace installer::platform::registry {

namespace detail {

// A key as a transaction or a handle names it: a committed key's id, or the
// index of a key that a transaction created and has not committed yet.
struct Ref {
  // True when id is an index into TransactionState::keys, not a reg_keys row id; equality compares
  // both fields, so pending index 1 and committed id 1 differ.
  bool pending = false;
  // Committed ids 1 and 2 are the two hive rows (see hive_id).
  std::int64_t id = 0;
  bool operator==(const Ref&) const = default;
};

// The state shared by a Transaction and every key opened through it; the functions here change it
// only while they hold the store's mutex.
struct TransactionState {
  // Commit and rollback both leave Active for good; any later operation through the transaction
  // fails with kErrorTransactionNotActive.
  enum class Phase : std::uint8_t { Active, Committed, RolledBack };
  // A key created in the transaction, named by a Ref whose id is its index in keys; open_or_create
  // appends each level after the one above it, so a pending parent always sits at a lower index.
  struct PendingKey {
    Ref parent;
    std::string name;
    // store::fold_name of name; lookups compare folds, so two names with the same fold name one
    // key.
    std::string fold;
  };
  // Holds at most one entry per (key, fold), because set_value overwrites a matching entry instead
  // of appending.
  struct PendingValue {
    Ref key;
    std::string name;
    std::string fold;
    ValueType type;
    std::vector<std::uint8_t> data;
  };

  std::shared_ptr<store::Database> db;
  Phase phase = Phase::Active;
  // Refs hold indices into keys, so entries are only appended, never removed or reordered, until
  // clear.
  std::vector<PendingKey> keys;
  std::vector<PendingValue> values;
  // Committed keys written to, with their version when first written.
  std::map<std::int64_t, std::int64_t> touched;

  // Runs on rollback and on every return from commit, so an ended transaction holds no pending
  // data.
  void clear() {
    keys.clear();
    values.clear();
    touched.clear();
  }
};

// The state behind a Key handle; a hive handle sets only predefined, access and path, and
// target_of builds the rest on each call.
struct KeyState {
  std::optional<Hive> predefined;
  std::shared_ptr<store::Database> db;
  // Null for a key opened without a transaction.
  std::shared_ptr<TransactionState> txn;
  Ref ref;
  // The access asked for at open time; each operation below checks its own bit in it.
  std::uint32_t access = 0;
  std::string path;

  // The sub-key names of the last enum_key, in order, kept while nothing has
  // changed: listing N sub-keys one index at a time reads and sorts them once.
  struct Listing {
    // Compared with change_stamp() on each enum_key call; any difference rebuilds names.
    std::pair<std::int64_t, std::int64_t> stamp;  // the store's change stamp
    // A new pending sub-key changes this count without changing the store's stamp, so it also
    // invalidates the listing.
    std::size_t pending_keys = 0;                 // keys of the transaction then
    std::vector<std::string> names;
  };
  std::optional<Listing> listing;
};

}  // namespace detail

using detail::KeyState;
using detail::Ref;
using detail::TransactionState;
using Phase = TransactionState::Phase;

// Reaches the state_ member of Key and Transaction handles and wraps new state in a handle, for
// the functions of this file.
struct KeyAccess {
  static const std::shared_ptr<KeyState>& state(const Key& key) { return key.state_; }
  static Key make(std::shared_ptr<KeyState> state) { return Key(std::move(state)); }
  static const std::shared_ptr<TransactionState>& state(const Transaction& t) { return t.state_; }
  static Transaction make(std::shared_ptr<TransactionState> state) {
    return Transaction(std::move(state));
  }
};

namespace {

// LocalMachine is reg_keys row 1 and CurrentUser row 2; elsewhere any committed id of 2 or less is
// treated as a hive.
std::int64_t hive_id(Hive hive) { return hive == Hive::LocalMachine ? 1 : 2; }

// The fault a test has set for an operation, if any.
constexpr auto injected = faults::take_as<Win32Error>;

// What an operation works on: the key's store, its transaction and its node.
struct Target {
  // For a hive handle this is the store current at this call, not one fixed when the handle was
  // made.
  std::shared_ptr<store::Database> db;
  std::shared_ptr<TransactionState> txn;
  Ref ref;
  std::uint32_t access = 0;
  std::string path;
  // True for hive handles and any committed key with id 1 or 2; hives skip the deletion check and
  // cannot be deleted or emptied.
  bool is_hive = false;
};

RegResult<Target> target_of(const Key& key) {
  const auto& state = KeyAccess::state(key);
  if (!state) return fail(kErrorInvalidHandle);
  Target t;
  if (state->predefined) {
    t.db = TRY(store::current());
    t.ref = Ref{false, hive_id(*state->predefined)};
    t.access = kKeyAllAccess;
    t.path = std::string(hive_name(*state->predefined));
    t.is_hive = true;
  } else {
    t.db = state->db;
    t.txn = state->txn;
    t.ref = state->ref;
    t.access = state->access;
    t.path = state->path;
    t.is_hive = !state->ref.pending && state->ref.id <= 2;
  }
  return t;
}

// Limits count UTF-16 code units, so a character outside the Basic Multilingual Plane counts as 2.
std::size_t utf16_length(std::string_view text) { return utf16_from_utf8(text).size(); }

// Windows's limits: a key name is at most 255 characters, a value name at most
// 16,383, a key lies at most 512 levels below its hive; a name never holds NUL
// (the system's names end at one).
constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;
constexpr std::size_t kMaxKeyDepth = 512;

bool holds_nul(std::string_view name) { return name.find('\0') != std::string_view::npos; }

// Splits a relative path at backslashes: "" gives no parts and "a\b\" gives a and b, while "\a"
// and "a\\b" fail with kErrorBadPathname; text that check_utf8 flags, or a part with NUL or over
// 255 units, fails with kErrorInvalidParameter.
RegResult<std::vector<std::string_view>> split_path(std::string_view path) {
  if (check_utf8(path)) return fail(kErrorInvalidParameter);
  std::vector<std::string_view> parts;
  if (path.empty()) return parts;
  if (path.front() == '\\') return fail(kErrorBadPathname);
  std::size_t start = 0;
  for (;;) {
    const std::size_t sep = path.find('\\', start);
    const std::string_view part =
        path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (part.empty()) {
      // Only a single trailing separator is allowed.
      if (sep == std::string_view::npos && start == path.size()) break;
      return fail(kErrorBadPathname);
    }
    if (holds_nul(part) || utf16_length(part) > kMaxKeyNameLength) return fail(kErrorInvalidParameter);
    parts.push_back(part);
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return parts;
}

// Checks only encoding and NUL; the length limit is added by check_value_name, which set_value
// uses.
RegResult<void> check_name(std::string_view name) {
  if (check_utf8(name) || holds_nul(name)) return fail(kErrorInvalidParameter);
  return {};
}

RegResult<void> check_value_name(std::string_view name) {
  TRY(check_name(name));
  if (utf16_length(name) > kMaxValueNameLength) return fail(kErrorInvalidParameter);
  return {};
}

// The levels of a key below its hive, by its path ("HIVE\a\b" is 2 levels).
std::size_t depth_of(std::string_view path) {
  // Counts backslashes, so a bare hive path is level 0 and each appended part adds one.
  return static_cast<std::size_t>(std::count(path.begin(), path.end(), '\\'));
}

// --- committed state -------------------------------------------------------

RegResult<std::optional<std::int64_t>> committed_version(store::Database& db, std::int64_t id) {
  // An empty optional means the row is gone; callers use this both as an existence check and to
  // read the version.
  auto st = TRY(db.prepare("SELECT version FROM reg_keys WHERE id = ?"));
  st.bind(1, id);
  const int rc = st.step();
  if (rc == SQLITE_ROW) return std::optional<std::int64_t>(st.int64(0));
  if (rc == SQLITE_DONE) return std::optional<std::int64_t>();
  return fail(db.report(rc, "cannot read a key"));
}

struct Child {
  std::int64_t id;
  std::string name;
};

// Finds a child by folded name; the returned name is the stored one, so display paths keep the
// casing the key was created with.
RegResult<std::optional<Child>> committed_child(store::Database& db, std::int64_t parent,
                                                const std::string& fold) {
  auto st = TRY(db.prepare("SELECT id, name FROM reg_keys WHERE parent = ? AND fold = ?"));
  st.bind(1, parent).bind(2, fold);
  const int rc = st.step();
  if (rc == SQLITE_ROW) return std::optional<Child>(Child{st.int64(0), st.text(1)});
  if (rc == SQLITE_DONE) return std::optional<Child>();
  return fail(db.report(rc, "cannot read a key"));
}

RegResult<bool> committed_has_children(store::Database& db, std::int64_t id) {
  auto st = TRY(db.prepare("SELECT 1 FROM reg_keys WHERE parent = ? LIMIT 1"));
  st.bind(1, id);
  const int rc = st.step();
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(db.report(rc, "cannot read a key"));
}

// last_insert_rowid is per connection; callers hold the store's lock, so it reads the id of this
// insert.
RegResult<std::int64_t> insert_key(store::Database& db, std::int64_t parent,
                                   std::string_view name, std::string_view fold) {
  auto st = TRY(db.prepare("INSERT INTO reg_keys(parent, name, fold) VALUES(?, ?, ?)"));
  st.bind(1, parent).bind(2, name).bind(3, fold);
  TRY(db.run(st));
  auto id = TRY(db.prepare("SELECT last_insert_rowid()"));
  if (id.step() != SQLITE_ROW) return fail(kErrorRegistryIoFailed);
  return id.int64(0);
}

// On a (key, fold) clash only type and data change; the stored name keeps the casing of the
// value's first write.
RegResult<void> upsert_value(store::Database& db, std::int64_t key, std::string_view name,
                             std::string_view fold, ValueType type,
                             std::span<const std::uint8_t> data) {
  auto st = TRY(db.prepare(
      "INSERT INTO reg_values(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?) "
      "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data"));
  st.bind(1, key).bind(2, name).bind(3, fold).bind(4, static_cast<std::int64_t>(type));
  st.bind_blob(5, data);
  TRY(db.run(st));
  return {};
}

// Run after every committed value change; commit compares these versions with the ones recorded in
// touched.
RegResult<void> bump_version(store::Database& db, std::int64_t key) {
  auto st = TRY(db.prepare("UPDATE reg_keys SET version = version + 1 WHERE id = ?"));
  st.bind(1, key);
  TRY(db.run(st));
  return {};
}

// --- transaction overlay ---------------------------------------------------

std::optional<std::int64_t> pending_child(const TransactionState& t, Ref parent,
                                          const std::string& fold) {
  // Linear search in creation order; the returned index becomes the id of a pending Ref.
  for (std::size_t i = 0; i < t.keys.size(); ++i) {
    if (t.keys[i].parent == parent && t.keys[i].fold == fold) return static_cast<std::int64_t>(i);
  }
  return std::nullopt;
}

// The pointer goes into values and is used at once, before values can grow.
TransactionState::PendingValue* pending_value(TransactionState& t, Ref key,
                                              const std::string& fold) {
  for (auto& v : t.values) {
    if (v.key == key && v.fold == fold) return &v;
  }
  return nullptr;
}

// The committed key that a node hangs from (the node itself when committed).
std::int64_t committed_anchor(const TransactionState* t, Ref ref) {
  while (ref.pending && t) ref = t->keys[static_cast<std::size_t>(ref.id)].parent;
  // Follows pending parents up to the first committed key: a pending c under pending b under
  // committed a gives a's id.
  return ref.id;
}

// Checks, under the store's lock, that the key can still be used.
RegResult<void> check_alive(const Target& target) {
  // Callers hold the store's lock, so a commit or rollback done on another thread is seen here.
  if (target.txn && target.txn->phase != Phase::Active) return fail(kErrorTransactionNotActive);
  if (target.is_hive) return {};
  const std::int64_t anchor = committed_anchor(target.txn.get(), target.ref);
  // Hive rows are never deleted, so they need no lookup; a key whose committed anchor is gone,
  // including a pending key under a deleted ancestor, fails with kErrorKeyDeleted.
  if (anchor <= 2) return {};
  auto version = TRY(committed_version(*target.db, anchor));
  if (!version) return fail(kErrorKeyDeleted);
  return {};
}

// Checks a caller-given transaction: an empty handle gives kErrorInvalidTransaction, an ended one
// kErrorTransactionNotActive.
RegResult<std::shared_ptr<TransactionState>> active_state(Transaction& transaction) {
  const auto& state = KeyAccess::state(transaction);
  if (!state) return fail(kErrorInvalidTransaction);
  if (state->phase != Phase::Active) return fail(kErrorTransactionNotActive);
  return state;
}

enum class Mode : std::uint8_t { Open, Create };

struct Opened {
  Key key;
  bool created = false;
};

// Walks path one level at a time from parent, trying the transaction's pending keys first and then
// committed children; in Create mode a missing level becomes a pending key in a transaction or a
// row inserted at once otherwise. Returns a handle with the requested access and a display path
// built from stored names.
RegResult<Opened> open_or_create(const Key& parent, std::string_view path, std::uint32_t access,
                                 Transaction* transaction, Mode mode) {
  Target target = TRY(target_of(parent));
  // A key opened inside a transaction keeps using it even when no transaction is passed.
  std::shared_ptr<TransactionState> txn = target.txn;
  if (transaction) {
    auto given = TRY(active_state(*transaction));
    // The given transaction must work on the same store as the parent.
    if (given->db != target.db) return fail(kErrorInvalidParameter);
    // A key that another transaction created is not there for this one.
    if (txn && txn != given && target.ref.pending) return fail(kErrorFileNotFound);
    txn = given;
  }
  const auto parts = TRY(split_path(path));

  // Parsing is done before the lock; the alive check, lookups and creation all run under it and so
  // see one state.
  std::lock_guard lock(target.db->mutex());
  TRY(check_alive(target));
  // Checked again under the lock, since the transaction may have ended after active_state ran.
  if (txn && txn->phase != Phase::Active) return fail(kErrorTransactionNotActive);

  // The write is begun only when the first committed key must be inserted, so opening and walking
  // existing keys never start one.
  store::WriteTransaction write(*target.db);
  bool writing = false;
  Ref cur = target.ref;
  std::string display = target.path;
  bool created = false;
  // Example: parent "HKEY_CURRENT_USER\a" is depth 1, so path "b\c" makes b depth 2 and c depth 3.
  std::size_t depth = depth_of(target.path);
  for (std::string_view part : parts) {
    const std::string fold = store::fold_name(part);
    ++depth;
    if (txn) {
      if (auto idx = pending_child(*txn, cur, fold)) {
        cur = Ref{true, *idx};
        display += '\\';
        display += txn->keys[static_cast<std::size_t>(*idx)].name;
        continue;
      }
    }
    // A pending key has no committed children, so the store lookup is skipped below one.
    if (!cur.pending) {
      auto child = TRY(committed_child(*target.db, cur.id, fold));
      if (child) {
        cur = Ref{false, child->id};
        display += '\\';
        display += child->name;
        continue;
      }
    }
    if (mode == Mode::Open) return fail(kErrorFileNotFound);
    // Only the first missing level needs the parent's create right; the levels after it hang from
    // keys this call has just made.
    if (!created && (target.access & kKeyCreateSubKey) == 0) return fail(kErrorAccessDenied);
    // The depth limit is checked only for new keys; existing keys below it still open.
    if (depth > kMaxKeyDepth) return fail(kErrorInvalidParameter);
    if (txn) {
      // cur becomes the new key's index, which later levels use as their parent.
      txn->keys.push_back({cur, std::string(part), fold});
      cur = Ref{true, static_cast<std::int64_t>(txn->keys.size() - 1)};
    } else {
      if (!writing) {
        TRY(write.begin());
        writing = true;
        // Another process may have made the key since it was looked up: look
        // again, now that the store is locked for this write.
        if (auto child = TRY(committed_child(*target.db, cur.id, fold))) {
          cur = Ref{false, child->id};
          display += '\\';
          display += child->name;
          continue;
        }
      }
      cur = Ref{false, TRY(insert_key(*target.db, cur.id, part, fold))};
    }
    created = true;
    display += '\\';
    display += part;
  }
  // Inserts made without a transaction are committed here; an early return skips this commit.
  if (writing) TRY(write.commit());

  auto state = std::make_shared<KeyState>();
  state->db = target.db;
  state->txn = txn;
  state->ref = cur;
  // The new handle gets the access asked for, not the parent's.
  state->access = access;
  state->path = std::move(display);
  return Opened{KeyAccess::make(std::move(state)), created};
}

// Resolves a path in the committed registry only (deletions never see a transaction's keys).
RegResult<std::optional<std::int64_t>> resolve_committed(const Target& target,
                                                         const std::vector<std::string_view>& parts) {
  // A pending base has no committed descendants, so nothing can be found below it.
  if (target.ref.pending) return std::optional<std::int64_t>();
  std::int64_t cur = target.ref.id;
  for (std::string_view part : parts) {
    auto child = TRY(committed_child(*target.db, cur, store::fold_name(part)));
    if (!child) return std::optional<std::int64_t>();
    cur = child->id;
  }
  return std::optional<std::int64_t>(cur);
}

// What delete_tree and delete_key share: the committed key that `path` names
// below `parent` (the parent itself for an empty path, never a hive) is looked
// up under the store's lock inside one write transaction, and
// `remove(db, id, is_parent)` deletes; the transaction commits when it succeeds.
template <class Remove>
RegResult<void> delete_committed(std::string_view operation, const Key& parent,
                                 std::string_view path, Remove remove) {
  // An injected fault is returned before the handle is even checked.
  if (auto code = injected(operation)) return fail(*code);
  const Target target = TRY(target_of(parent));
  const auto parts = TRY(split_path(path));
  store::Database& db = *target.db;
  std::lock_guard lock(db.mutex());
  TRY(check_alive(target));
  // A hive itself cannot be deleted or emptied; below any other key an empty path names that key.
  if (parts.empty() && target.is_hive) return fail(kErrorAccessDenied);
  store::WriteTransaction write(db);
  TRY(write.begin());
  // Resolving inside the write transaction keeps the found id from vanishing before remove runs.
  auto id = TRY(resolve_committed(target, parts));
  if (!id) return fail(kErrorFileNotFound);
  TRY(remove(db, *id, parts.empty()));
  TRY(write.commit());
  return {};
}

RegResult<void> delete_key_row(store::Database& db, std::int64_t id) {
  auto st = TRY(db.prepare("DELETE FROM reg_keys WHERE id = ?"));
  st.bind(1, id);
  TRY(db.run(st));
  return {};
}

struct SubKey {
  std::string fold;
  std::string name;
};

// Merges committed children with the transaction's pending ones, sorted by fold so enum_key's
// index order is by folded name, keeping one entry per fold when a pending key shares a committed
// one's fold.
RegResult<std::vector<SubKey>> sub_keys(const Target& target) {
  std::vector<SubKey> out;
  if (!target.ref.pending) {
    auto st = TRY(target.db->prepare("SELECT fold, name FROM reg_keys WHERE parent = ?"));
    st.bind(1, target.ref.id);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) out.push_back({st.text(0), st.text(1)});
    if (rc != SQLITE_DONE) return fail(target.db->report(rc, "cannot list keys"));
  }
  if (target.txn) {
    for (const auto& k : target.txn->keys) {
      if (k.parent == target.ref) out.push_back({k.fold, k.name});
    }
  }
  std::sort(out.begin(), out.end(), [](const SubKey& a, const SubKey& b) { return a.fold < b.fold; });
  out.erase(std::unique(out.begin(), out.end(),
                        [](const SubKey& a, const SubKey& b) { return a.fold == b.fold; }),
            out.end());
  return out;
}

}  // namespace

// --- names -----------------------------------------------------------------

std::string_view hive_name(Hive hive) {
  return hive == Hive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::uint64_t hive_handle_value(Hive hive) {
  return hive == Hive::LocalMachine ? 0xFFFFFFFF80000002ull : 0xFFFFFFFF80000001ull;
}

// Accepts the long and short hive names in any ASCII case, such as "hklm" or "HKEY_Current_User".
std::optional<Hive> parse_hive(std::string_view name) {
  if (equals_ignore_ascii_case(name, "HKEY_LOCAL_MACHINE") || equals_ignore_ascii_case(name, "HKLM"))
    return Hive::LocalMachine;
  if (equals_ignore_ascii_case(name, "HKEY_CURRENT_USER") || equals_ignore_ascii_case(name, "HKCU"))
    return Hive::CurrentUser;
  return std::nullopt;
}

std::string value_type_name(ValueType type) {
  switch (type) {
    case ValueType::None: return "REG_NONE";
    case ValueType::Sz: return "REG_SZ";
    case ValueType::ExpandSz: return "REG_EXPAND_SZ";
    case ValueType::Binary: return "REG_BINARY";
    case ValueType::Dword: return "REG_DWORD";
    case ValueType::DwordBigEndian: return "REG_DWORD_BIG_ENDIAN";
    case ValueType::MultiSz: return "REG_MULTI_SZ";
    case ValueType::Qword: return "REG_QWORD";
  }
  // A type outside the listed ones prints its number: 42 gives "REG_TYPE_42".
  return "REG_TYPE_" + std::to_string(static_cast<std::uint32_t>(type));
}

// --- Key and Transaction ---------------------------------------------------

Key::Key(Hive hive) : state_(std::make_shared<KeyState>()) {
  // A hive handle carries no store or ref; target_of rebuilds them on each call.
  state_->predefined = hive;
  state_->access = kKeyAllAccess;
  state_->path = std::string(hive_name(hive));
}
Key::Key(std::shared_ptr<detail::KeyState> state) : state_(std::move(state)) {}
Key::~Key() = default;
Key::Key(Key&&) noexcept = default;
Key& Key::operator=(Key&&) noexcept = default;
// A closed key has no state, so operations given it fail in target_of with kErrorInvalidHandle.
void Key::close() { state_.reset(); }
std::string Key::path() const { return state_ ? state_->path : std::string(); }
std::uint32_t Key::access() const { return state_ ? state_->access : 0; }

Transaction::Transaction(std::shared_ptr<detail::TransactionState> state)
    : state_(std::move(state)) {}
// Dropping a transaction that was never committed discards its pending keys and values.
Transaction::~Transaction() { rollback(); }
Transaction::Transaction(Transaction&& other) noexcept : state_(std::move(other.state_)) {}
Transaction& Transaction::operator=(Transaction&& other) noexcept {
  if (this != &other) {
    // The transaction being replaced is rolled back first, as on destruction.
    rollback();
    state_ = std::move(other.state_);
  }
  return *this;
}

bool Transaction::is_active() const {
  if (!state_) return false;
  // Phase changes happen under this mutex, so the phase is read under it too.
  std::lock_guard lock(state_->db->mutex());
  return state_->phase == Phase::Active;
}

// Repeated calls are harmless: only an Active transaction changes, and a committed one stays
// Committed.
void Transaction::rollback() {
  if (!state_) return;
  std::lock_guard lock(state_->db->mutex());
  if (state_->phase == Phase::Active) {
    state_->phase = Phase::RolledBack;
    state_->clear();
  }
}

// Applies pending work in one store write transaction: every touched key must still have the
// version seen at its first write, then pending keys are created in index order and mapped to row
// ids, then values are upserted and each value's key has its version raised. Any failure leaves
// the transaction RolledBack.
RegResult<void> Transaction::commit() {
  if (!state_) return fail(kErrorInvalidTransaction);
  TransactionState& t = *state_;
  store::Database& db = *t.db;
  std::lock_guard lock(db.mutex());
  if (t.phase != Phase::Active) return fail(kErrorTransactionNotActive);
  // Whatever happens below, the transaction ends here.
  t.phase = Phase::RolledBack;
  // Empties keys, values and touched on every return, success or failure.
  struct Clear {
    TransactionState& t;
    ~Clear() { t.clear(); }
  } clear{t};
  if (auto code = injected("registry.commit")) return fail(*code);
  // Nothing pending: the transaction commits without starting a store write.
  if (t.keys.empty() && t.values.empty()) {
    t.phase = Phase::Committed;
    return {};
  }

  store::WriteTransaction write(db);
  TRY(write.begin());
  // Example: set_value on key 7 recorded version 3; if another write raised it to 4 or deleted key
  // 7, commit fails with kErrorTransactionalConflict.
  for (const auto& [id, version] : t.touched) {
    auto now = TRY(committed_version(db, id));
    if (!now || *now != version) return fail(kErrorTransactionalConflict);
  }
  // ids[i] receives the row id of pending key i; resolve reads only lower indices for parents,
  // which are filled by then.
  std::vector<std::int64_t> ids(t.keys.size());
  const auto resolve = [&](Ref ref) {
    return ref.pending ? ids[static_cast<std::size_t>(ref.id)] : ref.id;
  };
  for (std::size_t i = 0; i < t.keys.size(); ++i) {
    const auto& k = t.keys[i];
    const std::int64_t parent = resolve(k.parent);
    // A committed parent other than a hive must still exist; ids 1 and 2 are not looked up.
    if (!k.parent.pending && parent > 2) {
      auto alive = TRY(committed_version(db, parent));
      if (!alive) return fail(kErrorTransactionalConflict);
    }
    // A key that someone else created meanwhile is taken as it is.
    auto existing = TRY(committed_child(db, parent, k.fold));
    ids[i] = existing ? existing->id : TRY(insert_key(db, parent, k.name, k.fold));
  }
  for (const auto& v : t.values) {
    const std::int64_t key = resolve(v.key);
    TRY(upsert_value(db, key, v.name, v.fold, v.type, v.data));
    // Raised once per value written, so a key given three pending values goes up by three.
    TRY(bump_version(db, key));
  }
  TRY(write.commit());
  t.phase = Phase::Committed;
  return {};
}

// --- calls -----------------------------------------------------------------

RegResult<Transaction> create_transaction() {
  if (auto code = injected("registry.create_transaction")) return fail(*code);
  auto state = std::make_shared<TransactionState>();
  state->db = TRY(store::current());
  return KeyAccess::make(std::move(state));
}

RegResult<CreatedKey> create_key_transacted(const Key& parent, std::string_view path,
                                            std::uint32_t access, Transaction& transaction) {
  if (auto code = injected("registry.create_key_transacted")) return fail(*code);
  auto opened = TRY(open_or_create(parent, path, access, &transaction, Mode::Create));
  return CreatedKey{std::move(opened.key), opened.created};
}

// Without a transaction, missing levels are inserted and committed before this returns; created
// tells whether any level was new.
RegResult<CreatedKey> create_key(const Key& parent, std::string_view path, std::uint32_t access) {
  if (auto code = injected("registry.create_key")) return fail(*code);
  auto opened = TRY(open_or_create(parent, path, access, nullptr, Mode::Create));
  return CreatedKey{std::move(opened.key), opened.created};
}

RegResult<Key> open_key_transacted(const Key& parent, std::string_view path, std::uint32_t access,
                                   Transaction& transaction) {
  if (auto code = injected("registry.open_key_transacted")) return fail(*code);
  auto opened = TRY(open_or_create(parent, path, access, &transaction, Mode::Open));
  return std::move(opened.key);
}

RegResult<Key> open_key(const Key& parent, std::string_view path, std::uint32_t access) {
  if (auto code = injected("registry.open_key")) return fail(*code);
  auto opened = TRY(open_or_create(parent, path, access, nullptr, Mode::Open));
  return std::move(opened.key);
}

// Returns the sub-key name at index from a listing cached in the key's state; the listing is
// rebuilt only when the store's change stamp or the transaction's pending key count differs from
// the cached one.
RegResult<std::string> enum_key(const Key& key, std::uint32_t index,
                                std::optional<std::uint32_t> name_capacity) {
  if (auto code = injected("registry.enum_key")) return fail(*code);
  const Target target = TRY(target_of(key));
  if ((target.access & kKeyEnumerateSubKeys) == 0) return fail(kErrorAccessDenied);
  std::lock_guard lock(target.db->mutex());
  TRY(check_alive(target));
  // The same state target_of read; its cache is replaced only while the store's mutex is held.
  KeyState& state = *KeyAccess::state(key);
  const auto stamp = TRY(target.db->change_stamp());
  const std::size_t pending_keys = target.txn ? target.txn->keys.size() : 0;
  if (!state.listing || state.listing->stamp != stamp || state.listing->pending_keys != pending_keys) {
    KeyState::Listing listing{stamp, pending_keys, {}};
    for (auto& k : TRY(sub_keys(target))) listing.names.push_back(std::move(k.name));
    state.listing = std::move(listing);
  }
  const auto& names = state.listing->names;
  if (index >= names.size()) return fail(kErrorNoMoreItems);
  const std::string& name = names[index];
  // Capacity counts UTF-16 units plus a terminator: "abc" needs 4, so a capacity of 3 gives
  // kErrorMoreData.
  if (name_capacity && utf16_length(name) + 1 > *name_capacity) return fail(kErrorMoreData);
  return name;
}

// Builds the full list on each call: committed values in rowid order, then the transaction's
// values, which replace a committed value of the same fold or are appended. An index past the end
// gives kErrorNoMoreItems.
RegResult<NamedValue> enum_value(const Key& key, std::uint32_t index) {
  if (auto code = injected("registry.enum_value")) return fail(*code);
  const Target target = TRY(target_of(key));
  if ((target.access & kKeyQueryValue) == 0) return fail(kErrorAccessDenied);
  std::lock_guard lock(target.db->mutex());
  TRY(check_alive(target));
  std::vector<std::pair<std::string, NamedValue>> values;  // fold, value
  if (!target.ref.pending) {
    auto st = TRY(target.db->prepare(
        "SELECT fold, name, type, data FROM reg_values WHERE key = ? ORDER BY rowid"));
    st.bind(1, target.ref.id);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
      values.push_back({st.text(0), NamedValue{st.text(1), Value{static_cast<ValueType>(st.int64(2)),
                                                                  st.blob(3)}}});
    }
    if (rc != SQLITE_DONE) return fail(target.db->report(rc, "cannot list values"));
  }
  if (target.txn) {
    for (const auto& v : target.txn->values) {
      if (!(v.key == target.ref)) continue;
      auto it = std::find_if(values.begin(), values.end(),
                             [&](const auto& e) { return e.first == v.fold; });
      if (it != values.end()) {
        // The committed name and position stay; only type and data come from the transaction.
        it->second.value = Value{v.type, v.data};
      } else {
        values.push_back({v.fold, NamedValue{v.name, Value{v.type, v.data}}});
      }
    }
  }
  if (index >= values.size()) return fail(kErrorNoMoreItems);
  return std::move(values[index].second);
}

RegResult<Value> query_value(const Key& key, std::string_view name,
                             std::optional<std::uint32_t> buffer_size) {
  if (auto code = injected("registry.query_value")) return fail(*code);
  const Target target = TRY(target_of(key));
  if ((target.access & kKeyQueryValue) == 0) return fail(kErrorAccessDenied);
  TRY(check_name(name));
  const std::string fold = store::fold_name(name);
  std::lock_guard lock(target.db->mutex());
  TRY(check_alive(target));
  std::optional<Value> found;
  if (target.txn) {
    // A value pending in the transaction wins over the committed one.
    if (auto* v = pending_value(*target.txn, target.ref, fold)) found = Value{v->type, v->data};
  }
  if (!found && !target.ref.pending) {
    auto st = TRY(target.db->prepare("SELECT type, data FROM reg_values WHERE key = ? AND fold = ?"));
    st.bind(1, target.ref.id).bind(2, fold);
    const int rc = st.step();
    if (rc == SQLITE_ROW) {
      found = Value{static_cast<ValueType>(st.int64(0)), st.blob(1)};
    } else if (rc != SQLITE_DONE) {
      return fail(target.db->report(rc, "cannot read a value"));
    }
  }
  if (!found) return fail(kErrorFileNotFound);
  // buffer_size counts bytes of data: an 8-byte value with buffer_size 4 gives kErrorMoreData.
  if (buffer_size && found->data.size() > *buffer_size) return fail(kErrorMoreData);
  return std::move(*found);
}

RegResult<void> set_value(const Key& key, std::string_view name, ValueType type,
                          std::span<const std::uint8_t> data) {
  if (auto code = injected("registry.set_value")) return fail(*code);
  const Target target = TRY(target_of(key));
  if ((target.access & kKeySetValue) == 0) return fail(kErrorAccessDenied);
  TRY(check_value_name(name));
  const std::string fold = store::fold_name(name);
  store::Database& db = *target.db;
  std::lock_guard lock(db.mutex());
  TRY(check_alive(target));

  if (target.txn) {
    TransactionState& t = *target.txn;
    // The first write to a committed key records its version; a later write in the same
    // transaction fails if another change has moved that version since.
    if (!target.ref.pending) {
      auto version = TRY(committed_version(db, target.ref.id));
      if (!version) return fail(kErrorKeyDeleted);
      auto [it, inserted] = t.touched.emplace(target.ref.id, *version);
      if (!inserted && it->second != *version) return fail(kErrorTransactionalConflict);
    }
    if (auto* v = pending_value(t, target.ref, fold)) {
      v->type = type;
      v->data.assign(data.begin(), data.end());
    } else {
      t.values.push_back({target.ref, std::string(name), fold, type,
                          std::vector<std::uint8_t>(data.begin(), data.end())});
    }
    return {};
  }

  store::WriteTransaction write(db);
  TRY(write.begin());
  // Existence is rechecked inside the write transaction; hive rows need no check.
  if (!target.is_hive && !TRY(committed_version(db, target.ref.id))) return fail(kErrorKeyDeleted);
  TRY(upsert_value(db, target.ref.id, name, fold, type, data));
  // Raising the version makes any transaction that already wrote to this key fail at commit.
  TRY(bump_version(db, target.ref.id));
  TRY(write.commit());
  return {};
}

RegResult<void> delete_tree(const Key& parent, std::string_view path) {
  // An empty path empties the parent: its subkeys and values go, the key stays.
  // Keys go deepest first, each without sub-keys by then, so that no deletion
  // cascades down the tree however deep it is.
  auto remove = [](store::Database& db, std::int64_t id, bool is_parent) -> RegResult<void> {
    // Lists the key and all its descendants with their depth; descending depth puts the leaves
    // first.
    auto tree = TRY(db.prepare(
        "WITH RECURSIVE tree(id, depth) AS (SELECT ?, 0 UNION ALL "
        "SELECT k.id, t.depth + 1 FROM reg_keys k JOIN tree t ON k.parent = t.id) "
        "SELECT id FROM tree ORDER BY depth DESC"));
    tree.bind(1, id);
    std::vector<std::int64_t> ids;
    int rc;
    while ((rc = tree.step()) == SQLITE_ROW) ids.push_back(tree.int64(0));
    if (rc != SQLITE_DONE) return fail(db.report(rc, "cannot list keys"));
    auto values = TRY(db.prepare("DELETE FROM reg_values WHERE key = ?"));
    auto keys = TRY(db.prepare("DELETE FROM reg_keys WHERE id = ?"));
    for (const std::int64_t key : ids) {
      values.reset();
      values.bind(1, key);
      TRY(db.run(values));
      // When the parent is being emptied, only its values go; its row stays and its version is
      // raised at the end.
      if (key == id && is_parent) continue;
      keys.reset();
      keys.bind(1, key);
      TRY(db.run(keys));
    }
    return is_parent ? bump_version(db, id) : RegResult<void>{};
  };
  return delete_committed("registry.delete_tree", parent, path, remove);
}

RegResult<void> delete_key(const Key& parent, std::string_view path) {
  // Refuses a key that still has committed sub-keys with kErrorAccessDenied; with an empty path
  // the key the handle names is deleted.
  auto remove = [](store::Database& db, std::int64_t id, bool) -> RegResult<void> {
    if (TRY(committed_has_children(db, id))) return fail(kErrorAccessDenied);
    return delete_key_row(db, id);
  };
  return delete_committed("registry.delete_key", parent, path, remove);
}

RegResult<void> delete_value(const Key& key, std::string_view name) {
  if (auto code = injected("registry.delete_value")) return fail(*code);
  const Target target = TRY(target_of(key));
  if ((target.access & kKeySetValue) == 0) return fail(kErrorAccessDenied);
  TRY(check_name(name));
  store::Database& db = *target.db;
  std::lock_guard lock(db.mutex());
  TRY(check_alive(target));
  // Values pending in a transaction are not seen here, and a pending key has no committed values.
  if (target.ref.pending) return fail(kErrorFileNotFound);
  store::WriteTransaction write(db);
  TRY(write.begin());
  auto st = TRY(db.prepare("DELETE FROM reg_values WHERE key = ? AND fold = ?"));
  st.bind(1, target.ref.id).bind(2, store::fold_name(name));
  TRY(db.run(st));
  auto changes = TRY(db.prepare("SELECT changes()"));
  // changes() counts the rows the DELETE removed; zero means no such value, and kErrorFileNotFound
  // returns before the write is committed.
  if (changes.step() != SQLITE_ROW || changes.int64(0) == 0) return fail(kErrorFileNotFound);
  TRY(bump_version(db, target.ref.id));
  TRY(write.commit());
  return {};
}

}  // namespace installer::platform::registry
