// The diagnostic replay's disk writer. The recorder on the emulation thread
// hands it complete records through one bounded single-producer,
// single-consumer ring of 32 MiB; a record that does not fit is refused at
// once and never waited for, so recording never waits for the disk. The
// writer's own thread owns every file handle: it opens and closes segment
// files and their ".state" checkpoint files, writes text lines, hashes and
// writes checkpoints, hashes frame fingerprints, writes the small files kept
// beside a segment and deletes evicted files. The first failure latches a
// status the recorder polls once per frame; the writer itself never prints.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velantric::debug {

class ReplayWriter {
 public:
  static constexpr std::uint64_t kRingSize = std::uint64_t{1} << 25;
  static constexpr std::uint64_t kHeaderSize = 136;
  static constexpr std::uint32_t kMaxParts = 12;

  // In the list of copied files `source` is the path of an existing file; in
  // the list of written texts it is the text itself. `destination` is the
  // file to create.
  struct Sidecar {
    std::string source;
    std::string destination;
  };

  // One fingerprint part of a frame record. A reuse part carries no bytes:
  // the writer repeats the hash it last computed for the same slot.
  struct Part {
    const void* data = nullptr;
    std::uint64_t size = 0;
    bool reuse = false;
  };

  // Starts the writer thread; null when the platform refuses the thread.
  static std::unique_ptr<ReplayWriter> create();
  ~ReplayWriter();
  ReplayWriter(const ReplayWriter&) = delete;
  ReplayWriter& operator=(const ReplayWriter&) = delete;

  // Queueing calls, all made on one producer thread; none waits for the
  // disk. Each returns false when the record was refused.
  bool begin(const std::string& path, const std::string& header, const std::vector<Sidecar>& copies,
             const std::vector<Sidecar>& texts);
  bool snapshot(const void* data, std::uint64_t size, char tag);
  bool line(std::string_view text);
  bool frame(std::uint64_t frame_number, const Part* parts, std::uint32_t count);
  bool remove(const std::string& path);
  bool end();

  // 0 ok, 1 the last record did not fit, 2 invalid or oversized write,
  // 3 file write failed.
  int status() const;
  // The text for status(), or null when all is well.
  const char* error() const;
  // Free ring bytes for the next record (header included).
  std::uint64_t free_bytes() const;
  // Stops the thread after it has written everything queued; the failure
  // text for status 2 or 3, otherwise null. Later calls only return the text.
  const char* shutdown();

  struct Impl;

 private:
  explicit ReplayWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velantric::debug
