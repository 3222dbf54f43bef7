/*
 * Formats a release's identity texts; for product name "app" and version 1.2.3 they are "1.2.3",
 * "app-1.2.3" and "app-1.2", the last one leaving out the patch number.
 */
#include "release_identity.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace installer {

std::string version_text(const ReleaseIdentity& identity) {
  return fmt::format("{}.{}.{}", identity.major, identity.minor, identity.patch);
}

std::string package_id(const ReleaseIdentity& identity) {
  return fmt::format("{}-{}", ascii_lower(identity.product_name), version_text(identity));
}

std::string release_id(const ReleaseIdentity& identity) {
  return fmt::format("{}-{}.{}", ascii_lower(identity.product_name), identity.major, identity.minor);
}

}  // namespace installer
