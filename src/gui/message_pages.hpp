// The two pages that only say why nothing can be done: the message page of an
// installed state that does not fit this installer, and the page of a second
// instance while another installer runs. Each has one view and never starts a
// run, so its window can always be closed.
#pragma once

#include "base/paths.hpp"
#include "error.hpp"
#include "gui/app.hpp"
#include "pages.hpp"

namespace installer::gui {

struct MessageBody {
  Error error = Error::Action{};  // what a silent run of this mode reports; not shown
};

struct AlreadyRunningBody {};

// The message page: the failure view with message 46 and the refusal's text.
// `log_file` is what the support panel offers (empty when this run's log file
// is not one it made).
Page<MessageBody> message_page(const MessagePage& record, Path log_file);

// The already-running page in the small window: message 27 and "Exit".
Page<AlreadyRunningBody> already_running_page(const AlreadyRunningPage& record, Path log_file);

ViewBox<AlreadyRunningBody> already_running_view();

}  // namespace installer::gui
