/*
 * UniqueFd closes its held descriptor on reset or close; a negative value means none is held.
 */
#include <unistd.h>

#include "platform/unique_fd.hpp"

namespace installer::platform {

void UniqueFd::reset(int fd) noexcept {
  // Resetting to the descriptor already held does not close it.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close() noexcept {
  const int fd = release();
  return fd >= 0 ? ::close(fd) : 0;
}

}  // namespace installer::platform
