// The Dear ImGui back-end calls the window makes (the SDL2 platform back end
// and the SDL renderer back end), behind one small interface so the window
// does not depend on the back ends' own headers or version.
#pragma once

#include <SDL.h>

struct ImGuiContext;

namespace velantric {

// Checks the library version and layout, creates a context without settings
// or log files, dark style. Null when that fails.
ImGuiContext* imgui_create_context();
void imgui_destroy_context(ImGuiContext* context);
// Makes the window's context the current one (back-end calls act on it).
void imgui_select(ImGuiContext* context);
bool imgui_platform_init(SDL_Window* window);
void imgui_platform_shutdown();
bool imgui_renderer_init(SDL_Renderer* renderer);
void imgui_renderer_shutdown();
// Starts a frame of both back ends and of Dear ImGui.
void imgui_begin_frame(ImGuiContext* context);
// Renders the frame and submits its draw data to the renderer.
void imgui_end_frame();
bool imgui_process_event(const SDL_Event* event);
// Forgets the mouse position and buttons of the current context.
void imgui_clear_mouse();

}  // namespace velantric
