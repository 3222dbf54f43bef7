/*
 * Builds the two pages that only report something: the message page of an unusable installed state
 * and the already-running page. Both get their head from `head_of` and start on their single view.
 */
#include "gui/message_pages.hpp"

#include <utility>

#include "config.hpp"
#include "gui/error_details.hpp"
#include "gui/message_texts.hpp"
#include "gui/panels.hpp"
#include "gui/result_views.hpp"

namespace installer::gui {

namespace {

// The head offers the first EULA entry, or an empty entry when the list is empty, and the support
// panel offers `log_file`.
PageHead head_of(Language language, Path log_file, bool small_window) {
  PageHead head;
  head.log_file = std::move(log_file);
  head.eula = EULA_ENTRIES.empty() ? EulaEntry{} : EULA_ENTRIES.front();
  head.small_window = small_window;
  head.language = language;
  return head;
}

}  // namespace

Page<MessageBody> message_page(const MessagePage& record, Path log_file) {
  Page<MessageBody> page;
  // The message page always uses the large window, whatever the record asks for.
  page.head = head_of(record.language, std::move(log_file), false);
  page.body.error = record.error;
  page.current_view = failure_view<MessageBody>(error_detail_lines(page.body.error));
  return page;
}

ViewBox<AlreadyRunningBody> already_running_view() {
  return make_view<AlreadyRunningBody>([](AlreadyRunningBody&, PageHead& head, Region& region) {
    text_row(region, TextRow::AlreadyRunning, head.language);
    // Only the click on "Exit" sets this slot, to `Exit`.
    ViewSlot<AlreadyRunningBody> slot;
    ActionButtonSpec<AlreadyRunningBody> exit;
    exit.label = std::string(interface_text(kExitMessage, head.language));
    exit.language = head.language;
    exit.result = &slot;
    exit.on_click = [](ViewSlot<AlreadyRunningBody>& result) { result = Exit{}; };
    placed_action_button(region, exit);
    return slot;
  });
}

Page<AlreadyRunningBody> already_running_page(const AlreadyRunningPage& record, Path log_file) {
  Page<AlreadyRunningBody> page;
  page.head = head_of(record.language, std::move(log_file), record.common.small_window);
  page.current_view = already_running_view();
  return page;
}

}  // namespace installer::gui
