// The launcher's main loop (see launcher_backend.h).
#include "ui/launcher_backend.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/launcher_gamepads.h"
#include "core/launcher_mod_preparation.h"
#include "core/launcher_moderation.h"
#include "core/model/launcher_automation.h"
#include "core/model/launcher_capture.h"
#include "core/model/launcher_extras.h"
#include "core/model/launcher_game_file.h"
#include "core/model/launcher_pad_profiles.h"
#include "ui/imgui_compat.h"
#include "ui/launcher_art.h"
#include "ui/launcher_backdrop.h"
#include "ui/launcher_views.h"
#include "ui/np_emoji_text.h"
#include "ui/tarsel_emoji.h"

LauncherTexture g_boxart{};
LauncherTexture g_pad{};
LauncherTexture g_pad_analog{};
LauncherTexture g_pad_digital{};
LauncherTexture g_brand{};
LauncherTexture g_wordmark{};
LauncherTexture g_cart[5]{};
LauncherTexture g_tpak{};
LauncherTexture g_verdict_ok{};
LauncherTexture g_verdict_warn{};
LauncherTexture g_verdict_bad{};
LauncherTexture g_verdict_none{};
LauncherTexture g_memcard{};

LauncherGamepadInfo g_pads[8];
int g_pad_count = 0;

namespace {

constexpr Uint32 kCloseRequestEvent = 0x7FFFFFF0u;
constexpr Uint32 kEventWaitMs = 16;
// After a change (an event, the end of a job) the interface keeps drawing
// at the full rate this long, for what settles over a few frames (popups
// opened by a click, hover colours, notes that fade); at rest it draws
// once per kRestDrawMs and sleeps in between.
constexpr Uint32 kSettleMs = 1000;
constexpr Uint32 kRestDrawMs = 1000;
constexpr int kKeyTolerance = 24;
constexpr int kMaxPads = 8;

bool s_pad_nav_armed = false;
bool s_nav_always = false;

// The main font file when it could not be read (named in the window).
std::string g_missing_font;

// The fonts, resolved once per call.
struct FontPaths {
  std::string primary, japanese, symbols, emoji;
};

const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF,
                                 0x2460, 0x24FF, 0x25A0, 0x25FF, 0x2600, 0x26FF,
                                 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};

bool file_opens(const std::string& path) {
  if (path.empty()) return false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

bool has_text(const char* text) {
  return text != nullptr && text[0] != '\0';
}

std::string img(const char* name) {
  return asset((std::string("assets/img/") + name).c_str());
}

// ---- Artwork ---------------------------------------------------------------

// 32-bit TGA art is loaded as it is; anything else (24-bit art, a missing
// or short file) gets its key colour made transparent.
void load_pad_art(LauncherTexture* t, const std::string& path) {
  unsigned char header[18] = {0};
  size_t got = 0;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    got = std::fread(header, 1, sizeof header, f);
    std::fclose(f);
  }
  if (got == sizeof header && header[16] == 32)
    launcher_texture_load(t, path.c_str());
  else
    launcher_texture_load_colorkey(t, path.c_str(), kKeyTolerance);
}

void load_artwork(const LauncherModel* m) {
  const LauncherSystemProfile* p = m->profile;
  g_boxart = {};
  launcher_texture_load(&g_boxart, has_text(m->boxart_path) ? asset(m->boxart_path).c_str()
                                                            : img("boxart.tga").c_str());
  load_pad_art(&g_pad, img(p != nullptr && has_text(p->pad_image) ? p->pad_image : "pad.tga"));
  if (p != nullptr && has_text(p->pad_image_analog))
    launcher_texture_load(&g_pad_analog, img(p->pad_image_analog).c_str());
  if (p != nullptr && has_text(p->pad_image_digital))
    launcher_texture_load(&g_pad_digital, img(p->pad_image_digital).c_str());
  const char* brand = p == nullptr || p->brand_image == nullptr ? "brand_mark.tga" : p->brand_image;
  if (has_text(brand)) launcher_texture_load(&g_brand, img(brand).c_str());
  if (p != nullptr && has_text(p->wordmark_image))
    launcher_texture_load(&g_wordmark, img(p->wordmark_image).c_str());
  if (launcher_model_pak_ports(m) > 0) {
    const char* carts[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                            "cart_green.tga"};
    for (int i = 0; i < 5; ++i) launcher_texture_load(&g_cart[i], img(carts[i]).c_str());
    launcher_texture_load(&g_tpak, img("tpak_empty.tga").c_str());
  }
  launcher_texture_load(&g_verdict_ok, img("verdict_ok.tga").c_str());
  launcher_texture_load(&g_verdict_warn, img("verdict_warn.tga").c_str());
  launcher_texture_load(&g_verdict_bad, img("verdict_bad.tga").c_str());
  launcher_texture_load(&g_verdict_none, img("verdict_none.tga").c_str());
  launcher_texture_load(&g_memcard, img("memcard.tga").c_str());
  if (tarsel_emoji_flags_load(img("flags.png").c_str()) == 0)
    std::fprintf(stderr,
                 "[tui] no flag sheet at assets/img/flags.png; flags fall back to the emoji "
                 "provider\n");
}

void free_artwork() {
  for (LauncherTexture* t :
       {&g_boxart, &g_pad, &g_pad_analog, &g_pad_digital, &g_brand, &g_verdict_ok, &g_verdict_warn,
        &g_verdict_bad, &g_verdict_none, &g_memcard, &g_wordmark, &g_cart[0], &g_cart[1],
        &g_cart[2], &g_cart[3], &g_cart[4], &g_tpak})
    launcher_texture_free(t);
}

// ---- Fonts and style ---------------------------------------------------------

void build_style(const LauncherTheme& t) {
  ImGuiStyle style;
  ImGui::StyleColorsDark(&style);
  style.WindowPadding = ImVec2(t.space_l, t.space_l);
  style.FramePadding = ImVec2(t.space_m, t.space_s);
  style.ItemSpacing = ImVec2(t.space_m, t.space_s);
  style.WindowRounding = style.ChildRounding = t.radius_window;
  style.FrameRounding = style.GrabRounding = t.radius_frame;
  style.ChildBorderSize = style.FrameBorderSize = 1.0f;
  using tarsel_ui::to_vec4;
  ImVec4* c = style.Colors;
  c[ImGuiCol_WindowBg] = to_vec4(t.background);
  c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = to_vec4(t.surface_raised);
  c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = to_vec4(t.control);
  for (ImGuiCol i : {ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive, ImGuiCol_ButtonHovered,
                     ImGuiCol_Header, ImGuiCol_HeaderHovered, ImGuiCol_ScrollbarGrabHovered})
    c[i] = to_vec4(t.control_hover);
  c[ImGuiCol_Border] = c[ImGuiCol_Separator] = c[ImGuiCol_ScrollbarGrab] = to_vec4(t.border);
  c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = c[ImGuiCol_CheckMark] = to_vec4(t.accent);
  c[ImGuiCol_Text] = to_vec4(t.text);
  c[ImGuiCol_TextDisabled] = to_vec4(t.text_dim);
  // The navigation cursor's colour (NavHighlight in this library version).
  c[ImGuiCol_NavHighlight] = to_vec4(t.info);
  ImGui::GetStyle() = style;
}

// Glyphs are rasterised at size x scale: the interface is laid out in
// logical units and drawn on a framebuffer `scale` times larger.
void apply_scale(const LauncherTheme& t, float scale, const FontPaths& fonts) {
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  const float density = scale > 0.0f ? scale : 1.0f;
  ImFontConfig config;
  config.OversampleH = config.OversampleV = 2;
  config.SizePixels = t.font_size * density;
  ImFont* primary = nullptr;
  // The library stops the program on a font file it cannot read: a missing
  // one is passed over for its built-in font, and the window says so.
  if (file_opens(fonts.primary)) {
    primary = io.Fonts->AddFontFromFileTTF(fonts.primary.c_str(), t.font_size * density, &config,
                                           kRanges);
  } else if (g_missing_font.empty()) {
    g_missing_font = fonts.primary;
    std::fprintf(stderr, "[tui] font file missing: %s; the built-in font stands in\n",
                 fonts.primary.c_str());
  }
  if (primary == nullptr) primary = io.Fonts->AddFontDefault(&config);
  const struct {
    const std::string& path;
    const ImWchar* ranges;
    bool snap;
  } merged[] = {{fonts.japanese, io.Fonts->GetGlyphRangesJapanese(), false},
                {fonts.symbols, kSymbolRanges, true}};
  // Outline emoji lie above U+FFFF, which this library's 16-bit character
  // codes cannot hold: that font is not merged.
  for (const auto& f : merged) {
    if (!file_opens(f.path)) continue;
    ImFontConfig merge = config;
    merge.MergeMode = true;
    merge.PixelSnapH = f.snap;
    io.Fonts->AddFontFromFileTTF(f.path.c_str(), t.font_size * density, &merge, f.ranges);
  }
  io.FontGlobalScale = 1.0f / density;
  // Emoji sprites of the netplay pages become custom glyphs of the primary
  // font, at the font's own pixel size.
  const float font_px = t.font_size * density;
  emoji_sprites_set_size(static_cast<int>(std::lround(font_px)));
  emoji_sprites_reserve(io.Fonts, primary, font_px);
  io.Fonts->Build();
  emoji_sprites_copy_to_atlas(io.Fonts);
  static bool s_emoji_reported = false;
  if (!s_emoji_reported) {
    s_emoji_reported = true;
    std::fprintf(stderr, "[tui] color emoji backend: %s; flags: %s\n", tarsel_emoji_backend_name(),
                 tarsel_emoji_flags_available() != 0 ? "bundled sheet" : "provider");
  }
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();
  build_style(t);
}

// ---- Events --------------------------------------------------------------

void scale_mouse(SDL_Event* e, float ratio) {
  if (ratio == 1.0f || ratio <= 0.0f) return;
  if (e->type == SDL_MOUSEMOTION) {
    e->motion.x = static_cast<Sint32>(e->motion.x / ratio);
    e->motion.y = static_cast<Sint32>(e->motion.y / ratio);
    e->motion.xrel = static_cast<Sint32>(e->motion.xrel / ratio);
    e->motion.yrel = static_cast<Sint32>(e->motion.yrel / ratio);
  } else if (e->type == SDL_MOUSEBUTTONDOWN || e->type == SDL_MOUSEBUTTONUP) {
    e->button.x = static_cast<Sint32>(e->button.x / ratio);
    e->button.y = static_cast<Sint32>(e->button.y / ratio);
  }
}

// This library version reads a key's state once per frame: a release that
// arrives in the frame of its press (a script's synthetic key) would undo
// the press unseen, so it waits for the next frame.
class KeyRelease {
 public:
  void begin_frame(std::vector<SDL_Event>* held) {
    held->swap(waiting_);
    waiting_.clear();
    pressed_.clear();
  }
  // True when the event is to wait for the next frame.
  bool hold(const SDL_Event& e) {
    if (e.type == SDL_KEYDOWN) {
      pressed_.push_back(e.key.keysym.scancode);
      return false;
    }
    if (e.type != SDL_KEYUP) return false;
    for (SDL_Scancode s : pressed_)
      if (s == e.key.keysym.scancode) {
        waiting_.push_back(e);
        return true;
      }
    return false;
  }

 private:
  std::vector<SDL_Scancode> pressed_;
  std::vector<SDL_Event> waiting_;
};

struct Loop {
  LauncherPlatform* p;
  LauncherModel* m;
  const LauncherTheme& theme;
  tarsel::LauncherModPreparation& prep;
  KeyRelease keys;
};

bool job_active(const Loop& l) {
  return l.prep.job.busy;
}

const char* (*s_clipboard_get)(void*) = nullptr;

// This library's 16-bit characters cannot hold emoji above U+FFFF: pasted
// emoji become their sprites' code points before the interface sees them
// (the chat input turns them back when it sends).
const char* clipboard_text_with_sprites(void* user) {
  static std::string s_pasted;
  const char* text = s_clipboard_get != nullptr ? s_clipboard_get(user) : nullptr;
  if (text == nullptr) return nullptr;
  std::vector<char> shown(std::strlen(text) + 1);
  emoji_display(text, shown.data(), static_cast<int>(shown.size()));
  s_pasted = shown.data();
  return s_pasted.c_str();
}

void route_event(Loop& l, SDL_Event& e) {
  scale_mouse(&e, l.p->window_per_logical);
  const bool close = e.type == SDL_QUIT || e.type == kCloseRequestEvent ||
                     (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE);
  if (close) {
    if (job_active(l)) {
      l.prep.close_pending = true;
      ImGui_ImplSDL2_ProcessEvent(&e);
      return;
    }
    l.p->quit = 1;
  } else if (job_active(l)) {
    ImGui_ImplSDL2_ProcessEvent(&e);
    return;
  }
  if (launcher_capture_running(l.m)) {
    launcher_capture_handle_event(l.m, e, g_pads, g_pad_count);
    return;
  }
  if (e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_JOYBUTTONDOWN) s_pad_nav_armed = true;
  if (l.keys.hold(e)) return;
  // Typed emoji go to the chat input by its callback (see np_emoji_text.h).
  if (e.type == SDL_TEXTINPUT && emoji_hold_typed_text(e.text.text)) return;
  ImGui_ImplSDL2_ProcessEvent(&e);
}

// Routes the events of one frame, waiting at most `wait_ms` for the first;
// true when there was one (a held key release counts).
bool route_events(Loop& l, Uint32 wait_ms) {
  std::vector<SDL_Event> held;
  l.keys.begin_frame(&held);
  for (SDL_Event& e : held) ImGui_ImplSDL2_ProcessEvent(&e);
  SDL_Event e;
  if (SDL_WaitEventTimeout(&e, static_cast<int>(wait_ms)) == 0) return !held.empty();
  do {
    route_event(l, e);
  } while (SDL_PollEvent(&e) != 0);
  return true;
}

// ---- Frame steps -------------------------------------------------------------

// Step 1: a finished commit job. True when the loop is to end.
bool collect_job(Loop& l) {
  tarsel::LauncherModPreparation& prep = l.prep;
  if (!prep.job.collect()) return false;
  if (prep.close_pending || l.p->quit) {
    l.p->quit = 1;
  } else if (prep.job.ok) {
    l.m->status_text[0] = '\0';
    if (prep.launch_after) l.m->action = 1;
  } else {
    launcher_copy_text(l.m->status_text, sizeof l.m->status_text, prep.job.message);
    launcher_model_set_view(l.m, kViewMods);
  }
  return l.p->quit || l.m->action != 0;
}

void poll_pads(Loop& l) {
  g_pad_count = launcher_input_poll(g_pads, kMaxPads, l.m->gyro_offered);
  launcher_binds_sync_psx_pad_sources(l.m, g_pads, g_pad_count);
  launcher_binds_hydrate_snes_pad_names(l.m, g_pads, g_pad_count);
  launcher_capture_frame(l.m);
}

bool pad_navigation_allowed(const Loop& l) {
  const LauncherModel* m = l.m;
  return !job_active(l) && !m->capture_active && !m->hotkey_capture_active &&
         !m->camera_capture_active && s_pad_nav_armed;
}

// With a window-per-logical ratio other than 1 the interface is laid out in
// logical units on a framebuffer `ui_scale` times larger; the back end knows
// only window units, so its sizes and mouse position are replaced after its
// frame.
void override_display(const Loop& l) {
  const LauncherPlatform* p = l.p;
  if (p->window == nullptr || p->window_per_logical == 1.0f || p->logical_width <= 0 ||
      p->logical_height <= 0)
    return;
  ImGuiIO& io = ImGui::GetIO();
  if ((SDL_GetWindowFlags(p->window) & SDL_WINDOW_MINIMIZED) != 0) {
    io.DisplaySize = ImVec2(0.0f, 0.0f);
    return;
  }
  io.DisplaySize =
      ImVec2(static_cast<float>(p->logical_width), static_cast<float>(p->logical_height));
  io.DisplayFramebufferScale = ImVec2(p->ui_scale, p->ui_scale);
  const char* driver = SDL_GetCurrentVideoDriver();
  bool known = false;
  for (const char* d : {"windows", "cocoa", "x11", "DIVE", "VMAN"})
    known |= driver != nullptr && std::strcmp(driver, d) == 0;
  if (!known || (SDL_GetWindowFlags(p->window) & SDL_WINDOW_INPUT_FOCUS) == 0) return;
  int gx = 0, gy = 0, wx = 0, wy = 0;
  SDL_GetGlobalMouseState(&gx, &gy);
  SDL_GetWindowPosition(p->window, &wx, &wy);
  io.MousePos = ImVec2((gx - wx) / p->window_per_logical, (gy - wy) / p->window_per_logical);
}

void draw_preparing_overlay(const Loop& l) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  draw_crt_background(vp->Pos, vp->Size);
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(420.0f, 0.0f));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, tarsel_ui::to_vec4(l.theme.background));
  ImGui::Begin("Preparing game##launch_commit", nullptr,
               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_NoSavedSettings);
  ImGui::TextUnformatted(launcher_i18n_text("Preparing your game..."));
  tarsel_ui::progress_indeterminate(static_cast<float>(ImGui::GetTime()), ImVec2(-1.0f, 12.0f));
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(launcher_i18n_text(
      l.prep.close_pending ? "Closing when preparation finishes."
                           : "Checking and preparing your selected content. Please wait."));
  ImGui::PopTextWrapPos();
  ImGui::End();
  ImGui::PopStyleColor();
}

// Step 9: a changed mod selection is prepared while the launcher is idle.
void prepare_if_idle(Loop& l) {
  LauncherModel* m = l.m;
  if (job_active(l) || m->action != 0 || l.p->quit || !m->rom_selected || m->prepare_busy) return;
  if (m->view == kViewNetplay || m->view == kViewLobby || m->view == kViewNetplayRoom ||
      m->view == kViewNetplaySignIn)
    return;
  if (ImGui::IsAnyItemActive() ||
      ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
    return;
  const int r = l.prep.prepare_if_changed(m->mod_provider, m->in_session != 0,
                                          launcher_model_effective_rom_path(m));
  if (r == 1) {
    m->status_text[0] = '\0';
  } else if (r == 3) {
    launcher_copy_text(m->status_text, sizeof m->status_text,
                       l.prep.message[0] != '\0' ? l.prep.message : l.prep.job.message);
    launcher_model_set_view(m, kViewMods);
  }
}

void render(const Loop& l) {
  ImGui::Render();
  glViewport(0, 0, l.p->drawable_width, l.p->drawable_height);
  const LauncherColor& c = l.theme.background;
  glClearColor(c.r, c.g, c.b, c.a);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

// Whether what is shown may change without an event: a job, a script, a
// capture waiting for a press, a preparation, the network pages (they poll
// their peers as they draw), a text field's caret, a held mouse button.
bool interface_live(const Loop& l) {
  const LauncherModel* m = l.m;
  if (job_active(l) || launcher_debug_active() || m->capture_active ||
      m->hotkey_capture_active || m->camera_capture_active || m->prepare_busy)
    return true;
  const int v = m->view;
  if (v == kViewNetplay || v == kViewLobby || v == kViewNetplayRoom || v == kViewNetplaySignIn)
    return true;
  const ImGuiIO& io = ImGui::GetIO();
  return io.WantTextInput || ImGui::IsAnyMouseDown();
}

// When the interface draws: at the full rate while it is live or settling
// after a change, else once per kRestDrawMs; the loop sleeps in the event
// wait meanwhile.
class DrawPace {
 public:
  // How long the next event wait may last.
  Uint32 wait_ms(bool live) const {
    if (live || !drawn_) return kEventWaitMs;
    const Uint32 now = SDL_GetTicks();
    if (now - changed_at_ < kSettleMs) return kEventWaitMs;
    const Uint32 since = now - drawn_at_;
    return since >= kRestDrawMs ? 0 : kRestDrawMs - since;
  }
  // Whether to draw now, after the event wait; `changed` says events came.
  bool draw_now(bool live, bool changed) {
    const Uint32 now = SDL_GetTicks();
    if (changed) changed_at_ = now;
    const bool due = !drawn_ || live || now - changed_at_ < kSettleMs ||
                     now - drawn_at_ >= kRestDrawMs;
    if (due) {
      drawn_ = true;
      drawn_at_ = now;
    }
    return due;
  }

 private:
  bool drawn_ = false;
  Uint32 changed_at_ = 0;
  Uint32 drawn_at_ = 0;
};

// The missing font file, named at the window's bottom left over everything.
void draw_missing_font_note(const LauncherTheme& t) {
  if (g_missing_font.empty()) return;
  const std::string text = "Missing file: " + g_missing_font;
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  const float line = ImGui::GetTextLineHeight();
  ImGui::GetForegroundDrawList()->AddText(ImVec2(8.0f, size.y - line - 8.0f),
                                          tarsel_ui::to_u32(t.warn), text.c_str());
}

// One frame, steps 4 to 13 (the loop routes the events first).
void run_frame(Loop& l, float* built_scale, const FontPaths& fonts, bool* presented) {
  launcher_platform_refresh_metrics(l.p);
  if (l.p->ui_scale != *built_scale || g_emoji_atlas_dirty) {
    apply_scale(l.theme, l.p->ui_scale, fonts);
    *built_scale = l.p->ui_scale;
    if (!*presented) launcher_boot_timing_mark("tui:fonts_built");
  }
  if (!job_active(l)) poll_pads(l);
  ImGui_ImplOpenGL3_NewFrame();
  ImGuiIO& io = ImGui::GetIO();
  if (pad_navigation_allowed(l))
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
  else
    io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
  ImGui_ImplSDL2_NewFrame();
  override_display(l);
  ImGui::NewFrame();
  if (s_nav_always) ImGui::GetCurrentContext()->NavDisableHighlight = false;
  if (job_active(l))
    draw_preparing_overlay(l);
  else
    draw_ui(l.m, l.theme, l.p->logical_width);
  draw_missing_font_note(l.theme);
  ImGui::EndFrame();
  emoji_drop_typed_text();
  prepare_if_idle(l);
  if (l.prep.job.start_pending) {
    if (l.p->quit) l.prep.close_pending = true;
    l.prep.job.start();
  }
  render(l);
  if (!job_active(l)) {
    if (launcher_debug_step(l.p, l.m)) l.m->action = l.m->action != 0 ? l.m->action : 2;
  } else if (launcher_debug_step_pending(l.p)) {
    l.prep.close_pending = true;
  }
  launcher_platform_present(l.p);
  if (!*presented) launcher_boot_timing_mark("tui:first_swap");
  *presented = true;
}

// Shutdown step 2: closing over a running game resumes it, after the
// selection is committed.
void decide_on_close(LauncherModel* m) {
  if (!m->in_session) {
    m->action = 2;
    return;
  }
  const TarselLauncherCModProvider* provider = m->mod_provider;
  if (provider != nullptr && provider->commit != nullptr &&
      provider->commit(provider->context, launcher_model_effective_rom_path(m)) == 0) {
    const char* error = provider->error != nullptr ? provider->error(provider->context) : nullptr;
    launcher_copy_text(m->status_text, sizeof m->status_text,
                       has_text(error) ? error : tarsel::kModOperationFailed);
  }
  m->action = 1;
}

bool start_imgui(LauncherPlatform* p) {
  if (!IMGUI_CHECKVERSION()) return false;
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  s_pad_nav_armed = false;
  const char* nav = std::getenv("XZQ_NAV_ALWAYS");
  s_nav_always = nav != nullptr && nav[0] == '1';
  if (!ImGui_ImplSDL2_InitForOpenGL(p->window, p->context)) return false;
  s_clipboard_get = io.GetClipboardTextFn;
  io.GetClipboardTextFn = clipboard_text_with_sprites;
  return ImGui_ImplOpenGL3_Init("#version 330");
}

void stop_imgui() {
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
}

}  // namespace

std::string asset(const char* path) {
  std::string rel = path != nullptr ? path : "";
  for (char& c : rel)
    if (c == '\\') c = '/';
  const bool drive = rel.size() >= 3 && std::isalpha(static_cast<unsigned char>(rel[0])) &&
                     rel[1] == ':' && rel[2] == '/';
  if (!rel.empty() && (rel[0] == '/' || drive)) return rel;
  std::string folder = launcher_program_dir();
  for (char& c : folder)
    if (c == '\\') c = '/';
  if (!folder.empty() && !rel.empty() && folder.back() != '/') folder += '/';
  return folder + rel;
}

const char* launcher_backend_name() {
  return "Dear ImGui";
}

int launcher_backend_run(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* theme) {
  if (p == nullptr || m == nullptr) return 0;
  tarsel::LauncherModPreparation prep;
  s_launch_commit = &prep;
  launcher_boot_timing_mark("tui:backend_run:begin");
  const LauncherTheme fallback = launcher_theme_by_name(nullptr);
  const LauncherTheme& t = theme != nullptr ? *theme : fallback;
  g_th = &t;
  if (!start_imgui(p)) {
    std::fprintf(stderr, "[tui] the interface could not start on this window\n");
    stop_imgui();
    s_launch_commit = nullptr;
    m->action = 2;
    return 2;
  }
  launcher_boot_timing_mark("tui:imgui_gl_ready");
  load_artwork(m);
  launcher_boot_timing_mark("tui:textures_loaded");
  const FontPaths fonts{asset("assets/fonts/LatoLatin-Regular.ttf"),
                        asset("assets/fonts/NotoSansJP-Subset.ttf"),
                        asset("assets/fonts/NotoSansSymbols2-Regular.ttf"),
                        asset("assets/fonts/OpenMoji-black-glyf.ttf")};
  launcher_debug_init();
  tarsel_moderation_load(asset("").c_str());
  const char* smoke = SDL_getenv("XZQ_SMOKE_FRAMES");
  const int smoke_frames = smoke != nullptr ? SDL_atoi(smoke) : 0;

  Loop loop{p, m, t, prep, {}};
  int frames = 0;
  float built_scale = 0.0f;
  bool presented = false;
  DrawPace pace;
  while ((m->action == 0 && !p->quit) || job_active(loop)) {
    const bool finished_job = job_active(loop);
    if (collect_job(loop)) break;
    const bool live = smoke_frames > 0 || interface_live(loop);
    const bool changed = route_events(loop, pace.wait_ms(live)) ||
                         (finished_job && !job_active(loop));
    if (!pace.draw_now(live, changed)) continue;
    if (smoke_frames > 0 && frames >= smoke_frames) {
      if (!job_active(loop)) {
        p->quit = 1;
        break;
      }
      prep.close_pending = true;
    } else {
      ++frames;
    }
    run_frame(loop, &built_scale, fonts, &presented);
  }

  launcher_boot_timing_mark("tui:action_requested");
  launcher_input_shutdown();
  launcher_boot_timing_mark("tui:input_closed");
  free_artwork();
  stop_imgui();
  launcher_boot_timing_mark("tui:backend_closed");
  if (p->quit && m->action == 0) decide_on_close(m);
  if (m->action == 1 || m->action == 3) launcher_binds_prepare_psx_launch(m, g_pads, g_pad_count);
  s_launch_commit = nullptr;
  g_th = nullptr;
  return m->action;
}
