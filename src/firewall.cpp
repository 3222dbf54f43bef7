#include "firewall.hpp"

#include "base/log.hpp"
#include "json.hpp"
#include "platform/firewall.hpp"
#include "platform/fs.hpp"
#include "platform/win32_codes.hpp"

namespace installer {

namespace {

constexpr const char* kTarget = "installer::firewall";

// Rules of one name removed for one entry before the removal gives up: a
// firewall that reports every removal as done while the rule stays would
// otherwise keep the loop going for ever.
constexpr int kMaxRemovalsPerEntry = 1000;

Error windows(std::int32_t hresult) { return Error::Windows{WindowsError::from_hresult(hresult)}; }

Result<void> add_rule(const FirewallEntry& entry) {
  const auto not_canonical = [&](OsError e) {
    return Error::FileCanonicalize{std::move(e), entry.executable};
  };
  const Path canonical = TRY(platform::canonicalize(entry.executable), not_canonical);
  LOG_INFO(kTarget, "Add firewall rule {} for {}", entry.name, entry.port);
  platform::firewall::Rule rule = TRY(platform::firewall::create_rule(), windows);
  platform::firewall::Rules rules = TRY(platform::firewall::open_rules(), windows);
  rule.action = platform::firewall::kActionAllow;
  rule.description = entry.description;
  rule.name = entry.name;
  rule.protocol = platform::firewall::kProtocolTcp;
  rule.local_ports = entry.port;
  rule.direction = platform::firewall::kDirectionIn;
  rule.application_name = path_text_lossy(canonical);
  rule.enabled = true;
  TRY(rules.add(rule), windows);
  return {};
}

// Removes the rules of the entry's name; the failure that stopped it, if any.
std::optional<Error> remove_rules(const FirewallEntry& entry) {
  auto rules = platform::firewall::open_rules();
  if (!rules) return windows(rules.error());
  // A failed look-up, whatever the reason, means no rule of that name is left.
  for (int removed = 0; rules->item(entry.name); ++removed) {
    if (removed == kMaxRemovalsPerEntry) {
      return Error::Windows{WindowsError::with_message(platform::win32::kEFail, "rule still present")};
    }
    if (auto gone = rules->remove(entry.name); !gone) return windows(gone.error());
  }
  return std::nullopt;
}

}  // namespace

Result<void> add_firewall_rules(const InstallConfig& config) {
  LOG_INFO(kTarget, "Install firewall rules");
  for (const FirewallEntry& entry : config.firewall_entries) {
    LOG_INFO(kTarget, "Setting up firewall for {}", json::debug_value(entry));
    TRY(add_rule(entry));
  }
  return {};
}

void remove_firewall_rules(const InstallConfig& config) {
  LOG_INFO(kTarget, "Removing firewall rules");
  for (const FirewallEntry& entry : config.firewall_entries) {
    const std::string shown = json::debug_value(entry);
    LOG_INFO(kTarget, "Removing firewall rule for {}", shown);
    LOG_INFO(kTarget, "Remove firewall rule {}", entry.name);
    if (auto failure = remove_rules(entry)) {
      LOG_ERROR(kTarget, "Could not uninstall firewall rule for {}: {}", shown, fmt_error(*failure));
    }
  }
}

}  // namespace installer
