// The headless window: the toolkit's context without a display or drawing
// backend. The font atlas is built by the app as in the native window; its
// texture is never uploaded.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "platform/window.hpp"

namespace installer::platform {

namespace {

// The toolkit's named keys (those its text fields and navigation read) and
// the host keys they are.
struct NamedKey {
  ImGuiKey toolkit;
  Key key;
};
constexpr NamedKey kNamedKeys[] = {
    {ImGuiKey_Enter, Key::Enter},     {ImGuiKey_Escape, Key::Escape},        {ImGuiKey_Tab, Key::Tab},
    {ImGuiKey_Space, Key::Space},     {ImGuiKey_UpArrow, Key::Up},           {ImGuiKey_DownArrow, Key::Down},
    {ImGuiKey_LeftArrow, Key::Left},  {ImGuiKey_RightArrow, Key::Right},     {ImGuiKey_Backspace, Key::Backspace},
    {ImGuiKey_Delete, Key::Delete},   {ImGuiKey_A, Key::A},                  {ImGuiKey_C, Key::C},
    {ImGuiKey_V, Key::V},             {ImGuiKey_X, Key::X},                  {ImGuiKey_Y, Key::Y},
    {ImGuiKey_Z, Key::Z},
};

}  // namespace

struct HeadlessWindow::Context {
  ImGuiContext* imgui = nullptr;
  double last_time = 0;
  bool first = true;
};

HeadlessWindow::HeadlessWindow(float width, float height) : context_(std::make_unique<Context>()) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  context_->imgui = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_->imgui);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(width, height);
  // Key indices are the host's own key numbers.
  for (const NamedKey& k : kNamedKeys) io.KeyMap[k.toolkit] = static_cast<int>(k.key);
  if (previous != nullptr) ImGui::SetCurrentContext(previous);
}

HeadlessWindow::~HeadlessWindow() {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(context_->imgui);
  app_.reset();
  ImGui::DestroyContext(context_->imgui);
  ImGui::SetCurrentContext(previous == context_->imgui ? nullptr : previous);
}

void HeadlessWindow::open(const AppCreator& creator) {
  ImGui::SetCurrentContext(context_->imgui);
  app_ = creator(*this);
}

void HeadlessWindow::drop_app() {
  ImGui::SetCurrentContext(context_->imgui);
  app_.reset();
}

void HeadlessWindow::close() {
  ++commands_.close;
  close_command_ = true;
}

void HeadlessWindow::cancel_close() {
  ++commands_.cancel_close;
  close_cancelled_ = true;
}

TextureHandle HeadlessWindow::create_texture(int, int, std::span<const std::uint8_t>) {
  ++commands_.textures;
  return next_texture_++;
}

bool HeadlessWindow::frame(const HeadlessInput& input) {
  if (closed_ || !app_) return false;
  ImGui::SetCurrentContext(context_->imgui);
  app_->before_frame(*this);

  ImGuiIO& io = ImGui::GetIO();
  double dt = context_->first ? 1.0 / 60.0 : input.time - context_->last_time;
  io.DeltaTime = static_cast<float>(std::max(dt, 1e-4));
  context_->last_time = input.time;
  context_->first = false;
  io.MousePos = input.pointer_x < 0 ? ImVec2(-FLT_MAX, -FLT_MAX) : ImVec2(input.pointer_x, input.pointer_y);
  io.MouseDown[0] = input.primary_down;
  for (int k = 0; k < kKeyCount; ++k) io.KeysDown[k] = false;
  for (Key k : input.keys_pressed) io.KeysDown[static_cast<int>(k)] = true;
  if (!input.typed_text.empty()) io.AddInputCharactersUTF8(input.typed_text.c_str());

  close_request_ = input.close_request;
  close_cancelled_ = false;
  close_command_ = false;

  ImGui::NewFrame();
  // The toolkit adds up its frame times in single precision; the frame's input
  // time is taken as it is, so that a frame at 20.0 s is at 20.0 s.
  ImGui::GetCurrentContext()->Time = input.time;
  app_->update(*this);
  ImGui::Render();

  if (close_command_ || (close_request_ && !close_cancelled_)) closed_ = true;
  close_request_ = false;
  return true;
}

}  // namespace installer::platform
