// A process for the Restart Manager tests that lists, from its own place in the
// process tree, the holders of a file: restart_manager_child FILE prints the id
// of each holder on a line of its own. Exit status 0 on success, 2 when a call
// fails (its code printed), 3 for bad use.
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/restart_manager.hpp"

namespace rm = installer::platform;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: restart_manager_child FILE\n");
    return 3;
  }
  std::uint32_t session = 0;
  std::array<char16_t, rm::kRmSessionKeyLength + 1> key{};
  if (auto rc = rm::rm_start_session(session, 0, key); rc != 0) {
    std::printf("start: %u\n", rc);
    return 2;
  }
  const std::vector<std::string> files = {argv[1]};
  if (auto rc = rm::rm_register_resources(session, files); rc != 0) {
    std::printf("register: %u\n", rc);
    return 2;
  }
  std::vector<rm::RmProcessInfo> buffer(64);
  std::uint32_t needed = 0, count = static_cast<std::uint32_t>(buffer.size()), reasons = 0;
  if (auto rc = rm::rm_get_list(session, needed, count, buffer, reasons); rc != 0) {
    std::printf("list: %u\n", rc);
    return 2;
  }
  for (std::uint32_t i = 0; i < count; ++i) std::printf("%u\n", buffer[i].process_id);
  (void)rm::rm_end_session(session);
  return 0;
}
