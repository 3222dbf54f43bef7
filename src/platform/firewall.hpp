// The firewall's rules (the NetFwPolicy2 rule collection and NetFwRule
// objects), kept in the machine root's store. Failures are HRESULTs.
//
// Rules are found and removed by name (compared exactly); several rules may
// carry one name. `add` checks what the firewall checks: a rule needs a name,
// and its local ports are "*" or a list of ports and port ranges, allowed only
// for TCP and UDP.
//
// Fault injection (platform/faults.hpp), the code is the HRESULT:
//   firewall.create_rule     create_rule
//   firewall.create_policy   open_rules, creating the policy object
//   firewall.get_rules       open_rules, getting its rule collection
//   firewall.add             Rules::add
//   firewall.item            Rules::item
//   firewall.remove          Rules::remove; the code 0 (S_OK) makes it report
//                            success and remove nothing, as a firewall that
//                            keeps a rule it claims to have removed
//   firewall.list            Rules::list
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/win32_codes.hpp"

namespace installer::platform::store {
class Database;
}

namespace installer::platform::firewall {

using HResult = std::int32_t;
template <class T>
using FwResult = Expected<T, HResult>;

inline constexpr HResult kInvalidArgument = win32::kEInvalidArg;
inline constexpr HResult kNotFound = win32::hresult_from_win32(win32::kErrorFileNotFound);

inline constexpr std::int32_t kProtocolTcp = 6;
inline constexpr std::int32_t kProtocolUdp = 17;
inline constexpr std::int32_t kProtocolAny = 256;
inline constexpr std::int32_t kDirectionIn = 1;
inline constexpr std::int32_t kDirectionOut = 2;
inline constexpr std::int32_t kActionBlock = 0;
inline constexpr std::int32_t kActionAllow = 1;

// A rule's properties (INetFwRule), with the values a new rule object starts with.
struct Rule {
  std::string name;
  std::string description;
  std::string application_name;
  std::int32_t protocol = kProtocolAny;
  std::string local_ports = "*";
  std::int32_t direction = kDirectionIn;
  std::int32_t action = kActionAllow;
  bool enabled = false;

  bool operator==(const Rule&) const = default;
};

// A new rule object (CoCreateInstance of NetFwRule).
FwResult<Rule> create_rule();

// The firewall's rule collection (INetFwRules) of the machine root that was
// current when it was opened.
class Rules {
 public:
  // INetFwRules::Add.
  FwResult<void> add(const Rule& rule);
  // INetFwRules::Item: the first rule of that name; kNotFound when there is none.
  FwResult<Rule> item(std::string_view name);
  // INetFwRules::Remove: removes the first rule of that name; kNotFound when there is none.
  FwResult<void> remove(std::string_view name);
  // Every rule, in the order they were added.
  FwResult<std::vector<Rule>> list();

 private:
  friend FwResult<Rules> open_rules();
  explicit Rules(std::shared_ptr<store::Database> db) : db_(std::move(db)) {}
  std::shared_ptr<store::Database> db_;
};

// Creates the policy object (NetFwPolicy2) and gets its rules.
FwResult<Rules> open_rules();

}  // namespace installer::platform::firewall
