/*
 * Implements the window shell every installer page shares. ToolkitShell owns the toolkit context
 * and the page's ToolkitApp; each frame it rebinds the host and wraps the app's update in
 * begin_frame and end_frame, clearing the recorder before and handing the recorded frame to the
 * observer after. A PageApp frame registers the image loader, then show_page_frame paints the
 * borderless window, logo header and title bar and runs the current view in the content region,
 * then refuse_close_while_running judges the frame's close request. PageHead's promise and
 * forced_close decide whether a flow runs, which hides the close button and refuses close
 * requests. Its clean_up holds the post-uninstall script that owe_clean_up_after_run sets and
 * start_clean_up consumes.
 */
#include "gui/app.hpp"

#include <imgui.h>

#include "base/log.hpp"
#include "gui/artwork.hpp"
#include "gui/image_loader.hpp"
#include "gui/message_texts.hpp"

namespace installer::gui {

namespace {

// Alpha is fixed at 255, so every colour built with this is fully opaque.
constexpr Rgba rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Rgba{r, g, b, 255}; }
// Shared foreground: the text stroke of the noninteractive, inactive and hovered states, the
// hyperlink colour, the close glyph and the title bar underline.
constexpr Rgba kText = rgb(209, 211, 212);
// Used for both window_fill and panel_fill; show_page_frame paints the panel fill across the whole
// frame.
constexpr Rgba kFill = rgb(13, 13, 13);

}  // namespace

// Running needs a present and still pending promise. With no promise yet, or a result already in,
// the flow counts as idle, so the close button shows and close requests pass.
bool flow_running(const PageHead& head) {
  return (head.promise && head.promise->pending()) || (head.forced_close && head.forced_close->pending());
}

void owe_clean_up_after_run(PageHead& head, CleanUpScript script,
                            const std::function<bool(const RunResult&)>& owed) {
  // No run has started, so nothing is owed and head.clean_up stays as the view runner reset it.
  if (!head.promise) return;
  // The result is already in, so the decision is made now: the script is stored as given only when
  // owed accepts the result, and otherwise nothing is owed.
  if (const RunResult* result = head.promise->ready()) {
    if (owed(*result)) head.clean_up = std::move(script);
    return;
  }
  // Still running: the predicate travels with the script, and a set when_run_ends makes
  // start_clean_up skip it until a later frame re-owes it plainly.
  script.when_run_ends = owed;
  head.clean_up = std::move(script);
}

void start_clean_up(PageHead& head) {
  // Returns at once when nothing is owed or the script still waits for its run, so an Exit during
  // a run cannot start it early.
  if (!head.clean_up || head.clean_up->when_run_ends) return;
  // The script is moved out and the optional cleared before starting, so a second call finds
  // nothing and the script starts at most once.
  const CleanUpScript script = std::move(*head.clean_up);
  head.clean_up.reset();
  // A script without a start call is used up without doing anything.
  if (!script.start) return;
  // A failed start is only logged; nothing is returned, so the caller goes on as if it had
  // started.
  if (auto started = script.start(script.install_dir); !started) {
    LOG_ERROR(script.target, "Could not execute post uninstall {}", fmt_error(started.error()));
  }
}

// Fixed size, centred, frameless (title_bar draws the title and starts drags itself), opaque, no
// file drops, and the embedded kIconSize × kIconSize RGBA icon.
platform::WindowOptions viewport_options(float width, float height) {
  platform::WindowOptions options;
  options.width = width;
  options.height = height;
  options.centred = true;
  options.decorated = false;
  options.resizable = false;
  options.transparent = false;
  options.drag_and_drop = false;
  options.icon = platform::WindowIcon{kIconSize, kIconSize, window_icon_rgba()};
  return options;
}

// Dark visuals with the page palette on top. Inactive, hovered, active and open widgets all get
// rounding 13, so buttons keep one shape through hover and press.
Visuals page_visuals() {
  Visuals v = dark_visuals();
  v.noninteractive.fg_stroke.colour = kText;
  v.inactive.fg_stroke.colour = kText;
  v.inactive.bg_fill = rgb(88, 89, 91);
  v.inactive.weak_bg_fill = rgb(0, 78, 114);
  v.inactive.rounding = 13;
  v.hovered.fg_stroke.colour = kText;
  v.hovered.bg_fill = rgb(2, 93, 136);
  v.hovered.weak_bg_fill = rgb(2, 93, 136);
  v.hovered.rounding = 13;
  v.active.weak_bg_fill = rgb(2, 93, 136);
  v.active.rounding = 13;
  v.open.bg_fill = rgb(88, 89, 91);
  v.open.weak_bg_fill = rgb(88, 89, 91);
  v.open.rounding = 13;
  v.extreme_bg = rgb(88, 89, 91);
  v.warn_fg = rgb(241, 196, 0);
  v.error_fg = rgb(216, 41, 47);
  v.window_fill = kFill;
  v.panel_fill = kFill;
  v.hyperlink = kText;
  return v;
}

// The host and recorder are attached before the creator runs, so the app can use the host while it
// is built, and the widgets of its first frame are recorded.
ToolkitShell::ToolkitShell(platform::WindowHost& host, const ToolkitAppCreator& creator, Recorder* recorder,
                           FrameObserver observer)
    : recorder_(recorder), observer_(std::move(observer)) {
  toolkit_.set_host(&host);
  toolkit_.set_recorder(recorder);
  app_ = creator(toolkit_);
}

// Releases the app first, before every other member, including the toolkit it was created with.
ToolkitShell::~ToolkitShell() { app_.reset(); }

// Runs between frames. The host is rebound first because fonts().apply takes it, and font changes
// queued by set_fonts take effect here rather than mid-frame.
void ToolkitShell::before_frame(platform::WindowHost& host) {
  toolkit_.set_host(&host);
  toolkit_.fonts().apply(&host);
}

// Clearing the recorder before begin_frame leaves exactly this frame's widgets in it after
// end_frame, which is what the observer receives. Without a recorder the observer is never called.
void ToolkitShell::update(platform::WindowHost& host) {
  toolkit_.set_host(&host);
  if (recorder_ != nullptr) recorder_->clear();
  toolkit_.begin_frame();
  app_->update(toolkit_);
  toolkit_.end_frame();
  if (recorder_ != nullptr && observer_) observer_(*recorder_);
}

// Each shell gets its own copies of creator and observer. The recorder is only a shared pointer,
// so it must outlive every window made from this creator.
platform::AppCreator toolkit_window_app(ToolkitAppCreator creator, Recorder* recorder, FrameObserver observer) {
  return [creator = std::move(creator), recorder,
          observer = std::move(observer)](platform::WindowHost& host) -> std::unique_ptr<platform::WindowApp> {
    return std::make_unique<ToolkitShell>(host, creator, recorder, observer);
  };
}

bool viewport_close_requested(Toolkit& toolkit) { return toolkit.host().close_requested(); }

// A close request is cancelled only while a flow runs; with no flow the request is left to take
// effect.
void refuse_close_while_running(Toolkit& toolkit, const PageHead& head) {
  if (viewport_close_requested(toolkit) && flow_running(head)) toolkit.host().cancel_close();
}

// Called every frame; the id check keeps the loader from being added a second time.
void register_image_loader(Toolkit& toolkit) {
  if (!toolkit.has_image_loader(kImageCrateLoaderId)) {
    toolkit.add_image_loader(std::make_shared<ImageCrateLoader>());
  }
}

std::span<const std::uint8_t> logo_bytes(bool dark) { return dark ? logo_dark_png() : logo_light_png(); }

// set_visuals comes after set_theme, so the given visuals are the ones left in effect.
void prepare_page_app(Toolkit& toolkit, Language language, Visuals visuals) {
  toolkit.fonts().set_fonts(font_definitions_for_language(language), language);
  toolkit.set_theme(ThemePreference::Dark);
  toolkit.set_visuals(std::move(visuals));
  log_event(LogLevel::Info, "installer", "UI called", {}, "src/main.cpp", __LINE__);
}

// A frameless 12-point cross. title_bar draws it only when no flow runs, so a click here never
// closes the window under a running flow.
void close_window_button(Region& region, Language language) {
  ButtonSpec spec;
  spec.label = RichText("\u274C").sized(12).coloured(kText);
  spec.frame = false;
  spec.small = true;
  spec.min_size = {12, 12};
  Response response = region.button(spec);
  region.hover_text(response, interface_text(kCloseWindowMessage, language));
  if (response.clicked) region.toolkit().host().close();
}

void title_bar(Region& region, Rect band, Language language, bool flow, bool small_window) {
  // The whole band is the drag handle that moves the frameless window.
  Response drag = region.sense_rect(band, Sense::Drag, "installer_title_bar");
  if (drag.dragged) region.toolkit().host().start_drag();
  bool dark = region.toolkit().visuals().dark_mode;
  RichText title = RichText(kTitleText).sized(small_window ? 12 : 24);
  Painter painter = region.painter();
  Vec2 size = painter.measure(title);
  // The title is measured first so it ends 30 px left of the band's right edge and is centred
  // vertically; a 1.3 px line then underlines the band, inset 1 px at each end.
  painter.text({band.x1 - 30 - size.x, band.centre().y - size.y / 2}, title,
               dark ? rgb(255, 255, 255) : rgb(27, 28, 27));
  painter.line({band.x0 + 1, band.y1}, {band.x1 - 1, band.y1}, Stroke{1.3f, kText});

  // Places the close button 8 px below the band's top and 8 px from its right edge, with spacing,
  // frame and padding cleared so only the glyph takes room.
  region.on_rect(band, Layout::top_down(), [&](Region& over) {
    over.add_space(8);
    over.nested(Layout::right_to_left(Align::Min), [&](Region& row) {
      row.style().item_spacing.x = 0;
      row.style().button_frame = false;
      row.style().button_padding = {0, 0};
      row.add_space(8);
      if (!flow) close_window_button(row, language);
    });
  });
}

// Pins an ImGui window to the whole display with no padding, border, rounding or background, so
// all drawing comes from the painter. The three style vars pushed here are popped after End.
void show_page_frame(Toolkit& toolkit, const PageHead& head, const std::function<void(Region&)>& content) {
  ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin("##installer_page", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoScrollWithMouse);
  const Visuals& visuals = toolkit.visuals();
  Rect window{0, 0, io.DisplaySize.x, io.DisplaySize.y};
  // The 1 px inset keeps the outline stroke inside the display.
  Rect frame = window.shrink(1);
  Painter painter(toolkit);
  painter.rect_filled(frame, 0, visuals.panel_fill);
  painter.rect_stroke(frame, 0, Stroke{1.0f, visuals.noninteractive.fg_stroke.colour});

  Rect r = frame;
  // Band height is 55 for small windows and 72 otherwise; the logo fills the left half of the band
  // at that height.
  float band_height = head.small_window ? 55.0f : 72.0f;
  Region panel(toolkit, r, Layout::top_down(), RegionStyle{});
  panel.image(visuals.dark_mode ? "logo-dark" : "logo-light", logo_bytes(visuals.dark_mode),
              Vec2{r.width() / 2, band_height});
  Rect band{r.x0, r.y0, r.x1, r.y0 + band_height};
  title_bar(panel, band, head.language, flow_running(head), head.small_window);

  // Content sits 10 px below the band and 10 px inside the other frame edges. For example, a
  // 600×400 display gives frame x 1..599, y 1..399; with band 72 the content spans x 11..589 and y
  // 83..389.
  Rect content_rect{r.x0 + 10, band.y1 + 10, r.x1 - 10, r.y1 - 10};
  panel.on_rect(content_rect, Layout::top_down(), [&](Region& area) {
    area.style().button_padding = {8, 5};
    area.nested(Layout::top_down(Align::Centre), content);
  });
  ImGui::End();
  ImGui::PopStyleVar(3);
}

}  // namespace installer::gui
