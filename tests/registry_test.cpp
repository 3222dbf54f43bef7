/*
 * Tests the registry calls of platform::registry, whose keys are kept in a SQLite file,
 * machine.db, under the current machine root. The tests cover names that ignore case but keep the
 * first writer's spelling, values stored as raw bytes with their type, numeric error codes,
 * deletion, transactions hidden from others until commit and conflicting with outside writes,
 * injected faults, limits on name length and depth, and several processes sharing one store. The
 * processes are runs of the kChild helper program, given commands such as "set", "hold-commit" or
 * "create-many". The helpers sz and dword build value bytes, and code reduces a result to its
 * error number, with 0 for success.
 */
#include "platform/registry.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "base/utf16.hpp"
#include "platform/faults.hpp"
#include "support/child_process.hpp"
#include "support/machine_root.hpp"

namespace installer {
namespace {

namespace reg = platform::registry;
using reg::Hive;
using reg::ValueType;
using testing::MachineRootTest;

// For "ab" the result is the bytes 61 00 62 00 00 00: UTF-16 code units, little-endian, with a
// terminating zero unit.
std::vector<std::uint8_t> sz(std::string_view text) {
  auto units = utf16_from_utf8(text);
  units.push_back(u'\0');
  return utf16le_bytes(units);
}

// Least significant byte first: 2026 is 0x07EA and gives EA 07 00 00.
std::vector<std::uint8_t> dword(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
          static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
}

// On failure the helper records a non-fatal failure and returns a default Key, the same kind of
// closed handle used in the "a closed key" case.
reg::Key create(std::string_view path, std::uint32_t access = reg::kKeyAllAccess) {
  auto k = reg::create_key(Hive::LocalMachine, path, access);
  EXPECT_TRUE(k) << path << ": " << (k ? 0 : k.error());
  return k ? std::move(k->key) : reg::Key();
}

void set_sz(const reg::Key& key, std::string_view name, std::string_view text) {
  auto r = reg::set_value(key, name, ValueType::Sz, sz(text));
  // An ASSERT inside a void helper only returns from the helper; the calling test goes on.
  ASSERT_TRUE(r) << r.error();
}

// The error of a result, 0 for success.
template <class T>
reg::Win32Error code(const reg::RegResult<T>& r) {
  return r ? 0 : r.error();
}

// Any failure to open, not only a missing key, counts as absent.
bool exists(std::string_view path) { return static_cast<bool>(reg::open_key(Hive::LocalMachine, path, reg::kKeyRead)); }

// Indexes are read from 0 until the first error. Any error other than kErrorNoMoreItems is
// reported as a failure but still ends the list.
std::vector<std::string> sub_keys(const reg::Key& key) {
  std::vector<std::string> names;
  for (std::uint32_t i = 0;; ++i) {
    auto name = reg::enum_key(key, i);
    if (!name) {
      EXPECT_EQ(name.error(), reg::kErrorNoMoreItems);
      break;
    }
    names.push_back(*name);
  }
  return names;
}

class Registry : public MachineRootTest {};

TEST_F(Registry, KeysAndValueNamesIgnoreCaseAndKeepTheFirstWritersCase) {
  auto created = reg::create_key(Hive::LocalMachine, "SOFTWARE\\Quindle\\Käse", reg::kKeyAllAccess);
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->created);
  set_sz(created->key, "name", "Pellora");

  // Different case, including the non-ASCII letter, and a trailing backslash still reach the same
  // key, and its path keeps the first spelling.
  auto again = reg::create_key(Hive::LocalMachine, "software\\QUINDLE\\KÄSE\\", reg::kKeyAllAccess);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->key.path(), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Quindle\\Käse");

  auto read = reg::query_value(again->key, "NAME");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->data, sz("Pellora"));
  set_sz(again->key, "Name", "Other");  // overwrites, keeps the name "name"
  auto listed = reg::enum_value(created->key, 0);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->name, "name");
  EXPECT_EQ(listed->value.data, sz("Other"));
  // Index 1 is past the end, so the differently cased write replaced the one value instead of
  // adding a second.
  EXPECT_EQ(code(reg::enum_value(created->key, 1)), reg::kErrorNoMoreItems);

  // The hives are apart.
  EXPECT_EQ(code(reg::open_key(Hive::CurrentUser, "SOFTWARE\\Quindle", reg::kKeyRead)),
            reg::kErrorFileNotFound);
}

TEST_F(Registry, ANewMachineHasTheStandardKeys) {
  // Each standard key exists but has no sub-keys, and a trailing backslash is accepted when
  // opening.
  for (const char* path : {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                           "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\",
                           "SOFTWARE\\Classes"}) {
    auto key = reg::open_key(Hive::LocalMachine, path, reg::kKeyRead);
    ASSERT_TRUE(key) << path;
    EXPECT_EQ(code(reg::enum_key(*key, 0)), reg::kErrorNoMoreItems) << path;
  }
  EXPECT_TRUE(reg::open_key(Hive::CurrentUser, "SOFTWARE\\Classes", reg::kKeyRead));
}

TEST_F(Registry, ValuesKeepTheirTypeAndRawBytes) {
  reg::Key key = create("SOFTWARE\\Types");
  const struct {
    std::string name;
    ValueType type;
    std::vector<std::uint8_t> data;
  } cases[] = {
      {"", ValueType::Sz, sz("default")},
      {"sz", ValueType::Sz, sz("text")},
      {"expand", ValueType::ExpandSz, sz("%TEMP%\\x")},
      {"multi", ValueType::MultiSz, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {"dword", ValueType::Dword, dword(2026)},
      {"big", ValueType::DwordBigEndian, {0, 0, 0x07, 0xEA}},
      {"qword", ValueType::Qword, {1, 0, 0, 0, 1, 0, 0, 0}},
      {"binary", ValueType::Binary, {0xFF, 0x00, 0x7F}},
      {"short dword", ValueType::Dword, {1, 2, 3}},  // stored as given; readers judge it
      {"empty", ValueType::Binary, {}},
      {"odd type", static_cast<ValueType>(0x1234), {9}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(reg::set_value(key, c.name, c.type, c.data)) << c.name;
  }
  for (const auto& c : cases) {
    auto v = reg::query_value(key, c.name);
    ASSERT_TRUE(v) << c.name;
    EXPECT_EQ(v->type, c.type) << c.name;
    EXPECT_EQ(v->data, c.data) << c.name;
  }
  // A later write replaces type and bytes.
  ASSERT_TRUE(reg::set_value(key, "sz", ValueType::Dword, dword(7)));
  EXPECT_EQ(*reg::query_value(key, "sz"), (reg::Value{ValueType::Dword, dword(7)}));
  EXPECT_EQ(reg::value_type_name(ValueType::DwordBigEndian), "REG_DWORD_BIG_ENDIAN");
  // An unknown type is named by its decimal number: 0x1234 is 4660.
  EXPECT_EQ(reg::value_type_name(static_cast<ValueType>(0x1234)), "REG_TYPE_4660");
}

TEST_F(Registry, AnswersWithTheWindowsErrorCodes) {
  // Errors gets a sub-key first, so deleting it fails and enum_key index 0 finds "Child" while
  // index 1 is past the end.
  reg::Key parent = create("SOFTWARE\\Errors\\Child");
  reg::Key errors = create("SOFTWARE\\Errors");
  // Ten digits plus the terminator make 11 UTF-16 units, or 22 bytes; the buffer cases for this
  // value depend on that size.
  set_sz(errors, "long", "0123456789");
  auto read_only = reg::open_key(Hive::LocalMachine, "SOFTWARE\\Errors", reg::kKeyRead);
  ASSERT_TRUE(read_only);
  // This handle can only set values, so it cannot create or list sub-keys.
  auto no_create = reg::open_key(Hive::LocalMachine, "SOFTWARE\\Errors", reg::kKeySetValue);
  ASSERT_TRUE(no_create);

  // Each call runs as the array is initialized, in declaration order; the loop below only compares
  // the codes.
  const struct {
    const char* what;
    reg::Win32Error got;
    reg::Win32Error want;
  } cases[] = {
      {"open a missing key", code(reg::open_key(Hive::LocalMachine, "SOFTWARE\\Nope", reg::kKeyRead)), 2},
      {"open below a missing key", code(reg::open_key(Hive::LocalMachine, "Nope\\Deeper", reg::kKeyRead)), 2},
      {"read a missing value", code(reg::query_value(errors, "missing")), 2},
      {"delete a missing tree", code(reg::delete_tree(Hive::LocalMachine, "SOFTWARE\\Nope")), 2},
      {"delete a missing key", code(reg::delete_key(Hive::LocalMachine, "SOFTWARE\\Nope")), 2},
      {"delete a missing value", code(reg::delete_value(errors, "missing")), 2},
      {"write through a read-only key", code(reg::set_value(*read_only, "x", ValueType::Dword, dword(1))), 5},
      {"delete a value through a read-only key", code(reg::delete_value(*read_only, "long")), 5},
      {"create below a key without KEY_CREATE_SUB_KEY", code(reg::create_key(*no_create, "New", reg::kKeyAllAccess)), 5},
      {"list through a key without KEY_ENUMERATE_SUB_KEYS", code(reg::enum_key(*no_create, 0)), 5},
      {"delete a key that has sub-keys", code(reg::delete_key(Hive::LocalMachine, "SOFTWARE\\Errors")), 5},
      {"empty a hive", code(reg::delete_tree(Hive::LocalMachine, "")), 5},
      {"delete a hive", code(reg::delete_key(Hive::CurrentUser, "")), 5},
      {"create with a leading backslash", code(reg::create_key(Hive::LocalMachine, "\\SOFTWARE\\X", reg::kKeyAllAccess)), 161},
      {"open with a leading backslash", code(reg::open_key(Hive::LocalMachine, "\\SOFTWARE", reg::kKeyRead)), 161},
      {"create with an empty name inside", code(reg::create_key(Hive::LocalMachine, "SOFTWARE\\\\X", reg::kKeyAllAccess)), 161},
      {"read into a buffer too small", code(reg::query_value(errors, "long", 21)), 234},
      {"list into a name buffer too small", code(reg::enum_key(errors, 0, 5)), 234},
      {"list past the last key", code(reg::enum_key(errors, 1)), 259},
      {"list past the last value", code(reg::enum_value(errors, 1)), 259},
      {"a name that is not UTF-8", code(reg::create_key(Hive::LocalMachine, "SOFTWARE\\\xFF", reg::kKeyAllAccess)), 87},
      {"a closed key", code(reg::query_value(reg::Key(), "x")), 6},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // What fits exactly is read.
  EXPECT_TRUE(reg::query_value(errors, "long", 22));
  // The name buffer counts the terminator: "Child" needs 6, and a size of 5 is too small.
  EXPECT_EQ(*reg::enum_key(errors, 0, 6), "Child");
}

// The machine's store is made on first use; when its folder cannot be made,
// the call answers with the system's reason, not a made-up "path not found".
TEST_F(Registry, AStoreThatCannotBeMadeAnswersWithTheSystemsReason) {
  {
    // The fault fails one directory creation, the one that makes the store. Outside the scope the
    // next call makes the store, so SOFTWARE exists.
    platform::faults::ScopedFault denied("fs.create_directories", 13, 1);
    EXPECT_EQ(code(reg::open_key(Hive::LocalMachine, "SOFTWARE", reg::kKeyRead)), 5u);
  }
  EXPECT_TRUE(exists("SOFTWARE"));
}

// The leaf handle is opened before the tree is deleted. Reads, writes, listing and creating below
// through the old handles all answer kErrorKeyDeleted.
TEST_F(Registry, AKeyDeletedUnderAnOpenHandleAnswersKeyDeleted) {
  reg::Key key = create("SOFTWARE\\Gone\\Leaf");
  set_sz(key, "v", "x");
  reg::Key parent = create("SOFTWARE\\Gone");
  ASSERT_TRUE(reg::delete_tree(Hive::LocalMachine, "SOFTWARE\\Gone"));
  EXPECT_EQ(code(reg::query_value(key, "v")), reg::kErrorKeyDeleted);
  EXPECT_EQ(code(reg::set_value(key, "v", ValueType::Sz, sz("y"))), reg::kErrorKeyDeleted);
  EXPECT_EQ(code(reg::enum_key(parent, 0)), reg::kErrorKeyDeleted);
  EXPECT_EQ(code(reg::create_key(parent, "Again", reg::kKeyAllAccess)), reg::kErrorKeyDeleted);
  // A key made again under the same name is another key.
  reg::Key again = create("SOFTWARE\\Gone\\Leaf");
  EXPECT_EQ(code(reg::query_value(key, "v")), reg::kErrorKeyDeleted);
  EXPECT_EQ(code(reg::query_value(again, "v")), reg::kErrorFileNotFound);
}

TEST_F(Registry, EnumeratesSubKeysInNameOrderWithoutCaseAndValuesInWritingOrder) {
  reg::Key root = create("SOFTWARE\\List");
  // Sub-keys are sorted without regard to case, so "A", "b", "B2", "c" come in that order and the
  // non-ASCII "Ä" comes after them. Values keep the order they were written in.
  for (const char* name : {"b", "A", "c", "Ä", "B2"}) {
    ASSERT_TRUE(reg::create_key(root, name, reg::kKeyAllAccess));
  }
  EXPECT_EQ(sub_keys(root), (std::vector<std::string>{"A", "b", "B2", "c", "Ä"}));
  for (const char* name : {"z", "a", "m"}) set_sz(root, name, name);
  std::vector<std::string> values;
  for (std::uint32_t i = 0;; ++i) {
    auto v = reg::enum_value(root, i);
    if (!v) break;
    values.push_back(v->name);
  }
  EXPECT_EQ(values, (std::vector<std::string>{"z", "a", "m"}));
}

TEST_F(Registry, DeletesTreesKeysAndValuesAtOnce) {
  reg::Key a = create("SOFTWARE\\Del\\A\\Deep\\Deeper");
  set_sz(a, "v", "1");
  reg::Key sibling = create("SOFTWARE\\Del\\B");
  set_sz(sibling, "v", "2");
  reg::Key del = create("SOFTWARE\\Del");
  set_sz(del, "own", "3");

  // The lower-case path still matches, and only the A subtree goes; its sibling B stays.
  ASSERT_TRUE(reg::delete_tree(Hive::LocalMachine, "software\\del\\a"));
  EXPECT_FALSE(exists("SOFTWARE\\Del\\A"));
  EXPECT_TRUE(exists("SOFTWARE\\Del\\B"));

  // An empty path empties the key itself and keeps it.
  ASSERT_TRUE(reg::delete_tree(del, ""));
  EXPECT_TRUE(exists("SOFTWARE\\Del"));
  EXPECT_EQ(sub_keys(del), std::vector<std::string>{});
  EXPECT_EQ(code(reg::query_value(del, "own")), reg::kErrorFileNotFound);

  reg::Key leaf = create("SOFTWARE\\Del\\Leaf");
  set_sz(leaf, "keep", "x");
  set_sz(leaf, "drop", "y");
  // Value names also ignore case when deleting.
  ASSERT_TRUE(reg::delete_value(leaf, "DROP"));
  EXPECT_EQ(code(reg::query_value(leaf, "drop")), reg::kErrorFileNotFound);
  EXPECT_TRUE(reg::query_value(leaf, "keep"));
  ASSERT_TRUE(reg::delete_key(Hive::LocalMachine, "SOFTWARE\\Del\\Leaf"));
  EXPECT_FALSE(exists("SOFTWARE\\Del\\Leaf"));
  // Deleting the same key a second time reports it as missing.
  EXPECT_EQ(code(reg::delete_key(Hive::LocalMachine, "SOFTWARE\\Del\\Leaf")), reg::kErrorFileNotFound);
}

TEST_F(Registry, ATransactionsWritesAreSeenOnlyThroughItUntilCommit) {
  auto txn = reg::create_transaction();
  ASSERT_TRUE(txn);
  auto entry = reg::create_key_transacted(Hive::LocalMachine, "SOFTWARE\\Txn\\Entry", reg::kKeyAllAccess, *txn);
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->created);
  // The record writer reopens the key with KEY_SET_VALUE | KEY_CREATE_SUB_KEY.
  auto writer = reg::open_key_transacted(entry->key, "", reg::kKeySetValue | reg::kKeyCreateSubKey, *txn);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(reg::set_value(*writer, "DisplayName", ValueType::Sz, sz("Pellora 2026.1")));
  ASSERT_TRUE(reg::set_value(*writer, "Patch", ValueType::Dword, dword(0)));

  // Keys of the transaction see the writes; a second create opens the pending key.
  auto reopened = reg::create_key_transacted(Hive::LocalMachine, "software\\txn\\entry", reg::kKeyAllAccess, *txn);
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(reopened->created);
  EXPECT_EQ(reg::query_value(reopened->key, "displayname")->data, sz("Pellora 2026.1"));
  auto parent = reg::open_key_transacted(Hive::LocalMachine, "SOFTWARE\\Txn", reg::kKeyRead, *txn);
  ASSERT_TRUE(parent);
  EXPECT_EQ(sub_keys(*parent), std::vector<std::string>{"Entry"});
  // A key opened below a transacted key belongs to the transaction.
  EXPECT_TRUE(reg::open_key(*parent, "Entry", reg::kKeyRead));

  // Nobody else sees them.
  EXPECT_FALSE(exists("SOFTWARE\\Txn"));
  auto other = reg::create_transaction();
  ASSERT_TRUE(other);
  EXPECT_EQ(code(reg::open_key_transacted(Hive::LocalMachine, "SOFTWARE\\Txn", reg::kKeyRead, *other)),
            reg::kErrorFileNotFound);
  // Even through the handle of the pending key, another transaction cannot open it.
  EXPECT_EQ(code(reg::open_key_transacted(entry->key, "", reg::kKeyRead, *other)), reg::kErrorFileNotFound);

  ASSERT_TRUE(txn->commit());
  auto committed = reg::open_key(Hive::LocalMachine, "SOFTWARE\\Txn\\Entry", reg::kKeyRead);
  ASSERT_TRUE(committed);
  EXPECT_EQ(reg::query_value(*committed, "DisplayName")->data, sz("Pellora 2026.1"));
  EXPECT_EQ(reg::query_value(*committed, "Patch")->data, dword(0));
  // The transaction has ended for its keys.
  EXPECT_EQ(code(reg::query_value(entry->key, "Patch")), reg::kErrorTransactionNotActive);
  EXPECT_EQ(code(txn->commit()), reg::kErrorTransactionNotActive);
}

// Leaving the scope drops the transaction without a commit. The overwrite of an existing value and
// the new keys both disappear.
TEST_F(Registry, ADroppedTransactionLeavesNothing) {
  reg::Key existing = create("SOFTWARE\\Kept");
  set_sz(existing, "v", "before");
  {
    auto txn = reg::create_transaction();
    ASSERT_TRUE(txn);
    auto kept = reg::create_key_transacted(Hive::LocalMachine, "SOFTWARE\\Kept", reg::kKeyAllAccess, *txn);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->created);
    set_sz(kept->key, "v", "during");
    auto fresh = reg::create_key_transacted(kept->key, "New\\Deeper", reg::kKeyAllAccess, *txn);
    ASSERT_TRUE(fresh);
    set_sz(fresh->key, "x", "y");
  }
  EXPECT_EQ(reg::query_value(existing, "v")->data, sz("before"));
  EXPECT_FALSE(exists("SOFTWARE\\Kept\\New"));
}

TEST_F(Registry, ChangesBySomeoneElseToKeysATransactionWroteAreAConflict) {
  reg::Key shared = create("SOFTWARE\\Shared");
  set_sz(shared, "v", "original");

  auto txn = reg::create_transaction();
  ASSERT_TRUE(txn);
  auto mine = reg::create_key_transacted(Hive::LocalMachine, "SOFTWARE\\Shared", reg::kKeyAllAccess, *txn);
  ASSERT_TRUE(mine);
  set_sz(mine->key, "v", "transaction");
  auto added = reg::create_key_transacted(Hive::LocalMachine, "SOFTWARE\\Added", reg::kKeyAllAccess, *txn);
  ASSERT_TRUE(added);

  // This outside write lands on a key the transaction has written. The next transacted write and
  // the commit both answer kErrorTransactionalConflict.
  set_sz(shared, "v", "outside");  // applied at once
  EXPECT_EQ(code(reg::set_value(mine->key, "w", ValueType::Sz, sz("x"))), reg::kErrorTransactionalConflict);
  EXPECT_EQ(code(txn->commit()), reg::kErrorTransactionalConflict);
  EXPECT_EQ(reg::query_value(shared, "v")->data, sz("outside"));
  EXPECT_FALSE(exists("SOFTWARE\\Added"));  // all or nothing

  // A deletion under a transaction's pending keys: its handle answers key
  // deleted, and its commit fails.
  reg::Key base = create("SOFTWARE\\Base");
  auto second = reg::create_transaction();
  ASSERT_TRUE(second);
  auto below = reg::create_key_transacted(base, "Below", reg::kKeyAllAccess, *second);
  ASSERT_TRUE(below);
  // The pending key sits below Base, which is deleted from outside the transaction.
  ASSERT_TRUE(reg::delete_tree(Hive::LocalMachine, "SOFTWARE\\Base"));
  EXPECT_EQ(code(reg::set_value(below->key, "v", ValueType::Sz, sz("x"))), reg::kErrorKeyDeleted);
  EXPECT_EQ(code(second->commit()), reg::kErrorTransactionalConflict);
  EXPECT_FALSE(exists("SOFTWARE\\Base"));
}

// The third argument of ScopedFault is how many calls fail. With 1, the first
// create_key_transacted fails and the retry right after it succeeds.
TEST_F(Registry, InjectedFaultsFailTheCallWithTheirCode) {
  {
    platform::faults::ScopedFault fault("registry.create_key_transacted", 5, 1);
    auto txn = reg::create_transaction();
    ASSERT_TRUE(txn);
    EXPECT_EQ(code(reg::create_key_transacted(Hive::LocalMachine, "SOFTWARE\\F", reg::kKeyAllAccess, *txn)), 5u);
    EXPECT_TRUE(reg::create_key_transacted(Hive::LocalMachine, "SOFTWARE\\F", reg::kKeyAllAccess, *txn));
  }
  {
    // A failed commit applies nothing and ends the transaction.
    platform::faults::ScopedFault fault("registry.commit", 6848);
    auto txn = reg::create_transaction();
    ASSERT_TRUE(txn);
    auto key = reg::create_key_transacted(Hive::LocalMachine, "SOFTWARE\\F", reg::kKeyAllAccess, *txn);
    ASSERT_TRUE(key);
    EXPECT_EQ(code(txn->commit()), 6848u);
    EXPECT_FALSE(txn->is_active());
    EXPECT_FALSE(exists("SOFTWARE\\F"));
  }
  // With no count, this fault lasts to the end of the test. It touches only query_value, so the
  // create and set before the read still work.
  platform::faults::ScopedFault fault("registry.query_value", 1018);
  reg::Key key = create("SOFTWARE\\F");
  set_sz(key, "v", "x");
  EXPECT_EQ(code(reg::query_value(key, "v")), 1018u);
}

TEST_F(Registry, AFaultCanFailOneCallOfASeriesAlone) {
  {
    // The second hive of two fails; the first is written.
    platform::faults::ScopedFault fault("registry.create_key_transacted", 5, 1, 1);
    std::vector<reg::Win32Error> got;
    for (Hive hive : {Hive::LocalMachine, Hive::CurrentUser, Hive::LocalMachine}) {
      auto txn = reg::create_transaction();
      ASSERT_TRUE(txn);
      got.push_back(code(reg::create_key_transacted(hive, "SOFTWARE\\Classes\\.qdl", reg::kKeyAllAccess, *txn)));
    }
    EXPECT_EQ(got, (std::vector<reg::Win32Error>{0, 5, 0}));
  }
  reg::Key list = create("SOFTWARE\\Series");
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(reg::create_key(list, name, reg::kKeyAllAccess));
  // The failed index is recorded and listing goes on, so "c" is still found at index 2.
  platform::faults::ScopedFault fault("registry.enum_key", 1018, 1, 1);
  std::vector<std::string> listed;
  for (std::uint32_t i = 0;; ++i) {
    auto name = reg::enum_key(list, i);
    if (!name && name.error() == reg::kErrorNoMoreItems) break;
    listed.push_back(name ? *name : "error " + std::to_string(name.error()));
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"a", "error 1018", "c"}));
}

// A handle stays bound to the store it was opened in. After the root is switched, the key is
// absent by path, but writes through the handle still land in the first store.
TEST_F(Registry, KeysStayWithTheMachineRootTheyWereOpenedIn) {
  reg::Key here = create("SOFTWARE\\Here");
  testing::TempDir other;
  platform::set_machine_root(other.path());
  EXPECT_FALSE(exists("SOFTWARE\\Here"));
  set_sz(here, "v", "x");  // still the first root's key
  platform::set_machine_root(root());
  EXPECT_EQ(reg::query_value(here, "v")->data, sz("x"));
}

// --- two processes -----------------------------------------------------------

const std::filesystem::path kChild = INSTALLER_REGISTRY_CHILD;

TEST_F(Registry, AnotherProcessSeesATransactionOnlyAfterItsCommit) {
  auto txn = reg::create_transaction();
  ASSERT_TRUE(txn);
  auto key = reg::create_key_transacted(Hive::LocalMachine, "SOFTWARE\\Cross", reg::kKeyAllAccess, *txn);
  ASSERT_TRUE(key);
  set_sz(key->key, "v", "parent");
  // The child writes beside it at once; it cannot see the parent's key yet.
  auto set = testing::run_child(kChild, {"set", "SOFTWARE\\Cross\\FromChild", "v", "child"});
  EXPECT_EQ(set.status, 0) << set.out;
  auto rolled = reg::create_transaction();
  ASSERT_TRUE(rolled);
  ASSERT_TRUE(reg::create_key_transacted(Hive::LocalMachine, "SOFTWARE\\RolledBack", reg::kKeyAllAccess, *rolled));
  // A rolled-back transaction leaves nothing, even in the store shared by both processes.
  rolled->rollback();

  ASSERT_TRUE(txn->commit());
  auto committed = reg::open_key(Hive::LocalMachine, "SOFTWARE\\Cross", reg::kKeyRead);
  ASSERT_TRUE(committed);
  EXPECT_EQ(reg::query_value(*committed, "v")->data, sz("parent"));
  EXPECT_EQ(sub_keys(*committed), std::vector<std::string>{"FromChild"});
  EXPECT_FALSE(exists("SOFTWARE\\RolledBack"));
}

TEST_F(Registry, AnOtherProcesssTransactionIsIsolatedAndVanishesWhenItDies) {
  // The child holds a pending transaction, creates "ready" in the sync folder, and waits for a
  // "go" file. In hold-commit mode the key exists afterwards; in hold-die mode it does not.
  for (const bool commit : {false, true}) {
    testing::TempDir sync;
    testing::Child child(kChild, {commit ? "hold-commit" : "hold-die", "SOFTWARE\\Held", sync.path().string()});
    ASSERT_TRUE(testing::wait_for_file(sync / "ready"));
    EXPECT_FALSE(exists("SOFTWARE\\Held"));
    std::ofstream(sync / "go").put('1');
    const auto result = child.wait();
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(exists("SOFTWARE\\Held"), commit);
  }
}

// The child's outside write succeeds at once. The parent's commit then conflicts, and the child's
// value remains.
TEST_F(Registry, AWriteByAnotherProcessConflictsWithAPendingTransaction) {
  reg::Key shared = create("SOFTWARE\\Contested");
  set_sz(shared, "v", "original");
  auto txn = reg::create_transaction();
  ASSERT_TRUE(txn);
  auto mine = reg::create_key_transacted(Hive::LocalMachine, "SOFTWARE\\Contested", reg::kKeyAllAccess, *txn);
  ASSERT_TRUE(mine);
  set_sz(mine->key, "v", "parent");
  auto set = testing::run_child(kChild, {"set", "SOFTWARE\\Contested", "v", "child"});
  ASSERT_EQ(set.status, 0) << set.out;
  EXPECT_EQ(code(txn->commit()), reg::kErrorTransactionalConflict);
  EXPECT_EQ(reg::query_value(shared, "v")->data, sz("child"));
}

TEST_F(Registry, TwoProcessesCommittingAtOnceBothSucceed) {
  // The child and the parent each commit 25 transactions at the same time, and all 50 succeed.
  testing::Child child(kChild, {"commit-many", "SOFTWARE\\Busy\\Child", "25"});
  for (int i = 0; i < 25; ++i) {
    auto txn = reg::create_transaction();
    ASSERT_TRUE(txn);
    auto key = reg::create_key_transacted(Hive::LocalMachine, "SOFTWARE\\Busy\\Parent\\" + std::to_string(i),
                                          reg::kKeyAllAccess, *txn);
    ASSERT_TRUE(key);
    ASSERT_TRUE(reg::set_value(key->key, "n", ValueType::Dword, dword(static_cast<std::uint32_t>(i))));
    ASSERT_TRUE(txn->commit());
  }
  const auto result = child.wait();
  EXPECT_EQ(result.status, 0) << result.out;
  auto child_keys = reg::open_key(Hive::LocalMachine, "SOFTWARE\\Busy\\Child", reg::kKeyRead);
  auto parent_keys = reg::open_key(Hive::LocalMachine, "SOFTWARE\\Busy\\Parent", reg::kKeyRead);
  ASSERT_TRUE(child_keys && parent_keys);
  EXPECT_EQ(sub_keys(*child_keys).size(), 25u);
  EXPECT_EQ(sub_keys(*parent_keys).size(), 25u);
}

TEST_F(Registry, TwoProcessesCreatingTheSameKeysAtOnceBothSucceed) {
  constexpr int kKeys = 300;
  // The child prints how many keys it created. Adding that count to the parent's must give exactly
  // 300, so no key is created twice or missed.
  testing::Child child(kChild, {"create-many", "SOFTWARE\\Race", std::to_string(kKeys)});
  int created = 0;
  for (int i = 0; i < kKeys; ++i) {
    auto made = reg::create_key(Hive::LocalMachine, "SOFTWARE\\Race\\" + std::to_string(i), reg::kKeyAllAccess);
    ASSERT_TRUE(made) << i << ": " << made.error();
    created += made->created ? 1 : 0;
  }
  const auto result = child.wait();
  ASSERT_EQ(result.status, 0) << result.out;
  // Each key was made once: one process says "created", the other "opened".
  EXPECT_EQ(created + std::stoi(result.out), kKeys);
  auto race = reg::open_key(Hive::LocalMachine, "SOFTWARE\\Race", reg::kKeyRead);
  ASSERT_TRUE(race);
  EXPECT_EQ(sub_keys(*race).size(), static_cast<std::size_t>(kKeys));
}

// A brand-new machine root opened by several processes at once: the switch
// to WAL and the schema's creation race, and the openers wait for each other
// instead of answering busy. The processes are held on a pipe until all have
// started, then let go together.
TEST_F(Registry, ProcessesOpeningABrandNewRootAtOnceAllSucceed) {
  constexpr int kProcesses = 4;
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testing::TempDir dir;
    const std::filesystem::path fresh = dir / "machine";  // made by the first opener
    const std::filesystem::path gate = dir / "gate";
    // The FIFO is the gate on which all the children wait.
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // Both ends held here: the children open the gate at once and block on
    // reading it until it is closed.
    const int held = ::open(gate.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    std::vector<std::unique_ptr<testing::Child>> children;
    for (int i = 0; i < kProcesses; ++i) {
      const std::vector<std::string> args{"create-at-gate", dir.path().string(),
                                          "SOFTWARE\\Opener\\" + std::to_string(i)};
      children.push_back(std::make_unique<testing::Child>(
          kChild, args, testing::Environment{{"INSTALLER_MACHINE_ROOT", fresh.string()}}));
    }
    // Each child creates a file whose name starts with "ready-" in the folder. The test waits up
    // to 30 seconds for all four.
    const bool all_waiting = testing::wait_until(
        [&] {
          int ready = 0;
          for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            ready += entry.path().filename().string().rfind("ready-", 0) == 0 ? 1 : 0;
          }
          return ready == kProcesses;
        },
        std::chrono::seconds(30));
    ::close(held);
    ASSERT_TRUE(all_waiting);
    for (auto& child : children) {
      const auto result = child->wait(std::chrono::seconds(60));
      EXPECT_EQ(result.status, 0) << result.out << result.err;
    }
    // The test switches to the fresh root only to read its store, then switches back; the last
    // check shows its own root was not touched.
    platform::set_machine_root(fresh);
    for (int i = 0; i < kProcesses; ++i) EXPECT_TRUE(exists("SOFTWARE\\Opener\\" + std::to_string(i))) << i;
    EXPECT_TRUE(exists("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall")) << "the standard keys";
    platform::set_machine_root(root());
    EXPECT_FALSE(exists("SOFTWARE\\Opener")) << "the store of the fresh root is left";
  }
}

TEST_F(Registry, NamesKeepToWindowssLimits) {
  reg::Key key = create("SOFTWARE\\Limits");
  const std::string nul("a\0b", 3);
  // 255 characters is the longest key name accepted; 256 is refused.
  const std::string long_key(255, 'k'), too_long_key(256, 'k');
  // Characters are counted in UTF-16 units: 128 "é" are 256 bytes but 128 characters.
  std::string accented;
  // 128 copies of the two-byte UTF-8 "é" make 256 bytes but only 128 UTF-16 units, so the name
  // fits.
  for (int i = 0; i < 128; ++i) accented += "\xC3\xA9";
  // 16,383 characters is the longest value name accepted; 16,384 is refused.
  const std::string long_value(16383, 'v'), too_long_value(16384, 'v');
  const struct {
    const char* what;
    reg::Win32Error got;
    reg::Win32Error want;
  } cases[] = {
      {"a key name of 255 characters", code(reg::create_key(key, long_key, reg::kKeyAllAccess)), 0},
      {"a key name of 256 characters", code(reg::create_key(key, too_long_key, reg::kKeyAllAccess)), 87},
      {"a key name of 128 two-byte characters", code(reg::create_key(key, accented, reg::kKeyAllAccess)), 0},
      {"a long name in a path", code(reg::create_key(key, "a\\" + too_long_key + "\\b", reg::kKeyAllAccess)), 87},
      {"opening a name too long", code(reg::open_key(key, too_long_key, reg::kKeyRead)), 87},
      {"a NUL in a key name", code(reg::create_key(key, nul, reg::kKeyAllAccess)), 87},
      {"a value name of 16,383 characters", code(reg::set_value(key, long_value, ValueType::Dword, dword(1))), 0},
      {"a value name of 16,384 characters", code(reg::set_value(key, too_long_value, ValueType::Dword, dword(1))), 87},
      {"a NUL in a value name", code(reg::set_value(key, nul, ValueType::Dword, dword(1))), 87},
      {"reading a value name with a NUL", code(reg::query_value(key, nul)), 87},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Nothing was made under a cut name.
  EXPECT_FALSE(exists("SOFTWARE\\Limits\\a"));
  // The name containing a NUL was not cut short to "a".
  EXPECT_EQ(code(reg::query_value(key, "a")), reg::kErrorFileNotFound);
}

// Five zero-padded digits make byte order match numeric order, so 42 becomes "k00042" and the
// sorted check holds.
std::string fmt_key(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "SOFTWARE\\Many\\k%05d", i);
  return name;
}

// n names "k" joined by backslashes: levels(3) is "k\k\k".
std::string levels(std::size_t n) {
  std::string path;
  for (std::size_t i = 0; i < n; ++i) path += i ? "\\k" : "k";
  return path;
}

TEST_F(Registry, KeysGoNoDeeperThan512Levels) {
  // "SOFTWARE" is the first level below the hive.
  auto deepest = reg::create_key(Hive::LocalMachine, "SOFTWARE\\" + levels(511), reg::kKeyAllAccess);
  ASSERT_TRUE(deepest);
  EXPECT_EQ(code(reg::create_key(deepest->key, "more", reg::kKeyAllAccess)), reg::kErrorInvalidParameter);
  // Other plus 512 levels makes 513, so the path is refused and none of it is created.
  EXPECT_EQ(code(reg::create_key(Hive::LocalMachine, "Other\\" + levels(512), reg::kKeyAllAccess)),
            reg::kErrorInvalidParameter);
  EXPECT_FALSE(exists("Other"));  // nothing of the refused path stays
  auto txn = reg::create_transaction();
  ASSERT_TRUE(txn);
  EXPECT_EQ(code(reg::create_key_transacted(Hive::LocalMachine, "Txn\\" + levels(512), reg::kKeyAllAccess, *txn)),
            reg::kErrorInvalidParameter);
  // Opening what exists is not creating.
  EXPECT_TRUE(reg::open_key(Hive::LocalMachine, "SOFTWARE\\" + levels(511), reg::kKeyRead));
  ASSERT_TRUE(reg::delete_tree(Hive::LocalMachine, "SOFTWARE\\k"));
  EXPECT_FALSE(exists("SOFTWARE\\k"));
}

TEST_F(Registry, ATreeDeeperThanAnyLimitIsDeleted) {
  // A store written by an earlier version can hold a tree of any depth.
  { reg::Key made = create("SOFTWARE\\Deep"); }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((root() / "machine.db").c_str(), &db), SQLITE_OK);
  // The 3000-level chain is written straight into SQLite, past the depth limit. Each row k2 and
  // later links to the id one below its own, which assumes the inserts get consecutive ids; k1
  // hangs under the key whose folded name is DEEP.
  ASSERT_EQ(sqlite3_exec(db,
                         "BEGIN;"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                         "INSERT INTO reg_keys(parent, name, fold) SELECT NULL, 'k' || i, 'K' || i FROM n;"
                         // Rows made in order: each one's parent is the row made before it.
                         "UPDATE reg_keys SET parent = id - 1 WHERE parent IS NULL AND name GLOB 'k*' AND name != 'k1';"
                         "UPDATE reg_keys SET parent = (SELECT id FROM reg_keys WHERE fold = 'DEEP') WHERE name = 'k1' AND parent IS NULL;"
                         "INSERT INTO reg_values(key, name, fold, type, data) "
                         "SELECT id, 'v', 'V', 4, x'01000000' FROM reg_keys WHERE name GLOB 'k[0-9]*';"
                         "COMMIT;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
  ASSERT_TRUE(exists("SOFTWARE\\Deep\\k1\\k2\\k3"));
  // The whole chain is deleted, and the untouched Classes key shows that only this subtree went.
  ASSERT_TRUE(reg::delete_tree(Hive::LocalMachine, "SOFTWARE\\Deep"));
  EXPECT_FALSE(exists("SOFTWARE\\Deep"));
  EXPECT_TRUE(exists("SOFTWARE\\Classes"));
}

TEST_F(Registry, ListsThousandsOfSubKeysOneIndexAtATime) {
  constexpr int kKeys = 5000;
  {
    // All 5000 keys are created in a single transaction.
    auto txn = reg::create_transaction();
    ASSERT_TRUE(txn);
    for (int i = 0; i < kKeys; ++i) {
      ASSERT_TRUE(reg::create_key_transacted(Hive::LocalMachine, fmt_key(i), reg::kKeyAllAccess, *txn));
    }
    ASSERT_TRUE(txn->commit());
  }
  reg::Key many = create("SOFTWARE\\Many");
  const auto names = sub_keys(many);
  ASSERT_EQ(names.size(), static_cast<std::size_t>(kKeys));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // A change between two calls is seen by the next call.
  EXPECT_EQ(*reg::enum_key(many, 0), "k00000");
  // "a-first" sorts before "k00000", so it takes index 0 at once and gives it back after it is
  // deleted.
  ASSERT_TRUE(reg::create_key(many, "a-first", reg::kKeyAllAccess));
  EXPECT_EQ(*reg::enum_key(many, 0), "a-first");
  ASSERT_TRUE(reg::delete_key(many, "a-first"));
  EXPECT_EQ(*reg::enum_key(many, 0), "k00000");
  // Also a change by another process.
  auto set = testing::run_child(kChild, {"set", "SOFTWARE\\Many\\0-child", "v", "x"});
  ASSERT_EQ(set.status, 0) << set.out;
  // The child's "0-child" sorts first. With it there are 5001 keys, so index 5001 is past the end.
  EXPECT_EQ(*reg::enum_key(many, 0), "0-child");
  EXPECT_EQ(code(reg::enum_key(many, kKeys + 1)), reg::kErrorNoMoreItems);
}

}  // namespace
}  // namespace installer
