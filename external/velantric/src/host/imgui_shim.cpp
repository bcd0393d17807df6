/*
 * Wraps the Dear ImGui context and its SDL2 and SDL renderer back ends in plain functions. A
 * context is created or selected first, then both back ends are initialised, and each frame runs
 * between imgui_begin_frame and imgui_end_frame. The functions share ImGui's global current
 * context, so with several contexts the right one must be selected before a back-end call.
 */
#include "host/imgui_shim.h"

#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

#include <cfloat>

namespace velantric {

ImGuiContext* imgui_create_context() {
  if (!IMGUI_CHECKVERSION()) return nullptr;
  ImGuiContext* context = ImGui::CreateContext();
  if (context == nullptr) return nullptr;
  ImGui::SetCurrentContext(context);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  ImGui::StyleColorsDark();
  return context;
}

void imgui_destroy_context(ImGuiContext* context) {
  if (context != nullptr) ImGui::DestroyContext(context);
}

void imgui_select(ImGuiContext* context) {
  ImGui::SetCurrentContext(context);
}

bool imgui_platform_init(SDL_Window* window) {
  return ImGui_ImplSDL2_InitForSDLRenderer(window);
}

void imgui_platform_shutdown() {
  ImGui_ImplSDL2_Shutdown();
}

bool imgui_renderer_init(SDL_Renderer* renderer) {
  return ImGui_ImplSDLRenderer_Init(renderer);
}

void imgui_renderer_shutdown() {
  ImGui_ImplSDLRenderer_Shutdown();
}

void imgui_begin_frame(ImGuiContext* context) {
  ImGui::SetCurrentContext(context);
  // Both back ends go before ImGui::NewFrame, which uses the display size and time step that the
  // SDL2 one stores in the IO.
  ImGui_ImplSDLRenderer_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGui::NewFrame();
}

void imgui_end_frame() {
  ImGui::Render();
  ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
}

bool imgui_process_event(const SDL_Event* event) {
  return ImGui::GetCurrentContext() != nullptr && ImGui_ImplSDL2_ProcessEvent(event);
}

void imgui_clear_mouse() {
  if (ImGui::GetCurrentContext() == nullptr) return;
  ImGuiIO& io = ImGui::GetIO();
  // ImGui takes -FLT_MAX as no mouse position, so nothing stays hovered.
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  for (bool& down : io.MouseDown) down = false;
}

}  // namespace velantric
