// A second process for the registry tests. It works on the machine root named
// by INSTALLER_MACHINE_ROOT, below HKEY_LOCAL_MACHINE:
//
//   registry_child hold-commit KEY DIR   writes KEY (value "owner" = "child") in a
//   registry_child hold-die KEY DIR      transaction, creates DIR/ready, waits for
//                                        DIR/go, then commits (or ends without commit)
//   registry_child set KEY NAME TEXT     sets a REG_SZ value at once
//   registry_child commit-many KEY N     commits N transactions, each creating KEY\<i>
//   registry_child create-many KEY N     creates KEY\<i> for i < N at once (no
//                                        transaction), prints how many it created
//   registry_child create-at-gate DIR KEY  opens the pipe DIR/gate, creates
//                                        DIR/ready-<pid>, waits for the pipe's end,
//                                        then creates KEY (the store's first use)
//
// Exit status 0 on success; 2 for a registry failure (printed), 3 for bad use
// or a wait that ran out.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/utf16.hpp"
#include "platform/registry.hpp"

namespace reg = installer::platform::registry;

namespace {

std::vector<std::uint8_t> sz(const std::string& text) {
  auto units = installer::utf16_from_utf8(text);
  units.push_back(u'\0');
  return installer::utf16le_bytes(units);
}

int failed(const char* what, reg::Win32Error code) {
  std::printf("%s failed: %u\n", what, code);
  return 2;
}

int hold(const std::string& key, const std::filesystem::path& dir, bool commit) {
  auto txn = reg::create_transaction();
  if (!txn) return failed("create_transaction", txn.error());
  auto created = reg::create_key_transacted(reg::Hive::LocalMachine, key, reg::kKeyAllAccess, *txn);
  if (!created) return failed("create_key_transacted", created.error());
  const auto value = sz("child");
  if (auto r = reg::set_value(created->key, "owner", reg::ValueType::Sz, value); !r) {
    return failed("set_value", r.error());
  }
  std::ofstream(dir / "ready").put('1');
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(dir / "go")) {
    if (std::chrono::steady_clock::now() > deadline) return 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!commit) std::_Exit(0);  // the process ends with the transaction open
  if (auto r = txn->commit(); !r) return failed("commit", r.error());
  return 0;
}

int set(const std::string& key, const std::string& name, const std::string& text) {
  auto created = reg::create_key(reg::Hive::LocalMachine, key, reg::kKeyAllAccess);
  if (!created) return failed("create_key", created.error());
  const auto value = sz(text);
  if (auto r = reg::set_value(created->key, name, reg::ValueType::Sz, value); !r) {
    return failed("set_value", r.error());
  }
  return 0;
}

int commit_many(const std::string& key, int count) {
  for (int i = 0; i < count; ++i) {
    auto txn = reg::create_transaction();
    if (!txn) return failed("create_transaction", txn.error());
    auto created = reg::create_key_transacted(reg::Hive::LocalMachine,
                                              key + "\\" + std::to_string(i), reg::kKeyAllAccess, *txn);
    if (!created) return failed("create_key_transacted", created.error());
    const std::uint8_t n[4] = {static_cast<std::uint8_t>(i), 0, 0, 0};
    if (auto r = reg::set_value(created->key, "n", reg::ValueType::Dword, n); !r) {
      return failed("set_value", r.error());
    }
    if (auto r = txn->commit(); !r) return failed("commit", r.error());
  }
  return 0;
}

int create_many(const std::string& key, int count) {
  int created = 0;
  for (int i = 0; i < count; ++i) {
    auto made = reg::create_key(reg::Hive::LocalMachine, key + "\\" + std::to_string(i), reg::kKeyAllAccess);
    if (!made) return failed("create_key", made.error());
    created += made->created ? 1 : 0;
  }
  std::printf("%d\n", created);
  return 0;
}

// Several of these start together on a fresh machine root: each waits on the
// gate until the test closes its end, so that all open the store at once.
int create_at_gate(const std::filesystem::path& dir, const std::string& key) {
  const int gate = ::open((dir / "gate").c_str(), O_RDONLY | O_CLOEXEC);
  if (gate < 0) return 3;
  std::ofstream(dir / ("ready-" + std::to_string(::getpid()))).put('1');
  char byte = 0;
  ssize_t n = 0;
  do {
    n = ::read(gate, &byte, 1);
  } while (n != 0 && !(n < 0 && errno != EINTR));
  ::close(gate);
  if (n < 0) return 3;
  auto created = reg::create_key(reg::Hive::LocalMachine, key, reg::kKeyAllAccess);
  if (!created) return failed("create_key", created.error());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string action = argc > 1 ? argv[1] : "";
  if ((action == "hold-commit" || action == "hold-die") && argc == 4) {
    return hold(argv[2], argv[3], action == "hold-commit");
  }
  if (action == "set" && argc == 5) return set(argv[2], argv[3], argv[4]);
  if (action == "commit-many" && argc == 4) return commit_many(argv[2], std::atoi(argv[3]));
  if (action == "create-many" && argc == 4) return create_many(argv[2], std::atoi(argv[3]));
  if (action == "create-at-gate" && argc == 4) return create_at_gate(argv[2], argv[3]);
  std::fprintf(stderr, "usage: registry_child hold-commit|hold-die|set|commit-many|create-many|create-at-gate ...\n");
  return 3;
}
