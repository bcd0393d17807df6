/*
 * Handles player two's save file, the joined picture, the sound mix and the recording for a
 * two-console session. The path from read_partner_save is the one to give write_partner_save at
 * the end; it comes back empty when the file was refused, so a save that could not be used is not
 * overwritten. The picture and fade functions keep nothing between calls, while PartnerAudio and
 * WavRecorder each hold to one sample rate. The installed driver and the backup flag are shared by
 * the whole process, and nothing here takes a lock.
 */
#include "session/local_link.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>

#include "debug/file_replace.h"
#include "host/host_window.h"
#include "host/read_file.h"

namespace velantric::local_link {

namespace fs = std::filesystem;

namespace {

Driver g_driver = nullptr;

}  // namespace

void set_driver(Driver driver) {
  g_driver = driver;
}

Driver driver() {
  return g_driver;
}

// The link holds only a reference, so the window must outlive it.
bool HostWindowLink::is_open() const {
  return window_.is_open();
}
HostInput HostWindowLink::pump() {
  return window_.pump();
}
uint16_t HostWindowLink::player_two_buttons() const {
  return window_.player_two_buttons();
}
void HostWindowLink::set_host_overlay(void (*overlay)(HostOverlay*)) {
  window_.set_host_overlay(overlay);
}
bool HostWindowLink::set_surface_size(int width, int height) {
  return window_.set_surface_size(width, height);
}
void HostWindowLink::set_view_margins(unsigned left, unsigned right, unsigned top,
                                      unsigned bottom) {
  window_.set_view_margins(left, right, top, bottom);
}
void HostWindowLink::fit_window_to_surface() {
  window_.fit_window_to_surface();
}
void HostWindowLink::present(const uint8_t* rgb, unsigned width, unsigned height) {
  window_.present(rgb, width, height);
}
void HostWindowLink::push_audio_block_stereo(const int16_t* frames, uint64_t count, uint32_t rate) {
  window_.push_audio_block_stereo(frames, count, rate);
}

uint32_t chunk_cycles() {
  const char* v = std::getenv("VELANTRIC_LOCAL_LINK_CHUNK");
  if (v == nullptr || *v == '\0') return 1232;
  char* end = nullptr;
  const unsigned long n = std::strtoul(v, &end, 10);
  // Text without digits leaves `end` at the start and trailing text leaves it at the first odd
  // character, so "abc" and "12x" both give 1232, while "0" passes through as a real choice.
  if (*end != '\0' || n > std::numeric_limits<uint32_t>::max()) return 1232;
  return static_cast<uint32_t>(n);
}

std::string partner_save_path(const std::string& save_path) {
  const fs::path p(save_path);
  // Appending to the stem, not replacing an extension, keeps earlier dots: "a.b.sav" becomes
  // "a.b.player2.sav", and a name with no extension just gains ".player2".
  fs::path partner = p.parent_path() / p.stem();
  partner += ".player2";
  partner += p.extension();
  return partner.string();
}

bool back_up_save_once(const std::string& save_path) {
  static bool backed_up = false;
  if (backed_up || save_path.empty()) return false;
  // Set before the copy, so a missing file or a failed copy also uses up the one attempt; a later
  // try could copy a save that co-op has already changed. An empty path returns earlier and leaves
  // the attempt open.
  backed_up = true;
  std::error_code ec;
  if (fs::is_regular_file(save_path, ec)) {
    fs::copy_file(save_path, save_path + ".before-link", fs::copy_options::overwrite_existing, ec);
  }
  return true;
}

namespace {

// Only reports; the caller must clear `path` itself to stop the write at the end.
void not_used(const std::string& path, const std::string& reason) {
  std::fprintf(stderr,
               "[velantric:runtime] player 2 save %s not used (%s); player 2 plays this session "
               "on a copy of player 1's\n",
               path.c_str(), reason.c_str());
}

}  // namespace

PartnerSave read_partner_save(const std::string& save_path, bool partner_keeps_save,
                              size_t player_one_bytes) {
  PartnerSave out;
  if (!partner_keeps_save || save_path.empty()) return out;
  out.path = partner_save_path(save_path);
  std::error_code ec;
  // The path stays set with no bytes, so player two starts from the copy and still gets a file of
  // their own.
  if (!fs::exists(out.path, ec)) return out;  // created at the end
  const uintmax_t size = fs::file_size(out.path, ec);
  if (ec) {
    not_used(out.path, ec.message());
    out.path.clear();
    return out;
  }
  if (size > player_one_bytes) {
    not_used(out.path, "too large");
    out.path.clear();
    return out;
  }
  // Read without blocking: a FIFO or device put there since is refused.
  std::string error;
  out.bytes = read_file(out.path, &error);
  // The file can change between file_size and the read, so a length that no longer matches is
  // refused rather than played as a whole save.
  if (!error.empty() || out.bytes.size() != size) {
    not_used(out.path, error.empty() ? "read error" : error);
    out.path.clear();
    out.bytes.clear();
  }
  return out;
}

bool write_partner_save(const std::string& path, std::span<const uint8_t> bytes) {
  // Through a unique temporary beside it: a user's "<save>.tmp" is never
  // written or moved.
  std::string error;
  // The error text alone decides the outcome below, so a failure that gave no reason must be given
  // one here or it would be reported as written.
  if (!velantric::debug::write_file_replacing(
          path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
          &error) &&
      error.empty()) {
    error = "cannot replace " + path;
  }
  if (error.empty()) {
    std::fprintf(stderr, "[velantric:runtime] player 2 save written to %s\n", path.c_str());
    return true;
  }
  std::fprintf(stderr, "[velantric:runtime] player 2 save not written: %s\n", error.c_str());
  return false;
}

std::vector<uint8_t> compose_side_by_side(std::span<const uint8_t* const> frames, uint32_t width,
                                          uint32_t height) {
  // Widened before the multiplication so that offsets are worked out in size_t. At width 240 a row
  // is 720 bytes; with two frames, row 1 of console 1 starts at 1440 + 720 = 2160 in the output.
  const size_t row = size_t{width} * 3;
  std::vector<uint8_t> out(row * frames.size() * height);
  uint8_t* dst = out.data();
  for (uint32_t y = 0; y < height; ++y) {
    for (const uint8_t* frame : frames) {
      std::copy_n(frame + y * row, row, dst);
      dst += row;
    }
  }
  return out;
}

uint8_t faded(uint8_t byte, uint32_t k) {
  // 3277 / 65536 is just above 1/20, which replaces the division without losing a step: at k = 1,
  // 255 * 20 * 3277 >> 16 is still 255, where 3276 would give 254. At k = 20 the same byte gives
  // 12. Keep k in 1 to 20; k = 0 would push bright bytes past 255 and wrap them.
  return static_cast<uint8_t>((uint32_t{byte} * (21 - k) * 3277) >> 16);
}

void fade(std::span<uint8_t> rgb, uint32_t k) {
  for (uint8_t& b : rgb) b = faded(b, k);
}

void PartnerAudio::push(std::span<const int16_t> samples, uint32_t rate) {
  if (rate != rate_) {
    // Samples queued at the old rate would play at the wrong speed in a block of the new one, so
    // they are dropped.
    samples_.clear();
    rate_ = rate;
  }
  // The trim drops the oldest samples first. The limit of 8,192 is even, so left and right stay in
  // step as long as callers push whole stereo frames.
  samples_.insert(samples_.end(), samples.begin(), samples.end());
  while (samples_.size() > kMaxSamples) samples_.pop_front();
}

void PartnerAudio::mix_into(std::span<int16_t> block, uint32_t rate) {
  // On a rate mismatch both the block and the queue stay as they are.
  if (rate != rate_) return;
  const size_t n = std::min(block.size(), samples_.size());
  for (size_t i = 0; i < n; ++i) {
    // Added in 32 bits, then clamped: 30000 + 10000 gives 32767 instead of wrapping negative. Past
    // the end of the queue the block keeps its own sound.
    const int32_t sum = int32_t{block[i]} + samples_.front();
    samples_.pop_front();
    block[i] = static_cast<int16_t>(std::clamp(sum, -32768, 32767));
  }
}

namespace {

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, static_cast<uint16_t>(v));
  put16(p + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace

std::array<uint8_t, 44> wav_header(uint32_t rate, uint64_t frames) {
  std::array<uint8_t, 44> h{};
  const uint32_t data = static_cast<uint32_t>(frames * 4);
  std::copy_n("RIFF", 4, h.begin());
  // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36 plus the samples: 1,000
  // frames give 4,000 data bytes and 4,036 here.
  put32(&h[4], 36 + data);
  std::copy_n("WAVEfmt ", 8, h.begin() + 8);
  put32(&h[16], 16);
  put16(&h[20], 1);
  put16(&h[22], 2);
  put32(&h[24], rate);
  put32(&h[28], rate * 4);
  put16(&h[32], 4);
  put16(&h[34], 16);
  std::copy_n("data", 4, h.begin() + 36);
  put32(&h[40], data);
  return h;
}

WavRecorder::WavRecorder(const std::string& path) {
  // An empty path or a failed open leaves `file_` null, which turns write and close into no-ops.
  if (!path.empty()) file_ = std::fopen(path.c_str(), "wb");
}

WavRecorder::~WavRecorder() {
  close();
}

void WavRecorder::write(std::span<const int16_t> stereo, uint32_t rate) {
  if (file_ == nullptr) return;
  if (rate_ == 0) {
    rate_ = rate;
    // A header for zero frames holds the first 44 bytes, so the samples start at their final
    // offset and close can overwrite it in place.
    const auto header = wav_header(rate_, 0);
    std::fwrite(header.data(), 1, header.size(), file_);
  }
  if (rate != rate_) return;
  for (int16_t s : stereo) {
    // Split into bytes by hand so the file is little-endian whatever the host's byte order.
    uint8_t le[2];
    put16(le, static_cast<uint16_t>(s));
    std::fwrite(le, 1, 2, file_);
  }
  frames_ += stereo.size() / 2;
}

void WavRecorder::close() {
  if (file_ == nullptr) return;
  // With no block written the rate is unknown, so the file is left empty. Clearing `file_` below
  // lets the destructor follow an explicit close.
  if (rate_ != 0) {
    const auto header = wav_header(rate_, frames_);
    std::fseek(file_, 0, SEEK_SET);
    std::fwrite(header.data(), 1, header.size(), file_);
  }
  std::fclose(file_);
  file_ = nullptr;
}

}  // namespace velantric::local_link
