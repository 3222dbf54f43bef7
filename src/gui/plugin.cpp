/*
 * Builds the plug-in page as a chain of views over one shared PluginBody and PageHead: the region
 * step, the licence, the product list and the install progress, or a note with an exit button when
 * the product list is empty. Each view is a closure called once per frame. It draws into the
 * region and returns a Slot holding a new view, Stay or Exit. The product list keeps one refresh
 * of running processes in flight through a channel and merges each result into the body. The
 * install button checks the chosen product's processes again before the progress view starts the
 * engine's run on a worker through a promise kept in the head.
 */
#include "gui/plugin.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/log.hpp"
#include "gui/error_details.hpp"
#include "gui/message_texts.hpp"
#include "gui/panels.hpp"
#include "gui/plugin_controls.hpp"
#include "gui/progress_widget.hpp"
#include "gui/result_views.hpp"
#include "../plugin.hpp"  // the engine's plug-in run
#include "processes.hpp"
#include "release_identity.hpp"

namespace installer::gui {

namespace {

using Slot = ViewSlot<PluginBody>;
using View = ViewBox<PluginBody>;

// Declared ahead because the region, licence and product list views build each other's views, both
// forward and back.
View licence_view();
View product_list_entry_view();

// The channel of the product list: the view keeps one sending end, so that
// every refresh it starts gets a copy of it.
struct ProductListChannel {
  Receiver<InstallableList> receiver;
  Sender<InstallableList> sender;
};

// The processes of a product now; a failed listing counts as none.
std::vector<std::string> running_processes_of(const PluginServices& services, const Installable& product) {
  if (!services.locking_processes) return {};
  auto listed = services.locking_processes(product.products, product.install_location);
  return listed ? std::move(*listed) : std::vector<std::string>{};
}

// Does nothing when no refresh service is set, so the list keeps the processes it had. The call
// takes body.installables by value, so the refresh works on a copy.
void start_refresh(const PluginBody& body, const Sender<InstallableList>& sender) {
  if (body.services.refresh_running_products) body.services.refresh_running_products(sender, body.installables);
}

// Fills the parts every action button here shares. `result` points at the caller's slot, so that
// slot must outlive the placed button; each view therefore places the button before returning the
// slot.
ActionButtonSpec<PluginBody> button(Language language, std::string label, Slot& slot) {
  ActionButtonSpec<PluginBody> spec;
  spec.label = std::move(label);
  spec.language = language;
  spec.result = &slot;
  return spec;
}

// The region step: "Continue" once a row is chosen; the chosen row becomes the
// licence shown next. Every instance starts with none chosen.
View region_view(std::size_t rows) {
  // `chosen` starts at `rows`, one past the last row, which the list reads as none chosen.
  // `mutable` lets the closure keep the choice from frame to frame. With three regions it starts
  // at 3, and a click on the second card makes it 1.
  return make_view<PluginBody>([chosen = rows](PluginBody& body, PageHead& head, Region& region) mutable {
    const float width = region.available_size().x;
    // The list takes the rest of the height, but at least kRegionListMinHeight, and hides its
    // scroll bar.
    region.scroll_area("regions", std::max(kRegionListMinHeight, region.available_size().y), true,
                       [&](Region& area) {
                         region_list_frame(area, body.regions, head.language, chosen, width, kRegionCardSpacing);
                       });
    Slot slot;
    auto spec = button(head.language, text_of(kContinueMessage, head.language), slot);
    // Disabled until a row is chosen; the click handler checks again, so the index never reads
    // past body.regions.
    spec.disabled = chosen >= body.regions.size();
    spec.on_click = [&](Slot& result) {
      if (chosen >= body.regions.size()) return;
      // The chosen region goes into the shared head, where licence_view reads it.
      head.eula = body.regions[chosen];
      result = new_view<PluginBody>(licence_view());
    };
    placed_action_button(region, spec);
    return slot;
  });
}

View licence_view() {
  return make_view<PluginBody>([](PluginBody& body, PageHead& head, Region& region) {
    licence_block(region, head.eula, head.language);
    Slot slot;
    auto spec = button(head.language, text_of(kAcceptMessage, head.language), slot);
    spec.on_click = [](Slot& result) { result = new_view<PluginBody>(product_list_entry_view()); };
    const std::size_t rows = body.regions.size();
    // Going back builds a new region step, whose choice starts empty again.
    spec.back = [rows] { return new_view<PluginBody>(region_view(rows)); };
    placed_action_button(region, spec);
    return slot;
  });
}

View progress_view() {
  return make_view<PluginBody>([](PluginBody& body, PageHead& head, Region& region) -> Slot {
    // The run starts once per head: later frames find the promise set and only poll it.
    if (!head.promise) {
      // The worker gets its own copies of the install call, the log path, the chosen product and
      // the language, so it reads nothing from the body while the page keeps drawing.
      head.promise = spawn_promise([install = body.services.install, log_file = body.run_log_file,
                                    selected = clone_installable(body.selected),
                                    language = head.language]() mutable -> RunResult {
        // A missing install service ends the run as a configuration error, which reaches the
        // failure view like any other error.
        if (!install) return fail(Error::ConfigurationError{"plug-in install not available"});
        return install(std::move(log_file), std::move(selected), language);
      });
    }
    // Polling each frame lets the promise take up a finished result; ready() stays null until
    // then.
    head.promise->poll();
    const RunResult* result = head.promise->ready();
    if (result == nullptr) {
      region.message_region([&](Region& area) {
        area.nested(Layout{Direction::BottomUp, Align::Centre, true}, [](Region& bar) { busy_progress_bar(bar); });
        area.wrapping_label(RichText(text_of(54, head.language)));
      });
      // Stay keeps this view, so the next frame polls again; the busy bar asks for a repaint, so
      // frames keep coming without input.
      return Stay{};
    }
    if (!*result) {
      const Error error = result->error();
      LOG_ERROR(kPluginPageTarget, "Plugin install error: {}", fmt_error(error));
      // The promise is dropped so that a later progress view on this head starts a new run instead
      // of showing this error again.
      head.promise.reset();
      return new_view<PluginBody>(failure_view<PluginBody>(error_detail_lines(error)));
    }
    // The host is asked for the user's attention once the install succeeds.
    region.toolkit().host().request_attention();
    text_row(region, TextRow::Installed, head.language);
    Slot slot;
    auto spec = button(head.language, text_of(kExitMessage, head.language), slot);
    spec.on_click = [](Slot& r) { r = Exit{}; };
    placed_action_button(region, spec);
    return slot;
  });
}

View product_list_view(ProductListChannel channel) {
  // The channel sits behind a shared pointer, so every copy of the closure shares one receiver and
  // one sender.
  return make_view<PluginBody>(
      [channel = std::make_shared<ProductListChannel>(std::move(channel))](PluginBody& body, PageHead& head,
                                                                           Region& region) {
        // Never blocks: index 0 of the result holds a list only when a refresh has finished.
        auto received = channel->receiver.try_receive();
        if (auto* refreshed = std::get_if<0>(&received)) {
          // A finished refresh is merged and the next one starts at once with the same sender, so
          // one refresh at a time is in flight for as long as this view draws.
          merge_running_processes(body.installables, body.selected, *refreshed);
          start_refresh(body, channel->sender);
        }
        region.nested(Layout::left_to_right(Align::Min),
                      [&](Region& row) { product_list_heading(row, head.language); });
        const Vec2 avail = region.available_size();
        // Half the width and 380 points high; the card area inside it is fixed at
        // kProductCardAreaHeight.
        region.sized({avail.x / 2, 380}, Layout::top_down(Align::Min), [&](Region& area) {
          product_card_area(area, body.selected, body.installables, head.language);
        });
        Slot slot;
        auto spec = button(head.language, install_button_label(body.selected, head.language), slot);
        spec.primary = true;
        spec.disabled = !body.selected;
        // Looks for running processes once more at the moment of the click. If none are found, or
        // there is no way to look, the install starts. If some are found, the entry view runs
        // again, which lists them on the cards and clears the choice.
        spec.on_click = [&body](Slot& result) {
          if (!body.selected) {
            result = Stay{};
          } else if (running_processes_of(body.services, *body.selected).empty()) {
            result = new_view<PluginBody>(progress_view());
          } else {
            result = new_view<PluginBody>(product_list_entry_view());
          }
        };
        // Going back skips the region step and returns to the licence kept in the head.
        spec.back = [] { return new_view<PluginBody>(licence_view()); };
        placed_action_button(region, spec);
        return slot;
      });
}

// Lists the running processes of every entry now, starts the first refresh
// and shows the list with no product chosen.
View product_list_entry_view() {
  // Runs for one frame only: it prepares the list and hands over to product_list_view at once.
  return make_view<PluginBody>([](PluginBody& body, PageHead&, Region&) -> Slot {
    auto [sender, receiver] = make_channel<InstallableList>();
    // The first refresh starts with the list as it is now, before the list is moved into
    // running_products below.
    start_refresh(body, sender);
    if (body.services.running_products) {
      // The listing takes the list and gives it back with each entry's running processes; without
      // the service the list stays as it was.
      body.installables = body.services.running_products(std::move(body.installables));
    }
    // An earlier choice is dropped, since its entry may now be busy.
    body.selected.reset();
    return new_view<PluginBody>(product_list_view(ProductListChannel{std::move(receiver), std::move(sender)}));
  });
}

View plugin_start_view() {
  return make_view<PluginBody>([](PluginBody& body, PageHead&, Region&) -> Slot {
    // Hands over the region count, so the region step's choice starts past the last row.
    return new_view<PluginBody>(region_view(body.regions.size()));
  });
}

View no_product_view() {
  return make_view<PluginBody>([](PluginBody&, PageHead& head, Region& region) {
    region.nested(Layout::top_down(Align::Centre), [&](Region& column) { no_product_note(column, head.language); });
    Slot slot;
    auto spec = button(head.language, text_of(kExitMessage, head.language), slot);
    spec.on_click = [](Slot& r) { r = Exit{}; };
    placed_action_button(region, spec);
    return slot;
  });
}

}  // namespace

PluginServices release_plugin_services() {
  PluginServices services;
  // Each service forwards to the release's engine call of the same kind.
  services.running_products = [](InstallableList list) { return running_products(std::move(list)); };
  services.refresh_running_products = [](Sender<InstallableList> sender, InstallableList list) {
    refresh_running_products_task(std::move(sender), std::move(list));
  };
  // The products become executable names and the directory text becomes a path before asking which
  // processes hold them.
  services.locking_processes = [](std::span<const Product> products, const std::string& directory) {
    const std::vector<std::string> names = product_exe_names(products);
    return list_locking_processes(names, path_from_text(directory));
  };
  services.install = [](Path log_file, std::optional<Installable> selected, Language language) {
    return run_plugin_install(std::move(log_file), std::move(selected), language);
  };
  return services;
}

bool same_installation(const Installable& a, const Installable& b) {
  // Both the version text and the install location must match; the same version in another
  // directory is another installation.
  return installable_version_text(a) == installable_version_text(b) && a.install_location == b.install_location;
}

void merge_running_processes(InstallableList& installables, std::optional<Installable>& selected,
                             const InstallableList& refreshed) {
  // Each entry takes the processes of the first refreshed entry of the same installation, even an
  // empty list, which clears the ones it had. Example: entries A and B, with a refreshed list
  // holding only A with one process. A gets that process, B keeps its own, and a choice of A is
  // cleared.
  for (Installable& entry : installables) {
    auto partner = std::find_if(refreshed.begin(), refreshed.end(),
                                [&](const Installable& p) { return same_installation(entry, p); });
    if (partner == refreshed.end()) continue;
    entry.running_processes = partner->running_processes;
    // The choice is a copy, so it is matched by installation too. It is cleared only when its
    // installation now has processes, so a busy card never stays chosen.
    if (selected && same_installation(*selected, *partner) && !partner->running_processes.empty()) selected.reset();
  }
}

std::string install_button_label(const std::optional<Installable>& selected, Language language) {
  if (!selected) return text_of(kInstallMessage, language);
  switch (selected->plugin_status()) {
    // Outdated appends version_text(), which takes no product, after a colon and a space.
    case PluginStatus::Outdated: return text_of(kInstallServicePackMessage, language) + ": " + version_text();
    case PluginStatus::Installed: return text_of(kReinstallMessage, language);
    // Any other status, such as a missing plug-in, keeps the plain install label.
    default: return text_of(kInstallMessage, language);
  }
}

Page<PluginBody> plugin_page(const PluginPage& record, Path log_file, PluginServices services) {
  Page<PluginBody> page;
  page.head.log_file = std::move(log_file);
  // The first licence region is shown until the user picks one; with no regions the licence is
  // default-built.
  page.head.eula = EULA_ENTRIES.empty() ? EulaEntry{} : EULA_ENTRIES.front();
  page.head.small_window = false;
  // Every view reads head.language, so the whole page shows in English.
  page.head.language = Language::EN;
  page.body.installables = record.installables;
  page.body.dir = record.dir;
  page.body.run_log_file = record.log_file;
  page.body.services = std::move(services);
  // An empty product list skips the region and licence steps and shows only the note with an exit
  // button.
  page.current_view = page.body.installables.empty() ? no_product_view() : plugin_start_view();
  return page;
}

}  // namespace installer::gui
