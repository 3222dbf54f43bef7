/*
 * Looks up which processes hold each installation's product executables, either at once or as a
 * delayed runtime task that returns the list through a join handle or sends it over a channel.
 * Both task forms move the installables into the task.
 */
#include "promise.hpp"

#include <utility>

#include "base/paths.hpp"
#include "processes.hpp"
#include "product.hpp"

namespace installer {
namespace {

// Ends the process, naming the caller, when the thread is in no runtime's context.
Runtime& current_runtime(std::string_view caller) {
  Runtime* runtime = Runtime::current();
  if (runtime == nullptr) fatal_exit(std::string(caller) + " called outside the runtime");
  return *runtime;
}

}  // namespace

std::vector<Installable> running_products(std::vector<Installable> installables) {
  for (Installable& installable : installables) {
    const std::vector<std::string> names = product_exe_names(installable.products);
    auto listed = list_locking_processes(names, path_from_text(installable.install_dir()));
    // A failed listing leaves an empty list rather than an error.
    installable.running_processes = listed ? std::move(*listed) : std::vector<std::string>{};
  }
  return installables;
}

JoinHandle<std::vector<Installable>> running_products_after_delay(
    std::vector<Installable> installables, std::chrono::steady_clock::duration delay) {
  return current_runtime("running_products_after_delay")
      .spawn_after(delay, [installables = std::move(installables)]() mutable {
        return running_products(std::move(installables));
      });
}

void refresh_running_products_task(Sender<std::vector<Installable>> sender,
                                   std::vector<Installable> installables,
                                   std::chrono::steady_clock::duration delay) {
  // The handle is dropped at once: the task is detached.
  (void)current_runtime("refresh_running_products_task")
      .spawn_after(delay, [sender = std::move(sender), installables = std::move(installables)]() mutable {
        sender.send(running_products(std::move(installables)));
        // Dropping the sending end after the one send lets the receiver see the channel close.
        sender.reset();
      });
}

}  // namespace installer
