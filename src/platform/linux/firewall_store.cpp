/*
 * Keeps firewall rules as rows of the firewall_rules table in the machine store. A rule is built
 * in memory and stored by add, which checks its ports; item, remove and list read the table back.
 * Each query holds the store's mutex while it is prepared and run. Store failures are Win32 codes
 * and come back as HRESULTs through hresult_of. Names need not be unique: item and remove take the
 * row with the lowest id that has the name.
 */
#include <cctype>

#include "platform/faults.hpp"
#include "platform/firewall.hpp"
#include "platform/linux/machine_store.hpp"

namespace installer::platform::firewall {

namespace {

// Keeps the low 16 bits of the code under facility 7: code 5 becomes 0x80070005.
HResult hresult_of(std::uint32_t win32) {
  return static_cast<HResult>(0x80070000u | (win32 & 0xFFFFu));
}

// The fault a test has set for an operation, if any.
constexpr auto injected = faults::take_as<HResult>;

// At most five digits, so the value cannot overflow; "0", "65536", "+80" and "" all fail.
bool valid_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// "*", or ports and ranges ("80", "8080-8090") separated by commas.
bool valid_ports(std::string_view ports) {
  if (ports == "*") return true;
  if (ports.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = ports.find(',', start);
    // With no comma left, npos makes substr take the rest of the text, so an empty item ("80,,90",
    // or a trailing comma) fails in valid_port.
    std::string_view item = ports.substr(start, comma == std::string_view::npos ? comma : comma - start);
    // Only the first dash splits a range: "1-2-3" checks "2-3" as a port and fails.
    const std::size_t dash = item.find('-');
    if (dash == std::string_view::npos) {
      if (!valid_port(item)) return false;
    } else if (!valid_port(item.substr(0, dash)) || !valid_port(item.substr(dash + 1))) {
      return false;
    }
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

// Column indexes follow the order of kColumns.
Rule read_rule(const store::Statement& st) {
  Rule r;
  r.name = st.text(0);
  r.description = st.text(1);
  r.application_name = st.text(2);
  r.protocol = static_cast<std::int32_t>(st.int64(3));
  r.local_ports = st.text(4);
  r.direction = static_cast<std::int32_t>(st.int64(5));
  r.action = static_cast<std::int32_t>(st.int64(6));
  r.enabled = st.int64(7) != 0;
  return r;
}

// Shared by the INSERT and the SELECTs, so the binds in add and the indexes in read_rule line up
// with it.
constexpr const char* kColumns =
    "name, description, application_name, protocol, local_ports, direction, action, enabled";

}  // namespace

FwResult<Rule> create_rule() {
  if (auto code = injected("firewall.create_rule")) return fail(*code);
  return Rule{};
}

FwResult<Rules> open_rules() {
  // The rule set is the store currently open; an error from store::current is a Win32 code.
  if (auto code = injected("firewall.create_policy")) return fail(*code);
  auto db = store::current();
  if (!db) return fail(hresult_of(db.error()));
  if (auto code = injected("firewall.get_rules")) return fail(*code);
  return Rules(std::move(*db));
}

FwResult<void> Rules::add(const Rule& rule) {
  if (auto code = injected("firewall.add")) return fail(*code);
  if (rule.name.empty()) return fail(kInvalidArgument);
  // Ports "*" are accepted whatever the protocol; any other ports need TCP or UDP and must parse
  // as ports or ranges.
  if (rule.local_ports != "*") {
    if (rule.protocol != kProtocolTcp && rule.protocol != kProtocolUdp) return fail(kInvalidArgument);
    if (!valid_ports(rule.local_ports)) return fail(kInvalidArgument);
  }
  std::lock_guard lock(db_->mutex());
  auto st = TRY(db_->prepare(std::string("INSERT INTO firewall_rules(") + kColumns +
                             ") VALUES(?, ?, ?, ?, ?, ?, ?, ?)"),
                hresult_of);
  st.bind(1, rule.name).bind(2, rule.description).bind(3, rule.application_name);
  st.bind(4, std::int64_t{rule.protocol}).bind(5, rule.local_ports);
  st.bind(6, std::int64_t{rule.direction}).bind(7, std::int64_t{rule.action});
  st.bind(8, std::int64_t{rule.enabled ? 1 : 0});
  TRY(db_->run(st), hresult_of);
  return {};
}

FwResult<Rule> Rules::item(std::string_view name) {
  if (auto code = injected("firewall.item")) return fail(*code);
  std::lock_guard lock(db_->mutex());
  auto st = TRY(db_->prepare(std::string("SELECT ") + kColumns +
                             " FROM firewall_rules WHERE name = ? ORDER BY id LIMIT 1"),
                hresult_of);
  st.bind(1, name);
  const int rc = st.step();
  // Only the first matching row is read; no row at all gives kNotFound.
  if (rc == SQLITE_ROW) return read_rule(st);
  if (rc == SQLITE_DONE) return fail(kNotFound);
  return fail(hresult_of(db_->report(rc, "cannot read the firewall rules")));
}

FwResult<void> Rules::remove(std::string_view name) {
  if (auto code = injected("firewall.remove")) {
    // An injected code of 0 makes remove succeed without touching the store.
    if (*code == 0) return {};
    return fail(*code);
  }
  std::lock_guard lock(db_->mutex());
  // The subquery limits the delete to the oldest row with the name, even when several share it.
  auto st = TRY(db_->prepare(
      "DELETE FROM firewall_rules WHERE id = (SELECT id FROM firewall_rules WHERE name = ? "
      "ORDER BY id LIMIT 1)"),
                hresult_of);
  st.bind(1, name);
  TRY(db_->run(st), hresult_of);
  // changes() counts the rows of the last statement on this connection, the DELETE run under the
  // same lock; 0 means no rule had the name.
  auto changes = TRY(db_->prepare("SELECT changes()"), hresult_of);
  if (changes.step() != SQLITE_ROW || changes.int64(0) == 0) return fail(kNotFound);
  return {};
}

FwResult<std::vector<Rule>> Rules::list() {
  if (auto code = injected("firewall.list")) return fail(*code);
  std::lock_guard lock(db_->mutex());
  auto st = TRY(
      db_->prepare(std::string("SELECT ") + kColumns + " FROM firewall_rules ORDER BY id"),
      hresult_of);
  std::vector<Rule> rules;
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) rules.push_back(read_rule(st));
  if (rc != SQLITE_DONE) return fail(hresult_of(db_->report(rc, "cannot read the firewall rules")));
  return rules;
}

}  // namespace installer::platform::firewall
