// The registry with kernel transactions: hives HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER, kept in the machine root's store (<root>/machine.db).
//
// The calls mirror the Win32 registry functions and answer as they do: Win32
// error numbers, value types and raw value bytes. Encoding values (UTF-16LE
// texts with their terminators, 32-bit numbers) and deciding what a code means
// is the caller's business.
//
// - Key and value names are compared without regard to letter case and kept
//   with the case of their first writer. Paths use "\" between names; a path
//   that starts with "\" or holds an empty name is ERROR_BAD_PATHNAME, a
//   trailing "\" is allowed. Names are UTF-8 text; invalid UTF-8 is
//   ERROR_INVALID_PARAMETER.
// - A transaction gathers writes (created keys and set values). Keys created
//   or opened with it (and keys opened below those) see its writes; nobody
//   else does until `commit`, which applies them all at once or none. A
//   transaction dropped without commit leaves nothing, also when its process
//   dies.
// - Reads and deletions are never part of a transaction: a deletion acts on
//   the registry at once, also through a transacted key. A transaction whose
//   keys were changed or deleted by someone else after it wrote to them fails
//   with ERROR_TRANSACTIONAL_CONFLICT (at that write or at commit) and applies
//   nothing.
// - A key handle whose key was deleted answers ERROR_KEY_DELETED; a key of a
//   transaction that has ended answers ERROR_TRANSACTION_NOT_ACTIVE.
// - Several processes may use one machine root at once.
// - A new machine root has the keys every Windows machine has: the uninstall
//   lists SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall and
//   SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall, and
//   SOFTWARE\Classes of both hives.
//
// Fault injection (platform/faults.hpp): each call first asks
// faults::take(name) and fails with the injected code. Names:
//   registry.create_transaction   create_transaction
//   registry.commit               Transaction::commit (the transaction is rolled back)
//   registry.create_key_transacted, registry.create_key
//   registry.open_key_transacted, registry.open_key
//   registry.enum_key, registry.enum_value, registry.query_value
//   registry.set_value, registry.delete_tree, registry.delete_key,
//   registry.delete_value
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/win32_codes.hpp"

namespace installer::platform::store {
class Database;
}

namespace installer::platform::registry {

// A Win32 error number; 0 never appears as an error.
using Win32Error = std::uint32_t;
template <class T>
using RegResult = Expected<T, Win32Error>;

// The error numbers the registry answers (defined in platform/win32_codes.hpp).
using win32::kErrorFileNotFound;
using win32::kErrorAccessDenied;
using win32::kErrorInvalidHandle;
using win32::kErrorOutOfMemory;
using win32::kErrorInvalidParameter;
using win32::kErrorDiskFull;
using win32::kErrorBadPathname;
using win32::kErrorBusy;
using win32::kErrorMoreData;
using win32::kErrorNoMoreItems;
using win32::kErrorBadDb;             // the store is corrupt
using win32::kErrorRegistryIoFailed;  // the store cannot be read or written
using win32::kErrorKeyDeleted;
using win32::kErrorInvalidTransaction;
using win32::kErrorTransactionNotActive;
using win32::kErrorTransactionalConflict;

// Access rights of a key handle (REGSAM).
inline constexpr std::uint32_t kKeyQueryValue = 0x0001;
inline constexpr std::uint32_t kKeySetValue = 0x0002;
inline constexpr std::uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr std::uint32_t kKeyEnumerateSubKeys = 0x0008;
inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kKeyWrite = 0x20006;
inline constexpr std::uint32_t kKeyAllAccess = 0xF003F;
// Registry views; there is one view here, so these change nothing.
inline constexpr std::uint32_t kKeyWow64_64Key = 0x0100;
inline constexpr std::uint32_t kKeyWow64_32Key = 0x0200;

enum class Hive : std::uint8_t { LocalMachine, CurrentUser };

// "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER".
std::string_view hive_name(Hive hive);
// The predefined handle as a 64-bit number: 0xFFFFFFFF80000002, 0xFFFFFFFF80000001.
std::uint64_t hive_handle_value(Hive hive);
// A hive from its name or abbreviation ("HKEY_LOCAL_MACHINE", "HKLM", any case).
std::optional<Hive> parse_hive(std::string_view name);

// A value's type. Any number may be stored; these are the named ones.
enum class ValueType : std::uint32_t {
  None = 0,
  Sz = 1,
  ExpandSz = 2,
  Binary = 3,
  Dword = 4,
  DwordBigEndian = 5,
  MultiSz = 7,
  Qword = 11,
};
// "REG_SZ", ...; "REG_TYPE_<n>" for another number.
std::string value_type_name(ValueType type);

struct Value {
  ValueType type = ValueType::None;
  std::vector<std::uint8_t> data;
  bool operator==(const Value&) const = default;
};

struct NamedValue {
  std::string name;  // "" for the key's default value
  Value value;
};

class Transaction;

namespace detail {
struct KeyState;
struct TransactionState;
}  // namespace detail

// An open key (HKEY). Closed when destroyed or by close(). A hive converts to
// its predefined key, which is never closed and always refers to the machine
// root that is current when it is used.
class Key {
 public:
  Key() = default;
  Key(Hive hive);  // NOLINT(google-explicit-constructor): HKEY_LOCAL_MACHINE as a key
  ~Key();
  Key(Key&&) noexcept;
  Key& operator=(Key&&) noexcept;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  bool is_open() const { return state_ != nullptr; }
  void close();  // RegCloseKey
  // The full path as the registry keeps it ("HKEY_LOCAL_MACHINE\SOFTWARE\Quindle").
  std::string path() const;
  std::uint32_t access() const;

 private:
  friend struct KeyAccess;
  explicit Key(std::shared_ptr<detail::KeyState> state);
  std::shared_ptr<detail::KeyState> state_;
};

// A kernel transaction (CreateTransaction). Rolled back when dropped uncommitted.
class Transaction {
 public:
  Transaction() = default;
  ~Transaction();
  Transaction(Transaction&&) noexcept;
  Transaction& operator=(Transaction&&) noexcept;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool is_active() const;
  // CommitTransaction: applies every write at once, or none and fails
  // (ERROR_TRANSACTIONAL_CONFLICT, or the store's error). The transaction has
  // ended either way.
  RegResult<void> commit();
  // Ends the transaction without applying anything (what dropping it does).
  void rollback();

 private:
  friend struct KeyAccess;
  explicit Transaction(std::shared_ptr<detail::TransactionState> state);
  std::shared_ptr<detail::TransactionState> state_;
};

struct CreatedKey {
  Key key;
  bool created = false;  // REG_CREATED_NEW_KEY; false: REG_OPENED_EXISTING_KEY
};

// CreateTransaction with no description and no time-out, on the current machine root.
RegResult<Transaction> create_transaction();

// RegCreateKeyTransactedW: creates the missing keys of `path` below `parent`
// inside the transaction, or opens the existing key. Creating needs
// KEY_CREATE_SUB_KEY on `parent`.
RegResult<CreatedKey> create_key_transacted(const Key& parent, std::string_view path,
                                            std::uint32_t access, Transaction& transaction);
// RegCreateKeyExW: the same, applied at once (inside the parent's transaction
// when the parent belongs to one).
RegResult<CreatedKey> create_key(const Key& parent, std::string_view path, std::uint32_t access);

// RegOpenKeyTransactedW: opens `path` below `parent` as the transaction sees
// it; an empty path opens `parent` again. ERROR_FILE_NOT_FOUND when missing.
RegResult<Key> open_key_transacted(const Key& parent, std::string_view path,
                                   std::uint32_t access, Transaction& transaction);
// RegOpenKeyExW. A key opened below a transacted key belongs to its transaction.
RegResult<Key> open_key(const Key& parent, std::string_view path, std::uint32_t access);

// RegEnumKeyExW: the name of the index-th sub-key in the registry's order
// (names compared without case), ERROR_NO_MORE_ITEMS past the last. With a
// capacity (UTF-16 units, terminator included) a longer name is ERROR_MORE_DATA.
// Needs KEY_ENUMERATE_SUB_KEYS.
RegResult<std::string> enum_key(const Key& key, std::uint32_t index,
                                std::optional<std::uint32_t> name_capacity = std::nullopt);

// RegEnumValueW: the index-th value in the order of first writing,
// ERROR_NO_MORE_ITEMS past the last. Needs KEY_QUERY_VALUE.
RegResult<NamedValue> enum_value(const Key& key, std::uint32_t index);

// RegQueryValueExW: type and bytes of a value ("" is the default value);
// ERROR_FILE_NOT_FOUND when missing. With a buffer size, longer data is
// ERROR_MORE_DATA. Needs KEY_QUERY_VALUE.
RegResult<Value> query_value(const Key& key, std::string_view name,
                             std::optional<std::uint32_t> buffer_size = std::nullopt);

// RegSetValueExW: stores the bytes as given, of any type. Needs KEY_SET_VALUE.
RegResult<void> set_value(const Key& key, std::string_view name, ValueType type,
                          std::span<const std::uint8_t> data);

// RegDeleteTreeW: deletes the key at `path` with all its sub-keys and values;
// with an empty path, the sub-keys and values of `parent` itself (refused with
// ERROR_ACCESS_DENIED for a hive). ERROR_FILE_NOT_FOUND when missing.
RegResult<void> delete_tree(const Key& parent, std::string_view path);

// RegDeleteKeyExW: deletes the key at `path` (an empty path: `parent` itself)
// when it has no sub-keys, else ERROR_ACCESS_DENIED. A hive cannot be deleted.
RegResult<void> delete_key(const Key& parent, std::string_view path);

// RegDeleteValueW. ERROR_FILE_NOT_FOUND when missing. Needs KEY_SET_VALUE.
RegResult<void> delete_value(const Key& key, std::string_view name);

}  // namespace installer::platform::registry
