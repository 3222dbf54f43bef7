// Inbound firewall rules for the programs that an installation record names:
// one enabled rule per entry that allows TCP traffic to the program on the
// entry's local ports, removed again by the entry's name.
#pragma once

#include "error.hpp"
#include "install_config.hpp"

namespace installer {

// Adds one rule per entry, in list order. The first failure stops: the rules
// of earlier entries stay (the caller's rollback removes them).
Result<void> add_firewall_rules(const InstallConfig& config);

// Removes every rule that carries an entry's name. Never fails; every problem
// is logged and the next entry goes on.
void remove_firewall_rules(const InstallConfig& config);

}  // namespace installer
