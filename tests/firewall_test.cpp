/*
 * Tests the platform firewall layer on the machine root. Rules come from create_rule, and a handle
 * from open_rules adds, looks up, lists and removes them by exact name. Handles opened on the same
 * root see the same rules. Names and port strings that fail validation are refused with
 * kInvalidArgument before anything is stored. Named faults make policy creation, add and remove
 * fail, or make a removal claim success, so callers' error paths can be tested.
 */
#include "platform/firewall.hpp"

#include <gtest/gtest.h>

#include "platform/faults.hpp"
#include "support/machine_root.hpp"

namespace installer {
namespace {

namespace fw = platform::firewall;

class Firewall : public testing::MachineRootTest {
 protected:
  // Builds an enabled inbound TCP allow rule on top of create_rule's defaults. Ports default to
  // "8080".
  static fw::Rule inbound(std::string name, std::string ports = "8080") {
    fw::Rule r = *fw::create_rule();
    r.action = fw::kActionAllow;
    r.description = "Remote access for " + name;
    r.name = std::move(name);
    r.protocol = fw::kProtocolTcp;
    r.local_ports = std::move(ports);
    r.direction = fw::kDirectionIn;
    r.application_name = "/opt/Quindle/pellora.exe";
    r.enabled = true;
    return r;
  }
};

// A fresh rule allows any protocol, inbound, on all ports "*", and starts disabled.
TEST_F(Firewall, ANewRuleObjectStartsWithTheFirewallsDefaults) {
  auto r = fw::create_rule();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->protocol, fw::kProtocolAny);
  EXPECT_EQ(r->direction, fw::kDirectionIn);
  EXPECT_EQ(r->action, fw::kActionAllow);
  EXPECT_EQ(r->local_ports, "*");
  EXPECT_FALSE(r->enabled);
}

TEST_F(Firewall, AddsFindsListsAndRemovesRulesByName) {
  auto rules = fw::open_rules();
  ASSERT_TRUE(rules);
  // Looking up an absent name fails with kNotFound and does not return an empty rule.
  EXPECT_EQ(rules->item("Example").error(), fw::kNotFound);
  const fw::Rule first = inbound("Example");
  fw::Rule second = inbound("Example", "9000-9010,443");
  second.application_name = "/opt/other.exe";
  ASSERT_TRUE(rules->add(first));
  ASSERT_TRUE(rules->add(inbound("Other", "*")));
  ASSERT_TRUE(rules->add(second));

  // With two rules of one name, item returns the one added first.
  EXPECT_EQ(*rules->item("Example"), first);
  EXPECT_EQ(rules->item("example").error(), fw::kNotFound);  // names are compared exactly
  EXPECT_EQ(rules->list()->size(), 3u);

  // Removal takes one rule per call; the remover repeats until none is left.
  ASSERT_TRUE(rules->remove("Example"));
  // remove takes the first-added rule of the name, so the second one is found next.
  EXPECT_EQ(*rules->item("Example"), second);
  ASSERT_TRUE(rules->remove("Example"));
  EXPECT_EQ(rules->item("Example").error(), fw::kNotFound);
  // Once none are left, remove fails with kNotFound, which a remove-all loop can use as its end.
  EXPECT_EQ(rules->remove("Example").error(), fw::kNotFound);
  ASSERT_EQ(rules->list()->size(), 1u);
  EXPECT_EQ(rules->list()->front().name, "Other");

  // Another handle on the same machine sees the same rules.
  EXPECT_TRUE(fw::open_rules()->item("Other"));
}

TEST_F(Firewall, RefusesRulesTheFirewallRefuses) {
  auto rules = fw::open_rules();
  ASSERT_TRUE(rules);
  fw::Rule any_protocol = inbound("AnyProtocol");
  any_protocol.protocol = fw::kProtocolAny;
  // Each case fails validation. Ports must be numbers from 1 to 65535 or closed ranges, in comma
  // lists without empty items, and any ports other than "*" need TCP or UDP.
  const struct {
    const char* what;
    fw::Rule rule;
  } refused[] = {
      {"no name", inbound("")},
      {"port 0", inbound("P", "0")},
      {"port too large", inbound("P", "70000")},
      {"not a port", inbound("P", "http")},
      {"open range", inbound("P", "80-")},
      {"empty item", inbound("P", "80,,81")},
      {"ports without TCP or UDP", any_protocol},
  };
  for (const auto& c : refused) EXPECT_EQ(rules->add(c.rule).error(), fw::kInvalidArgument) << c.what;
  // Refused rules leave nothing stored.
  EXPECT_TRUE(rules->list()->empty());
  any_protocol.local_ports = "*";
  // With ports "*" the any-protocol rule is accepted.
  EXPECT_TRUE(rules->add(any_protocol));
}

TEST_F(Firewall, InjectedFaultsFailWithTheirHresult) {
  const fw::HResult denied = static_cast<fw::HResult>(0x80070005);
  {
    // While this fault is active, even opening the rules fails with its HRESULT.
    platform::faults::ScopedFault fault("firewall.create_policy", denied);
    EXPECT_EQ(fw::open_rules().error(), denied);
  }
  auto rules = fw::open_rules();
  ASSERT_TRUE(rules);
  ASSERT_TRUE(rules->add(inbound("First")));
  {
    platform::faults::ScopedFault fault("firewall.add", denied, 1);
    EXPECT_EQ(rules->add(inbound("Second")).error(), denied);
  }
  // The failed add leaves the earlier rule in place.
  EXPECT_EQ(rules->list()->size(), 1u);  // the first rule stays
}

TEST_F(Firewall, ARemovalCanBeMadeToClaimSuccessAndKeepTheRule) {
  auto rules = fw::open_rules();
  ASSERT_TRUE(rules);
  ASSERT_TRUE(rules->add(inbound("Sticky")));
  {
    // What a caller that removes "while the look-up finds a rule" must bound.
    platform::faults::ScopedFault fault("firewall.remove", 0);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(rules->remove("Sticky"));
      ASSERT_TRUE(rules->item("Sticky"));
    }
  }
  // Once the fault scope ends, removal works again.
  ASSERT_TRUE(rules->remove("Sticky"));
  EXPECT_EQ(rules->item("Sticky").error(), fw::kNotFound);
}

}  // namespace
}  // namespace installer
