// Dear ImGui frames without a window or a renderer, for driving the
// launcher's widgets in unit tests: each frame runs a body inside one
// full-size window at the origin, and the mouse and keys are set between
// frames.
#pragma once

#include <imgui.h>

#include <functional>

class ImGuiFrames {
 public:
  static constexpr int kEnterKey = 13;
  static constexpr int kSelectAllKey = 'A';
  static constexpr int kEndKey = 35;

  ImGuiFrames() {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280.0f, 800.0f);
    io.DeltaTime = 1.0f / 60.0f;
    io.KeyMap[ImGuiKey_Enter] = kEnterKey;
    io.KeyMap[ImGuiKey_A] = kSelectAllKey;
    io.KeyMap[ImGuiKey_End] = kEndKey;
    io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~ImGuiFrames() { ImGui::DestroyContext(context_); }
  ImGuiFrames(const ImGuiFrames&) = delete;
  ImGuiFrames& operator=(const ImGuiFrames&) = delete;

  void frame(const std::function<void()>& body) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##frames", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    body();
    ImGui::End();
    ImGui::Render();
  }

  // Moves the mouse to `at`, presses and releases the left button: three
  // frames.
  void click(ImVec2 at, const std::function<void()>& body) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frame(body);
    io.MouseDown[0] = true;
    frame(body);
    io.MouseDown[0] = false;
    frame(body);
  }

  // Clicks the text field at `at`, replaces its text with `text` (or adds
  // `text` at its end) and presses Enter.
  void type(ImVec2 at, const char* text, const std::function<void()>& body, bool append = false) {
    ImGuiIO& io = ImGui::GetIO();
    click(at, body);
    io.KeyCtrl = !append;
    io.KeysDown[append ? kEndKey : kSelectAllKey] = true;
    frame(body);
    io.KeysDown[append ? kEndKey : kSelectAllKey] = false;
    io.KeyCtrl = false;
    frame(body);
    io.AddInputCharactersUTF8(text);
    frame(body);
    io.KeysDown[kEnterKey] = true;
    frame(body);
    io.KeysDown[kEnterKey] = false;
    frame(body);
  }

 private:
  ImGuiContext* context_ = nullptr;
};
