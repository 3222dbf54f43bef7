#include <fmt/format.h>

#include "defaults.hpp"
#include "release_identity.hpp"

int main() {
  fmt::print("{} installer {}\n", installer::kReleaseName, installer::version_text());
  return 0;
}
