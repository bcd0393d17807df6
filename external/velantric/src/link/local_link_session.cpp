// The co-op session's driver: start (saves, consoles, hooks), the frame
// loop (the game's hook, the state slots, one console frame, the picture,
// the sound), the caption and notice overlay and the end (saves handed
// back, window restored, report).
#include "link/local_link_session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "debug/file_replace.h"
#include "gba/gba_bus.h"
#include "gba/gba_ppu.h"
#include "gba/high_resolution_frame.h"
#include "host/host_overlay.h"
#include "host/read_file.h"
#include "link/local_link_slots.h"
#include "runtime/dispatch.h"
#include "runtime/memory_access.h"
#include "runtime/session_timing.h"
#include "runtime/yield.h"
#include "selfheal/overlay_loader.h"
#include "session/frame_dump.h"
#include "session/frame_pacer.h"
#include "session/run_options.h"
#include "session/session_states.h"
#include "session/view_geometry.h"

namespace velantric {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr double kFrameBudgetMs = 16.74;
// The report's text spells out "presents over 20 ms", so a change here needs the same change
// there.
constexpr double kSlowPresentMs = 20.0;
// Bounds the text in late_: frames past the twelfth still raise over_budget_ but are not listed by
// number.
constexpr size_t kLateFramesListed = 12;
constexpr auto kStillInterval = std::chrono::milliseconds(33);
constexpr uint32_t kFadeFrames = 20;
// Caps each drain loop in play_sound: at most 16 blocks of 1024 sample frames, 16384 per console
// for one picture, even if a console has more queued.
constexpr int kAudioBlocks = 16;
constexpr size_t kAudioBlockFrames = 1024;
// Counted in passes of step(), hidden ones included. The notice is opaque until the last 30,
// during which it fades out.
constexpr uint32_t kNoticeFrames = 240;

double ms_since(SteadyClock::time_point start) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// What the caption overlay and the consoles' frame-start hook read: plain
// function hooks, so the co-op session in progress keeps them here.
struct CoopHooks {
  // A copy of the game's text, refreshed by step() each frame, so the overlay never reads through
  // the game's pointer.
  std::string caption;
  uint8_t caption_alpha = 255;
  std::string notice;  // what the last state slot did, at the top for a while
  uint32_t notice_frames = 0;
  void (*game_overlay)(HostOverlay*) = nullptr;
  void (*widescreen_frame)(const ExtendedViewFrameInfo*) = nullptr;
  // Neither this pointer nor the session one owns anything. release_hooks() clears both before the
  // session object is destroyed.
  const LocalLinkHooks* hooks = nullptr;
  GbaMultiplayerSession* session = nullptr;
};

CoopHooks g_coop;

// Consoles are numbered 0 and 1; -1 tells the game that none is bound any more. Does nothing
// without a bindConsole hook or once g_coop has been reset.
void bind_console(int console) {
  if (g_coop.hooks != nullptr && g_coop.hooks->bindConsole != nullptr) {
    g_coop.hooks->bindConsole(console);
  }
}

// Works as a plain cast because coop_config hands out the machine ids 0 and 1 in the same order as
// the console indices.
void forward_bound_machine(uint32_t machine_id) {
  bind_console(static_cast<int>(machine_id));
}

ViewGeometry view_of(const gba::GbaPpu& ppu) {
  return {ppu.width(),  ppu.margin_left, ppu.margin_right,
          ppu.height(), ppu.margin_top,  ppu.margin_bottom};
}

// At each console's frame start, the game's extended-view callback with
// that console's record.
void console_frame_start() {
  if (g_coop.widescreen_frame == nullptr || g_coop.session == nullptr) return;
  // The hook gets no argument, so the console is found by comparing addresses with the picture
  // unit now active. If that belongs to neither console, the callback is not called.
  const gba::GbaPpu* bound = active_ppu();
  for (size_t i = 0; i < g_coop.session->machine_count(); ++i) {
    GbaInstance& m = g_coop.session->machine_at(i);
    if (&m.ppu != bound) continue;
    const ExtendedViewFrameInfo info =
        extended_view_frame_info(m.ppu.frame_counter, view_of(m.ppu), m.bus.io.regs);
    g_coop.widescreen_frame(&info);
  }
}

// Splits at each newline and keeps empty pieces: "a\nb" gives two lines, "a\n" gives "a" and an
// empty line, and an empty text gives one empty line, so the result always has at least one entry.
std::vector<std::string> caption_lines(const std::string& caption) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = caption.find('\n', start);
    lines.push_back(caption.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

// Text lines in a rounded dark box, centred across the drawable: at the
// bottom (the caption) or the top (the notice).
void text_box(HostOverlay* overlay, const std::string& text, uint8_t alpha, bool top) {
  constexpr OverlaySpace kSpace = OverlaySpace::kDrawable;
  const auto width = static_cast<float>(overlay->drawable_width());
  const auto height = static_cast<float>(overlay->drawable_height());
  const std::vector<std::string> lines = caption_lines(text);
  // Text is 4.5% of the drawable's height, 48.6 at 1080, and never smaller than 14, a floor that
  // takes over below about 312 pixels.
  const float size = std::max(0.045f * height, 14.0f);
  const float pitch = 1.25f * size;
  const float pad = 0.6f * size;
  float widest = 0;
  for (const std::string& line : lines) {
    widest = std::max(widest, overlay->text_width(line.c_str(), size, kSpace));
  }
  const float box_w = widest + 2 * pad;
  // Each line's pitch includes a gap of a quarter size, and the one under the last line is taken
  // off again to keep the padding even. One line at size 20 gives 25 + 24 - 5 = 44.
  const float box_h = static_cast<float>(lines.size()) * pitch + 2 * pad - 0.25f * size;
  const float box_x = (width - box_w) / 2;
  const float box_y = top ? size : height - size - box_h;
  // Fixed-point scaling by about 0.745, so the box fades together with its text: alpha 255 gives
  // 190 and 128 gives 95. Even 255 times the factor stays below 2^32, so the product does not
  // overflow.
  const auto box_alpha = static_cast<uint8_t>((uint32_t{alpha} * 12500860u) >> 24);
  overlay->fill_rect(box_x, box_y, box_w, box_h, 0.4f * size, overlay_rgba(0, 0, 0, box_alpha),
                     kSpace);
  for (size_t i = 0; i < lines.size(); ++i) {
    overlay->text(width / 2, box_y + pad + static_cast<float>(i) * pitch, size,
                  overlay_rgba(255, 255, 255, alpha), lines[i].c_str(), OverlayAlign::kCenter,
                  kSpace);
  }
}

void caption_overlay(HostOverlay* overlay) {
  // The window was given this function in place of the game's own overlay, so that one is called
  // from here. It comes first, which puts the caption and notice on top, and it runs even where
  // text is not supported.
  if (g_coop.game_overlay != nullptr) g_coop.game_overlay(overlay);
  if (!overlay->text_supported()) return;
  if (!g_coop.caption.empty() && g_coop.caption_alpha != 0) {
    text_box(overlay, g_coop.caption, g_coop.caption_alpha, false);
  }
  if (!g_coop.notice.empty() && g_coop.notice_frames > 0) {
    // Full strength down to 30 remaining frames, then a linear fade: 15 left gives alpha 127, 1
    // left gives 8.
    const uint32_t left = std::min<uint32_t>(g_coop.notice_frames, 30);
    text_box(overlay, g_coop.notice, static_cast<uint8_t>(left * 255 / 30), true);
  }
}

bool has_save_memory(const gba::GbaSave& save) {
  return save.sram_enabled || save.flash_enabled || save.eeprom_enabled;
}

// Two cartridge consoles with the same ROM on one cable. The ids double as console indices
// elsewhere in the session, so they must stay 0 and 1 in this order.
GbaSessionConfig coop_config(const std::string& rom_sha1) {
  GbaSessionConfig c;
  for (uint32_t id = 0; id < 2; ++id) {
    c.machines.push_back({id, "local-link", rom_sha1, GbaBootSource::cartridge});
  }
  c.links = {{GbaLinkMedium::cable, {0, 1}}};
  c.seats = {0, 1};
  return c;
}

// One picture of the shown consoles: where each console's rows come from.
struct Sources {
  // Borrowed pointers, into the consoles' latched frames or into padded_. They serve only the
  // show() that asked for them, before the consoles run again.
  std::vector<const uint8_t*> frames;
  uint32_t width = 0;  // one console
  uint32_t height = 0;
  int32_t scale = 1;
};

class CoopSession {
 public:
  // Dereferences options.local_link, so the caller must have ruled out null; local_link_session
  // does.
  explicit CoopSession(local_link::Context& c) : c_(c), hooks_(*c.options.local_link) {}
  // Covers the way out when an exception skips end(): the process-wide hooks would otherwise keep
  // pointing at a destroyed session. After a normal end() the call finds nothing left to do.
  ~CoopSession() { release_hooks(); }
  CoopSession(const CoopSession&) = delete;
  CoopSession& operator=(const CoopSession&) = delete;

  void start();
  void run();
  void end();

 private:
  void load_consoles();
  void share_view();
  bool step();
  void state_slots();
  void save_slot(int slot);
  void load_slot(int slot);
  void notify(const std::string& text);
  void run_console_frame();
  void count_shown(double ms);
  void show_still();
  void show();
  void switch_layout(uint32_t shown);
  Sources sources(uint32_t shown);
  void decorate(const Sources& src, uint32_t shown);
  void present(uint32_t width, uint32_t height);
  void dump(uint64_t frame, uint32_t width, uint32_t height);
  void play_sound();
  void hand_back_saves();
  void restore_window();
  void report() const;
  void release_hooks();

  GbaInstance& console(size_t i) { return session_->machine_at(i); }

  local_link::Context& c_;
  const LocalLinkHooks& hooks_;
  std::unique_ptr<GbaMultiplayerSession> session_;
  local_link::PartnerSave partner_;
  LocalLinkFrame frame_;
  // Set by start() and cleared by the first release_hooks(), which makes a second call harmless.
  bool hooks_installed_ = false;

  // How many consoles the last shown picture held: 0 until the first one, then 1 or 2. show()
  // compares against it to notice a change, and show_still() draws only while it is 0.
  uint32_t layout_ = 0;
  uint32_t fade_ = 0;
  uint64_t frames_run_ = 0;
  uint64_t frames_shown_ = 0;
  double run_ms_ = 0;
  uint64_t over_budget_ = 0;
  size_t late_listed_ = 0;
  std::string late_;
  std::optional<SteadyClock::time_point> last_present_;
  uint64_t slow_presents_ = 0;
  double longest_present_ms_ = 0;
  std::optional<SteadyClock::time_point> last_still_;

  std::vector<uint8_t> picture_;
  // Backing store for the black-padded frames that sources() points to; it has to outlive that
  // call.
  std::vector<std::vector<uint8_t>> padded_;
  local_link::PartnerAudio partner_audio_;
  std::optional<local_link::WavRecorder> wav_;
};

void CoopSession::start() {
  // Comes first, well before hand_back_saves() replaces player one's save contents at the end of
  // the session.
  local_link::back_up_save_once(c_.save_path);
  session_ = std::make_unique<GbaMultiplayerSession>(coop_config(c_.rom_sha1));
  session_->allow_slices = true;
  session_->set_local_chunks(local_link::chunk_cycles());
  load_consoles();
  share_view();

  g_coop.hooks = &hooks_;
  // share_view() above may already have installed console_frame_start, which returns early until
  // this pointer is set.
  g_coop.session = session_.get();
  g_coop.game_overlay = c_.options.host_overlay;
  g_coop.caption.clear();
  hooks_installed_ = true;
  c_.window.set_host_overlay(caption_overlay);
  if (hooks_.bindConsole != nullptr) session_->machine_bind_hook = forward_bound_machine;
  // Process-wide, like the frame-start hook; release_hooks() sets it back to 0.
  runtime_set_session_interpreter_fallback(1);

  const gba::GbaPpu& first = console(0).ppu;
  std::fprintf(stderr, "[velantric:runtime] local link session started (%ux%u per console)\n",
               first.width(), first.height());
  // An empty value counts as unset, and without the recorder play_sound() writes no sound file.
  if (const char* wav = std::getenv("VELANTRIC_LINK_AUDIO_WAV"); wav != nullptr && *wav != '\0') {
    wav_.emplace(wav);
  }
  // Raw pointers into the session, valid until a state load replaces the consoles; load_slot()
  // sets them again.
  frame_.machines = {&console(0), &console(1)};
  frame_.save_path = c_.save_path.empty() ? nullptr : c_.save_path.c_str();
}

// Both consoles get the main machine's BIOS, cartridge and kind of save
// memory; player one's save, and player two's own file or a copy.
void CoopSession::load_consoles() {
  const std::vector<uint8_t> player_one = c_.bus.save.contents();
  // A missing hook counts as "does not keep", and the answer goes to read_partner_save along with
  // the size of player one's save.
  const bool keeps = hooks_.partnerKeepsSave != nullptr && hooks_.partnerKeepsSave();
  partner_ = local_link::read_partner_save(c_.save_path, keeps, player_one.size());
  for (size_t i = 0; i < 2; ++i) {
    gba::GbaBus& bus = console(i).bus;
    bus.bios = c_.bus.bios;
    bus.set_rom(c_.bus.rom_data, c_.bus.rom_size);
    // The kind of save memory is set up before its bytes are loaded, so keep these two calls in
    // this order.
    bus.save.configure_like(c_.bus.save);
    const std::vector<uint8_t>& bytes =
        i == 1 && !partner_.bytes.empty() ? partner_.bytes : player_one;
    bus.save.load_contents(bytes.data(), bytes.size());
  }
}

// The game may let both consoles share the main view and its extended-view
// callback; both follow the main picture unit's internal resolution.
void CoopSession::share_view() {
  const gba::GbaPpu& main = c_.ppu;
  // Without the hook, or when it answers false, the consoles keep their own margins and
  // widescreen_frame stays null, so no frame-start hook is installed either.
  if (hooks_.shareView != nullptr && hooks_.shareView()) {
    for (size_t i = 0; i < 2; ++i) {
      console(i).ppu.set_view_margins(main.margin_left, main.margin_right, main.margin_top,
                                      main.margin_bottom);
    }
    g_coop.widescreen_frame = c_.options.widescreen_frame;
    if (g_coop.widescreen_frame != nullptr) {
      runtime_set_session_frame_start_hook(console_frame_start);
    }
  }
  // A main resolution of 1 leaves the consoles as they are, and anything above 4 is capped: 6 on
  // the main machine gives 4 here.
  if (main.internal_resolution() >= 2) {
    for (size_t i = 0; i < 2; ++i) {
      console(i).ppu.set_internal_resolution(std::min(main.internal_resolution(), 4u),
                                             c_.options.hd_affine_policy);
    }
  }
}

void CoopSession::run() {
  while (!c_.quit && step()) {
  }
}

// One co-op frame; false when the session ends.
bool CoopSession::step() {
  const HostInput input = c_.window.pump();
  // Sets the context's quit flag as well, so the caller can tell this from a session the game
  // ended by returning false from its frame hook, which leaves the flag alone.
  if (input.quit) {
    c_.quit = true;
    return false;
  }
  if (input.bug_report && c_.options.bug_report != nullptr) {
    c_.options.bug_report(frame_.save_path);
  }
  // The window's key bits are 0 while held, and the game gets them inverted and cut to ten bits:
  // 0x3FF (nothing held) becomes 0 and 0x3FE becomes 0x001.
  frame_.host_keys = {static_cast<uint16_t>(~input.keys & 0x3FF), c_.window.player_two_buttons()};
  // frame_ lives as long as the session, so what the game's hook answers with is put back to
  // defaults before each call. Otherwise last frame's keys or caption would carry over when the
  // hook sets nothing.
  frame_.seat_keys = {0, 0};
  frame_.hidden = false;
  frame_.caption = nullptr;
  frame_.caption_alpha = 255;
  // Passed through the record rather than straight to state_slots(), so the hook sees the request
  // and can change or drop it first.
  frame_.save_slot = input.save_slot;
  frame_.load_slot = input.load_slot;
  // A false ends the session at once: no slot request is served and no console frame runs after
  // it.
  if (!hooks_.frame(&frame_)) return false;
  g_coop.caption = frame_.caption != nullptr ? frame_.caption : "";
  g_coop.caption_alpha = frame_.caption_alpha;
  // Counted down before state_slots(), so a notice raised there starts with its full 240 frames.
  if (g_coop.notice_frames > 0) --g_coop.notice_frames;
  state_slots();

  // Times only the consoles' run; slot work, composing and the pacer's wait stay out of the
  // figure.
  const auto started = SteadyClock::now();
  run_console_frame();
  if (!frame_.hidden) count_shown(ms_since(started));
  overlay_drain_ready();
  // Raised after the run and before show(), which therefore subtracts one again so that a dumped
  // picture and a listed late frame carry the same number.
  ++frame_.frame;
  if (frame_.hidden) {
    // play_sound() runs only for shown frames, so sound made while hidden is dropped here instead
    // of piling up for the first visible picture.
    session_->discard_audio_output();
    show_still();
  } else {
    show();
  }
  return true;
}

// ---- State slots ---------------------------------------------------------------

void CoopSession::notify(const std::string& text) {
  // There is one notice at a time: a newer one replaces the text and restarts the count.
  g_coop.notice = text;
  g_coop.notice_frames = kNoticeFrames;
}

// The frame's slot requests, between two runs of the session: only once
// both consoles are shown, when the game's state is the same on both.
void CoopSession::state_slots() {
  const int save = frame_.save_slot;
  const int load = frame_.load_slot;
  // Cleared ahead of the early returns, so the record leaves here without a request on every path.
  frame_.save_slot = frame_.load_slot = 0;
  if (save == 0 && load == 0) return;
  // 2 is also the value at which show() puts both consoles in the picture.
  if (frame_.state != 2) {
    std::fprintf(stderr,
                 "[velantric:runtime] co-op state slot %d: not yet; slots save and load once both "
                 "consoles are linked and shown\n",
                 save != 0 ? save : load);
    notify("State slots work once both consoles are linked");
    return;
  }
  // With both requests in one frame the save comes first, so a load of the same slot reads the
  // file just written. The load runs even if the save failed, and slots outside 1 to 9 are ignored
  // without a notice.
  if (save >= 1 && save <= 9) save_slot(save);
  if (load >= 1 && load <= 9) load_slot(load);
}

void CoopSession::save_slot(int slot) {
  const std::string path = local_link::coop_slot_path(c_.rom_path, c_.state_dir, slot);
  std::string error;
  std::vector<uint8_t> blob;
  // An exception while saving becomes an error text, so the failure ends in a notice and the
  // session plays on.
  try {
    blob = session_->save_state();
  } catch (const std::exception& e) {
    error = e.what();
  }
  // The file is written only when a blob was made, and the writer reports into the same string, so
  // the one check below covers both kinds of failure.
  if (error.empty()) {
    const std::vector<uint8_t> file = local_link::coop_slot_file(blob, c_.rom_sha1);
    debug::write_file_replacing(
        path, std::string_view(reinterpret_cast<const char*>(file.data()), file.size()), &error);
  }
  if (!error.empty()) {
    std::fprintf(stderr, "[velantric:runtime] co-op state save (slot %d) failed: %s\n", slot,
                 error.c_str());
    notify("Co-op slot " + std::to_string(slot) + " not saved: " + error);
    return;
  }
  std::printf("coop_state_saved slot=%d path=\"%s\" hash=%08x frame=%llu\n", slot, path.c_str(),
              GbaMultiplayerSession::state_digest(blob),
              static_cast<unsigned long long>(frame_.frame));
  std::fflush(stdout);
  notify("Co-op slot " + std::to_string(slot) + " saved (both consoles)");
}

void CoopSession::load_slot(int slot) {
  const std::string path = local_link::coop_slot_path(c_.rom_path, c_.state_dir, slot);
  std::vector<uint8_t> bytes;
  std::string problem;
  std::vector<uint8_t> blob;
  bool ok = false;
  std::string unread;
  bytes = read_file(path, &unread);
  if (!unread.empty()) {
    // Looked up only to make the message clearer: the player may have saved this slot outside
    // co-op. The error_code form of exists keeps a failed lookup from throwing.
    const std::string single = slot_state_path(c_.rom_path, c_.state_dir, slot);
    std::error_code ec;
    problem = "there is no co-op state " + path +
              (std::filesystem::exists(single, ec)
                   ? " (slot " + std::to_string(slot) + " holds only a single-console state, " +
                         single + ", which co-op does not load)"
                   : "");
  } else if (local_link::read_coop_slot_file(bytes, c_.rom_sha1, path, &blob, &problem)) {
    std::string error;
    ok = session_->load_state(blob, &error);
    if (!ok) problem = path + " does not fit this co-op session: " + error;
  }
  if (!ok) {
    std::fprintf(stderr,
                 "[velantric:runtime] co-op state load (slot %d) failed, nothing changed: %s\n",
                 slot, problem.c_str());
    notify("Co-op slot " + std::to_string(slot) + " not loaded: " + problem);
    return;
  }
  // The consoles are new objects now: the game's view of them, the shared
  // view and the resolution again, and a fresh start for what the runtime
  // learnt of the old ones.
  frame_.machines = {&console(0), &console(1)};
  share_view();
  // Sound queued before the load belongs to the abandoned moment and must not play over the
  // restored one.
  session_->discard_audio_output();
  ++g_runtime_state_epoch;
  std::printf("coop_state_loaded slot=%d path=\"%s\" hash=%08x frame=%llu\n", slot, path.c_str(),
              session_->state_hash(), static_cast<unsigned long long>(frame_.frame));
  std::fflush(stdout);
  notify("Co-op slot " + std::to_string(slot) + " loaded (both consoles)");
}

void CoopSession::run_console_frame() {
  session_->run_frame(frame_.seat_keys);
  ++frames_run_;
  // The run leaves the game bound to whichever console ran last, so it is released here, before
  // any code outside the consoles runs.
  bind_console(-1);
}

void CoopSession::count_shown(double ms) {
  ++frames_shown_;
  run_ms_ += ms;
  // A run of exactly 16.74 ms still counts as within budget.
  if (ms <= kFrameBudgetMs) return;
  ++over_budget_;
  if (late_listed_ == kLateFramesListed) return;
  ++late_listed_;
  // Large enough for the longest entry: a space, 20 digits, a colon, 20 characters and the
  // terminator make 43.
  char entry[48];
  // The cast cuts off the fraction, so a 17.9 ms run is listed as 17.
  std::snprintf(entry, sizeof entry, " %llu:%lld", static_cast<unsigned long long>(frame_.frame),
                static_cast<long long>(ms));
  late_ += entry;
}

// A hidden frame with a caption before any layout was shown: the main
// machine's last picture, dimmed, under the caption, at most every 33 ms.
void CoopSession::show_still() {
  // Once a layout has been shown, a hidden frame presents nothing new.
  if (g_coop.caption.empty() || !c_.window.is_open() || layout_ != 0) return;
  const auto now = SteadyClock::now();
  if (last_still_ && now - *last_still_ < kStillInterval) return;
  last_still_ = now;
  const size_t bytes = size_t{c_.ppu.width()} * c_.ppu.height() * 3;
  // Starts out black, so a latched picture shorter than the frame leaves the rest dark, and the
  // min below cuts off a longer one.
  picture_.assign(bytes, 0);
  const std::vector<uint8_t>& latched = c_.ppu.latched_picture();
  std::copy_n(latched.begin(), std::min(bytes, latched.size()), picture_.begin());
  for (uint8_t& b : picture_) b = static_cast<uint8_t>(b / 3);
  // Goes straight to the window, past present(): stills are not paced and do not enter the present
  // statistics.
  c_.window.present(picture_.data(), c_.ppu.width(), c_.ppu.height());
}

void CoopSession::show() {
  const uint32_t shown = frame_.state == 2 ? 2 : 1;
  if (shown != layout_) switch_layout(shown);
  const Sources src = sources(shown);
  picture_ = local_link::compose_side_by_side(src.frames, src.width, src.height);
  // Decorated before the fade, so the game's additions come up together with the picture.
  decorate(src, shown);
  // The current value is used and then lowered: after a layout change the steps run 20, 19, down
  // to 1, and then the picture is left untouched.
  if (fade_ > 0) local_link::fade(picture_, fade_--);
  present(src.width * shown, src.height);
  dump(frame_.frame - 1, src.width * shown, src.height);
  play_sound();
}

void CoopSession::switch_layout(uint32_t shown) {
  const gba::GbaPpu& first = console(0).ppu;
  // The surface is sized in native pixels even when the picture is high resolution: two 240x160
  // consoles give 480x160.
  c_.window.set_surface_size(static_cast<int>(first.width() * shown),
                             static_cast<int>(first.height()));
  // The main machine's margins do not describe a composed picture; restore_window() sets them
  // again at the end.
  c_.window.set_view_margins(0, 0, 0, 0);
  c_.window.fit_window_to_surface();
  fade_ = kFadeFrames;
  layout_ = shown;
}

// The consoles' high-resolution frames when every shown console has one of
// the same size, else their latched frames at native size.
Sources CoopSession::sources(uint32_t shown) {
  Sources hd;
  for (uint32_t i = 0; i < shown; ++i) {
    const gba::GbaHighResolutionFrame* f = console(i).ppu.high_resolution_frame.get();
    // Any break leaves hd with fewer frames than shown, and the whole picture then falls back to
    // native size; the two kinds are never mixed.
    if (f == nullptr || f->latched_frame() == nullptr || !f->latched_valid()) break;
    const uint32_t w = f->scale() * f->width();
    const uint32_t h = f->scale() * f->height();
    if (i > 0 && (w != hd.width || h != hd.height)) break;
    hd.frames.push_back(f->latched_frame());
    hd.width = w;
    hd.height = h;
    // Picture pixels per native pixel: a frame 960 wide from a console 240 wide gives 4.
    hd.scale = static_cast<int32_t>(w / console(i).ppu.width());
  }
  if (hd.frames.size() == shown) return hd;

  Sources native;
  native.width = console(0).ppu.width();
  native.height = console(0).ppu.height();
  const size_t bytes = size_t{native.width} * native.height * 3;
  padded_.resize(shown);
  for (uint32_t i = 0; i < shown; ++i) {
    const std::vector<uint8_t>& latched = console(i).ppu.latched_picture();
    if (latched.size() >= bytes) {
      native.frames.push_back(latched.data());
      continue;
    }
    // A console without a whole frame of this size yet shows black there.
    padded_[i].assign(bytes, 0);
    // Cannot run past the buffer, because only pictures shorter than bytes get here.
    std::copy(latched.begin(), latched.end(), padded_[i].begin());
    native.frames.push_back(padded_[i].data());
  }
  return native;
}

void CoopSession::decorate(const Sources& src, uint32_t shown) {
  const RunOptions& o = c_.options;
  if (o.present_decorate == nullptr ||
      (o.present_decorate_active != nullptr && !o.present_decorate_active())) {
    return;
  }
  for (uint32_t i = 0; i < shown; ++i) {
    GbaInstance& m = console(i);
    // Bound around the callback so the game reads this console's memory while it draws, and
    // released again before the next one.
    bind_console(static_cast<int>(i));
    PresentFrame f;
    f.bus = &m.bus;
    f.console = static_cast<int32_t>(i);
    // Points at this console's first column, while the stride spans the whole picture in pixels:
    // with two consoles 240 wide, console 1 starts 720 bytes in and each row is 480 pixels on.
    f.pixels = picture_.data() + size_t{i} * src.width * 3;
    f.stride = src.width * shown;
    f.width = src.width;
    f.height = src.height;
    f.scale = src.scale;
    f.margin_left = static_cast<int32_t>(m.ppu.margin_left);
    f.margin_top = static_cast<int32_t>(m.ppu.margin_top);
    o.present_decorate(&f);
    bind_console(-1);
  }
}

void CoopSession::present(uint32_t width, uint32_t height) {
  if (c_.pacer != nullptr) c_.pacer->wait_for_next_frame();
  c_.window.present(picture_.data(), width, height);
  const auto now = SteadyClock::now();
  // The first picture has no interval to measure. Later ones count from the previous shown
  // picture, so the pacer's wait and any hidden stretch between them are included.
  if (last_present_) {
    const double ms = std::chrono::duration<double, std::milli>(now - *last_present_).count();
    if (ms > kSlowPresentMs) ++slow_presents_;
    longest_present_ms_ = std::max(longest_present_ms_, ms);
  }
  last_present_ = now;
}

void CoopSession::dump(uint64_t frame, uint32_t width, uint32_t height) {
  FrameDumpSettings& d = c_.dumps;
  if (d.folder.empty() || d.written >= d.count) return;
  char name[32];
  // Six digits at least, so frame 7 becomes /link_000007.png; the longest 64-bit number makes 31
  // bytes with the terminator and still fits.
  std::snprintf(name, sizeof name, "/link_%06llu.png", static_cast<unsigned long long>(frame));
  write_png(d.folder + name, picture_.data(), width, height);
  ++d.written;
}

// Console 1's sound into the partner queue (or dropped), then console 0's
// blocks with the partner mixed in, to the window and the sound file.
void CoopSession::play_sound() {
  // Left and right samples interleaved, hence twice the frame count; the drain calls return n in
  // sample frames, so spans over the block use n * 2.
  int16_t block[kAudioBlockFrames * 2];
  gba::GbaAudio& partner = console(1).bus.audio;
  // The partner has to be drained before console 0, so that its sound for this picture is already
  // queued when mix_into runs.
  if (frame_.mix_partner_audio) {
    for (int i = 0; i < kAudioBlocks; ++i) {
      uint32_t rate = 0;
      const size_t n = partner.drain_sample_block_stereo(block, kAudioBlockFrames, rate);
      if (n == 0) break;
      partner_audio_.push(std::span<const int16_t>(block, n * 2), rate);
    }
  } else {
    partner.discard_output();
  }
  gba::GbaAudio& own = console(0).bus.audio;
  for (int i = 0; i < kAudioBlocks; ++i) {
    uint32_t rate = 0;
    const size_t n = own.drain_sample_block_stereo(block, kAudioBlockFrames, rate);
    if (n == 0) break;
    const std::span<int16_t> samples(block, n * 2);
    // Mixes in place: samples is a view of block, so the window and the sound file both get the
    // combined sound.
    partner_audio_.mix_into(samples, rate);
    c_.window.push_audio_block_stereo(block, n, rate);
    if (wav_) wav_->write(samples, rate);
  }
}

// The order matters: the hooks go before the session they point into, while the saves and the
// report still read from it, so it is destroyed last. The game's finished hook runs once the saves
// are back in place.
void CoopSession::end() {
  if (wav_) wav_->close();
  release_hooks();
  hand_back_saves();
  restore_window();
  report();
  if (hooks_.finished != nullptr) hooks_.finished();
  session_.reset();
}

// The process-wide hooks of the session are taken back however it ends.
void CoopSession::release_hooks() {
  if (!hooks_installed_) return;
  hooks_installed_ = false;
  runtime_set_session_interpreter_fallback(0);
  runtime_set_session_frame_start_hook(nullptr);
  g_coop.caption.clear();
  c_.window.set_host_overlay(c_.options.host_overlay);
  // Must come before g_coop is reset, because bind_console finds the game's hook through it.
  bind_console(-1);
  g_coop = CoopHooks{};
}

// Player one's progress goes to the main machine, player two's to its file.
void CoopSession::hand_back_saves() {
  const std::vector<uint8_t> player_one = console(0).bus.save.contents();
  const size_t room = c_.bus.save.contents().size();
  // Limited to the size of the main machine's save, so a larger console save is cut rather than
  // written past it.
  c_.bus.save.store_contents(player_one.data(), std::min(player_one.size(), room));
  // An empty path means player two has no file of its own, and its progress is then not written
  // anywhere.
  if (!partner_.path.empty()) {
    local_link::write_partner_save(partner_.path, console(1).bus.save.contents());
  }
}

void CoopSession::restore_window() {
  if (!c_.window.is_open()) return;
  const gba::GbaPpu& main = c_.ppu;
  c_.window.set_surface_size(static_cast<int>(main.width()), static_cast<int>(main.height()));
  c_.window.set_view_margins(main.margin_left, main.margin_right, main.margin_top,
                             main.margin_bottom);
  c_.window.fit_window_to_surface();
}

void CoopSession::report() const {
  // Averages the consoles' run time over shown frames only, and gives 0 when none was shown.
  const double mean = frames_shown_ == 0 ? 0.0 : run_ms_ / static_cast<double>(frames_shown_);
  std::fprintf(stderr,
               "[velantric:runtime] local link session ended after %llu frames (shown %llu, mean "
               "%.2f ms, over budget %llu; presents over 20 ms %llu, longest %.1f ms)\n",
               static_cast<unsigned long long>(frames_run_),
               static_cast<unsigned long long>(frames_shown_), mean,
               static_cast<unsigned long long>(over_budget_),
               static_cast<unsigned long long>(slow_presents_), longest_present_ms_);
  if (!late_.empty()) {
    std::fprintf(stderr, "[velantric:runtime] local link late frames (frame:ms):%s\n",
                 late_.c_str());
  }  std::fprintf(stderr, "[velantric:runtime] local link cable: %llu transfers\n",
               static_cast<unsigned long long>(session_->cable().loose_statistics().started));
}

}  // namespace

// Runs a whole co-op session and returns when it is over. It returns at once, changing nothing,
// without a hook table, a frame hook or any save memory on the main machine. The saves are handed
// back only by end(); the destructor takes back just the hooks.
void local_link_session(local_link::Context& context) {
  const LocalLinkHooks* hooks = context.options.local_link;
  if (hooks == nullptr || hooks->frame == nullptr || !has_save_memory(context.bus.save)) return;
  CoopSession coop(context);
  coop.start();
  coop.run();
  coop.end();
}

void install_local_link_session() {
  local_link::set_driver(local_link_session);
}

}  // namespace velantric
