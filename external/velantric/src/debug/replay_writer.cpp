/*
 * Moves records from a producer thread to disk through a byte ring. The queueing calls build a
 * RecordHeader and spans, and Impl::push copies both into the ring and publishes the new write
 * position. Impl::run, on its own thread, decodes each header, lets DiskSide act on the payload
 * and only then advances read_index, which gives the space back. Both indices are offsets below
 * kRingSize, and equal ones mean an empty ring. The queueing calls, status() and free_bytes() use
 * plain producer fields, so they belong on one thread; shutdown or destruction comes last and
 * joins the writer.
 */
#include "debug/replay_writer.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "debug/file_replace.h"
#include "debug/replay_hash.h"

namespace velantric::debug {

namespace {

using Clock = std::chrono::steady_clock;
// kRingSize is a power of two, so masking wraps an offset: 33554432 becomes 0 and 33554500 becomes
// 68.
constexpr std::uint64_t kMask = ReplayWriter::kRingSize - 1;
constexpr std::size_t kStreamBuffer = 64 * 1024;
constexpr auto kFlushInterval = std::chrono::milliseconds(100);
// How long the writer sleeps with nothing to write before it looks again.
constexpr auto kIdleWait = std::chrono::seconds(1);

enum Kind : std::uint32_t { kBegin = 1, kSnapshot = 2, kLine = 3, kFrame = 4, kRemove = 5, kEnd = 6 };

// The fixed ring record header, laid out little-endian in 136 bytes.
struct RecordHeader {
  std::uint32_t kind = 0;
  std::uint32_t part_count = 0;
  std::uint64_t payload_size = 0;
  std::uint64_t frame_number = 0;
  std::uint32_t tag = 0;
  std::uint64_t part_sizes[ReplayWriter::kMaxParts] = {};
  // Bit j set means that part j has no bytes in the payload; its part_sizes entry then stays 0.
  std::uint32_t reuse_mask = 0;
};

// Writes the low `width` bytes, least significant first: 0x1234 with width 4 becomes 34 12 00 00.
void put_le(std::uint8_t* out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint64_t get_le(const std::uint8_t* in, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

// Clearing first leaves zeros in the gaps at bytes 28 to 31 and 132 to 135. The sizes start at 32
// and take 12 times 8 bytes, which puts reuse_mask at 128. decode must use the same offsets.
void encode(const RecordHeader& h, std::uint8_t* out) {
  std::memset(out, 0, ReplayWriter::kHeaderSize);
  put_le(out + 0, h.kind, 4);
  put_le(out + 4, h.part_count, 4);
  put_le(out + 8, h.payload_size, 8);
  put_le(out + 16, h.frame_number, 8);
  put_le(out + 24, h.tag, 4);
  for (std::uint32_t j = 0; j < ReplayWriter::kMaxParts; ++j) put_le(out + 32 + 8 * j, h.part_sizes[j], 8);
  put_le(out + 128, h.reuse_mask, 4);
}

RecordHeader decode(const std::uint8_t* in) {
  RecordHeader h;
  h.kind = static_cast<std::uint32_t>(get_le(in + 0, 4));
  h.part_count = static_cast<std::uint32_t>(get_le(in + 4, 4));
  h.payload_size = get_le(in + 8, 8);
  h.frame_number = get_le(in + 16, 8);
  h.tag = static_cast<std::uint32_t>(get_le(in + 24, 4));
  for (std::uint32_t j = 0; j < ReplayWriter::kMaxParts; ++j) h.part_sizes[j] = get_le(in + 32 + 8 * j, 8);
  h.reuse_mask = static_cast<std::uint32_t>(get_le(in + 128, 4));
  return h;
}

struct Span {
  const void* data;
  std::uint64_t size;
};

// The 4-byte length goes in front, so "abc" becomes 03 00 00 00 61 62 63 and the text may hold
// zero bytes.
void append_string(std::string& payload, const std::string& text) {
  std::uint8_t length[4];
  put_le(length, text.size(), 4);
  payload.append(reinterpret_cast<const char*>(length), 4);
  payload.append(text);
}

// Reads the length-prefixed fields of a begin payload; every length must fit.
struct PayloadReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  // Goes false at the first field that does not fit and is not set back, so a caller can read
  // several fields and test once.
  bool ok = true;

  std::uint32_t u32() {
    // `at` never passes `size`, so this subtraction cannot wrap.
    if (size - at < 4) {
      ok = false;
      return 0;
    }
    const auto value = static_cast<std::uint32_t>(get_le(data + at, 4));
    at += 4;
    return value;
  }
  std::string text() {
    const std::uint32_t length = u32();
    if (!ok || size - at < length) {
      ok = false;
      return {};
    }
    std::string value(reinterpret_cast<const char*>(data + at), length);
    at += length;
    return value;
  }
};

bool close_file(FILE*& file) {
  // The pointer is cleared before closing, so a second call does nothing and reports success.
  // fclose also writes out what is still buffered, which is why its result counts as a write
  // result.
  FILE* closing = std::exchange(file, nullptr);
  return closing == nullptr || std::fclose(closing) == 0;
}

// Copies `source` to `destination`; a source that does not exist is not an
// error and produces no file.
bool copy_optional(const std::string& source, const std::string& destination) {
  FILE* in = std::fopen(source.c_str(), "rb");
  if (in == nullptr) return errno == ENOENT;
  FILE* out = create_new_file(destination);
  if (out == nullptr) {
    std::fclose(in);
    return false;
  }
  char block[8192];
  bool complete = false;
  for (;;) {
    const std::size_t got = std::fread(block, 1, sizeof block, in);
    if (got == 0) {
      complete = true;
      break;
    }
    if (std::fwrite(block, 1, got, out) != got) break;
  }
  // The loop also ends with got == 0 on a read error, so only ferror tells that from the end of
  // the file. It must be asked before fclose ends the stream.
  const bool read_ok = !std::ferror(in);
  const bool in_closed = std::fclose(in) == 0;
  const bool out_closed = std::fclose(out) == 0;
  return complete && read_ok && in_closed && out_closed;
}

bool write_text_file(const std::string& path, const std::string& text) {
  FILE* out = create_new_file(path);
  if (out == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // fclose stands first so that the file is closed even when the write fell short.
  return std::fclose(out) == 0 && written;
}

std::uint64_t read_delay_us() {
  const char* value = std::getenv("VELANTRIC_DIAGNOSTICS_TEST_WRITER_DELAY_US");
  if (value == nullptr) return 0;
  return std::strtoull(value, nullptr, 10);
}

}  // namespace

struct ReplayWriter::Impl {
  std::vector<std::uint8_t> ring = std::vector<std::uint8_t>(kRingSize, 0);
  std::atomic<std::uint64_t> read_index{0};
  std::atomic<std::uint64_t> published_index{0};
  std::atomic<int> status_code{0};
  // Unlike status_code this does not stick: the next record that fits clears it. Only push and
  // status() touch it, both on the producer thread.
  bool queue_full = false;
  std::atomic<bool> stopping{false};
  std::uint64_t write_index = 0;
  // The writer sleeps on `work` while the ring is empty; a record or the
  // stop wakes it.
  std::mutex wake_mutex;
  std::condition_variable work;
  std::thread thread;
  bool joined = false;

  // Only a change from 0 succeeds, so the first failure code stays and later ones are dropped.
  void latch(int code) {
    int expected = 0;
    status_code.compare_exchange_strong(expected, code);
  }

  // One byte stays unused, since a completely full ring would have equal indices and look empty.
  // With both indices at 0 the result is 33554431; with one unread 136-byte record it is 33554295.
  // The acquire load pairs with the release store in run, so space is reused only after the writer
  // has finished reading it.
  std::uint64_t free_space() const {
    return (read_index.load(std::memory_order_acquire) - write_index - 1) & kMask;
  }

  // Splits a copy that runs past the end of the ring. At position 33554400 a 136-byte header puts
  // 32 bytes at the end and the other 104 at the start. `position` must already be wrapped; a null
  // `data` is fine when size is 0.
  void copy_in(std::uint64_t position, const void* data, std::uint64_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const std::uint64_t first = std::min(size, kRingSize - position);
    if (first > 0) std::memcpy(ring.data() + position, bytes, first);
    if (size > first) std::memcpy(ring.data(), bytes + first, size - first);
  }

  void copy_out(std::uint64_t position, void* out, std::uint64_t size) const {
    auto* bytes = static_cast<std::uint8_t*>(out);
    const std::uint64_t first = std::min(size, kRingSize - position);
    if (first > 0) std::memcpy(bytes, ring.data() + position, first);
    if (size > first) std::memcpy(bytes + first, ring.data(), size - first);
  }

  // The producer side of every queueing call: refuse when stopped or failed,
  // latch status 2 for oversized records, refuse without waiting when the
  // ring has no room, otherwise copy header and payload once and publish.
  bool push(RecordHeader header, const Span* spans, std::size_t span_count, bool invalid) {
    if (stopping.load(std::memory_order_relaxed) || status_code.load() != 0) return false;
    std::uint64_t payload = 0;
    for (std::size_t i = 0; i < span_count; ++i) payload += spans[i].size;
    // The largest payload accepted is 33554295 bytes, which with the header makes 33554431,
    // exactly what an empty ring can take. Anything larger could never fit, so it is a latched
    // error and not a passing shortage.
    if (invalid || payload >= kRingSize - kHeaderSize) {
      latch(2);
      return false;
    }
    if (kHeaderSize + payload > free_space()) {
      queue_full = true;
      return false;
    }
    header.payload_size = payload;
    std::uint8_t bytes[kHeaderSize];
    encode(header, bytes);
    std::uint64_t position = write_index;
    copy_in(position, bytes, kHeaderSize);
    position = (position + kHeaderSize) & kMask;
    for (std::size_t i = 0; i < span_count; ++i) {
      copy_in(position, spans[i].data, spans[i].size);
      position = (position + spans[i].size) & kMask;
    }
    write_index = position;
    // The release store follows the copying, so a writer that sees the new index also sees the
    // complete record.
    published_index.store(write_index, std::memory_order_release);
    queue_full = false;
    wake();
    return true;
  }

  // The empty locked block matters. A writer that has just found nothing to do holds the mutex
  // until it sleeps, so taking it here keeps the notification from falling between its check and
  // its sleep. Without it the writer could sleep out its whole time limit with a record waiting.
  void wake() {
    { std::lock_guard<std::mutex> lock(wake_mutex); }
    work.notify_one();
  }

  // Sleeps until a record is published past `position` or the writer is to
  // stop, at most `limit`.
  void wait_for_work(std::uint64_t position, Clock::duration limit) {
    std::unique_lock<std::mutex> lock(wake_mutex);
    work.wait_for(lock, limit, [&] {
      return published_index.load(std::memory_order_acquire) != position ||
             stopping.load(std::memory_order_acquire);
    });
  }

  // The flag is set before the wake so that the woken writer sees it. `joined` lets the destructor
  // run after shutdown without joining twice.
  void stop_and_join() {
    if (joined) return;
    stopping.store(true, std::memory_order_release);
    wake();
    if (thread.joinable()) thread.join();
    joined = true;
  }

  void run();
};

namespace {

// The writer thread's own state: open files, their buffers, the cached part
// hashes of the open segment and the offset into its checkpoint file.
class DiskSide {
 public:
  explicit DiskSide(ReplayWriter::Impl& impl) : impl_(impl), delay_us_(read_delay_us()) {}
  ~DiskSide() { close_all(); }

  // A false result makes run latch status 3 and end the thread. Handlers may read the payload
  // straight from the ring, because read_index moves only after this returns.
  bool process(const RecordHeader& h, std::uint64_t payload_position) {
    switch (h.kind) {
      case kBegin: return begin(h, payload_position);
      case kSnapshot: return snapshot(h, payload_position);
      // The text is written as queued, with no newline added.
      case kLine: return segment_ != nullptr && write_ring(segment_, payload_position, h.payload_size);
      case kFrame: return frame(h, payload_position);
      case kRemove: return remove(h, payload_position);
      case kEnd: return close_all();
      default: return false;
    }
  }

  bool segment_open() const { return segment_ != nullptr; }

  void flush() {
    // Checkpoint bytes go first, so within a flush they leave before the segment lines that point
    // to them.
    if (state_ != nullptr) std::fflush(state_);
    if (segment_ != nullptr) std::fflush(segment_);
  }

  // Both closes run before the results are combined, so a failure on the first file does not leave
  // the second open.
  bool close_all() {
    const bool state_closed = close_file(state_);
    const bool segment_closed = close_file(segment_);
    return state_closed && segment_closed;
  }

 private:
  bool write_ring(FILE* file, std::uint64_t position, std::uint64_t size) {
    const std::uint64_t first = std::min(size, ReplayWriter::kRingSize - position);
    if (first > 0 && std::fwrite(impl_.ring.data() + position, 1, first, file) != first) return false;
    const std::uint64_t rest = size - first;
    return rest == 0 || std::fwrite(impl_.ring.data(), 1, rest, file) == rest;
  }

  // Hashing a wrapped range in two updates gives the same value as hashing the joined bytes, since
  // ReplayHash does not depend on how its input is cut.
  void hash_ring(ReplayHash& hash, std::uint64_t position, std::uint64_t size) const {
    const std::uint64_t first = std::min(size, ReplayWriter::kRingSize - position);
    hash.update(impl_.ring.data() + position, first);
    if (size > first) hash.update(impl_.ring.data(), size - first);
  }

  FILE* open_buffered(const std::string& path, std::vector<char>& buffer) {
    FILE* file = create_new_file(path);
    // setvbuf must come before any other use of the stream, and the buffer must outlive it. The
    // buffers are therefore members, and begin closes the old files before it uses them again.
    if (file != nullptr) std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
    return file;
  }

  bool begin(const RecordHeader& h, std::uint64_t payload_position) {
    // Copied out because PayloadReader needs contiguous bytes and the payload may wrap in the
    // ring.
    std::vector<std::uint8_t> payload(h.payload_size);
    impl_.copy_out(payload_position, payload.data(), payload.size());
    PayloadReader in{payload.data(), payload.size()};
    const std::string path = in.text();
    const std::string header = in.text();
    const std::uint32_t copy_count = in.u32();
    const std::uint32_t text_count = in.u32();
    std::vector<ReplayWriter::Sidecar> copies, texts;
    // Braced initialisers are evaluated left to right, so the first text becomes the source and
    // the second the destination, in the order the producer packed them.
    for (std::uint32_t i = 0; in.ok && i < copy_count; ++i) copies.push_back({in.text(), in.text()});
    for (std::uint32_t i = 0; in.ok && i < text_count; ++i) texts.push_back({in.text(), in.text()});
    // Closing here lets one begin follow another with no end between them; a failure to close the
    // old segment fails the new one.
    if (!in.ok || !close_all()) return false;
    // Hashes do not carry over between segments. A slot has to be sent in full once before a reuse
    // part can repeat it; until then it prints as sixteen zeros.
    for (std::uint64_t& hash : cached_) hash = 0;
    state_offset_ = 0;
    segment_ = open_buffered(path, segment_buffer_);
    state_ = open_buffered(path + ".state", state_buffer_);
    if (segment_ == nullptr || state_ == nullptr) return false;
    if (std::fwrite(header.data(), 1, header.size(), segment_) != header.size()) return false;
    for (const auto& copy : copies) {
      if (!copy_optional(copy.source, copy.destination)) return false;
    }
    for (const auto& text : texts) {
      if (!write_text_file(text.destination, text.source)) return false;
    }
    return true;
  }

  bool snapshot(const RecordHeader& h, std::uint64_t payload_position) {
    if (segment_ == nullptr || state_ == nullptr) return false;
    if (!write_ring(state_, payload_position, h.payload_size)) return false;
    ReplayHash hash;
    hash_ring(hash, payload_position, h.payload_size);
    // Offset, size, hash and tag locate a checkpoint in the state file. Checkpoints of 1000 and
    // 500 bytes get offsets 0 and 1000, and the next one starts at 1500.
    if (std::fprintf(segment_, "S %llu %llu %016llx %c\n", static_cast<unsigned long long>(state_offset_),
                     static_cast<unsigned long long>(h.payload_size),
                     static_cast<unsigned long long>(hash.finish()), static_cast<char>(h.tag & 0xFF)) < 0) {
      return false;
    }
    state_offset_ += h.payload_size;
    return true;
  }

  bool frame(const RecordHeader& h, std::uint64_t payload_position) {
    if (delay_us_ > 0) std::this_thread::sleep_for(std::chrono::microseconds(delay_us_));
    if (segment_ == nullptr || h.part_count > ReplayWriter::kMaxParts) return false;
    if (std::fprintf(segment_, "H %llu", static_cast<unsigned long long>(h.frame_number)) < 0) return false;
    std::uint64_t position = payload_position;
    // With three parts and a reuse_mask of 5, only part 1 is hashed from the ring. Parts 0 and 2
    // print their cached hashes, and position moves by the size of part 1 alone, as reused parts
    // take no space.
    for (std::uint32_t j = 0; j < h.part_count; ++j) {
      if ((h.reuse_mask & (1u << j)) == 0) {
        ReplayHash hash;
        hash_ring(hash, position, h.part_sizes[j]);
        cached_[j] = hash.finish();
        position = (position + h.part_sizes[j]) & kMask;
      }
      if (std::fprintf(segment_, " %016llx", static_cast<unsigned long long>(cached_[j])) < 0) return false;
    }
    return std::fputc('\n', segment_) != EOF;
  }

  bool remove(const RecordHeader& h, std::uint64_t payload_position) {
    std::string path(h.payload_size, '\0');
    impl_.copy_out(payload_position, path.data(), path.size());
    // A file that is already gone counts as removed.
    return std::remove(path.c_str()) == 0 || errno == ENOENT;
  }

  ReplayWriter::Impl& impl_;
  std::uint64_t delay_us_;
  std::vector<char> segment_buffer_ = std::vector<char>(kStreamBuffer);
  std::vector<char> state_buffer_ = std::vector<char>(kStreamBuffer);
  FILE* segment_ = nullptr;
  FILE* state_ = nullptr;
  std::uint64_t cached_[ReplayWriter::kMaxParts] = {};
  std::uint64_t state_offset_ = 0;
};

}  // namespace

// Drains the ring before it looks at the stop flag, so queued records are still written after a
// stop. A latched status 2 does not end this loop either: it makes push refuse new records, while
// those already published go to disk.
void ReplayWriter::Impl::run() {
  DiskSide disk(*this);
  auto last_flush = Clock::now();
  bool flush_due = false;
  std::uint64_t position = read_index.load(std::memory_order_relaxed);
  for (;;) {
    if (published_index.load(std::memory_order_acquire) != position) {
      std::uint8_t bytes[kHeaderSize];
      copy_out(position, bytes, kHeaderSize);
      const RecordHeader header = decode(bytes);
      if (!disk.process(header, (position + kHeaderSize) & kMask)) {
        // The thread ends here without advancing read_index, and push refuses later records
        // because of the latched code.
        latch(3);
        if (!disk.close_all()) latch(3);
        return;
      }
      position = (position + kHeaderSize + header.payload_size) & kMask;
      // Releases the record's space to the producer; nothing may read its bytes after this store.
      read_index.store(position, std::memory_order_release);
      if (disk.segment_open()) {
        if (Clock::now() - last_flush >= kFlushInterval) {
          disk.flush();
          last_flush = Clock::now();
          flush_due = false;
        } else {
          // Remembers unflushed output so that the wait below is cut short. It may stay set after
          // an end record has closed the files, where flush finds null handles and does nothing.
          flush_due = true;
        }
      }
      continue;
    }
    if (stopping.load(std::memory_order_acquire)) {
      // A record may have been published between the first check and the stop, so the index is
      // read again before leaving.
      if (published_index.load(std::memory_order_acquire) != position) continue;
      if (!disk.close_all()) latch(3);
      return;
    }
    // Asleep until the next record; a flush that is due wakes it in time.
    const Clock::duration since_flush = Clock::now() - last_flush;
    // With no flush due the limit is one second. Otherwise it is the rest of the interval: 30 ms
    // after the last flush the wait is at most 70 ms, and past 100 ms it is zero.
    wait_for_work(position, !flush_due                    ? Clock::duration(kIdleWait)
                            : since_flush < kFlushInterval ? kFlushInterval - since_flush
                                                           : Clock::duration::zero());
    // Checked after any wakeup, since a new record can end the wait before the flush is due.
    if (flush_due && Clock::now() - last_flush >= kFlushInterval) {
      disk.flush();
      last_flush = Clock::now();
      flush_due = false;
    }
  }
}

ReplayWriter::ReplayWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ReplayWriter::~ReplayWriter() {
  // The thread works on the Impl through a raw pointer, so it must have ended before impl_ is
  // freed.
  if (impl_) impl_->stop_and_join();
}

std::unique_ptr<ReplayWriter> ReplayWriter::create() {
  auto impl = std::make_unique<Impl>();
  try {
    // The Impl lives on the heap, so the pointer given to the thread stays valid when the
    // unique_ptr is moved into the writer.
    impl->thread = std::thread(&Impl::run, impl.get());
  } catch (const std::system_error&) {
    return nullptr;
  }
  return std::unique_ptr<ReplayWriter>(new ReplayWriter(std::move(impl)));
}

bool ReplayWriter::begin(const std::string& path, const std::string& header, const std::vector<Sidecar>& copies,
                         const std::vector<Sidecar>& texts) {
  // Packs the path, the header, both counts, then source and destination of each copy followed by
  // those of each text. DiskSide::begin reads the fields in this same order, so the two must
  // change together.
  std::string payload;
  append_string(payload, path);
  append_string(payload, header);
  std::uint8_t count[4];
  put_le(count, copies.size(), 4);
  payload.append(reinterpret_cast<const char*>(count), 4);
  put_le(count, texts.size(), 4);
  payload.append(reinterpret_cast<const char*>(count), 4);
  for (const auto& list : {&copies, &texts}) {
    for (const Sidecar& sidecar : *list) {
      append_string(payload, sidecar.source);
      append_string(payload, sidecar.destination);
    }
  }
  RecordHeader h;
  h.kind = kBegin;
  const Span span{payload.data(), payload.size()};
  return impl_->push(h, &span, 1, false);
}

bool ReplayWriter::snapshot(const void* data, std::uint64_t size, char tag) {
  RecordHeader h;
  h.kind = kSnapshot;
  // Going through uint8_t prevents sign extension: a char of -1 is stored as 255.
  h.tag = static_cast<std::uint8_t>(tag);
  const Span span{data, size};
  // A null pointer is accepted only for an empty checkpoint; otherwise push latches status 2
  // before touching the data.
  return impl_->push(h, &span, 1, size > 0 && data == nullptr);
}

bool ReplayWriter::line(std::string_view text) {
  RecordHeader h;
  h.kind = kLine;
  const Span span{text.data(), text.size()};
  return impl_->push(h, &span, 1, false);
}

bool ReplayWriter::frame(std::uint64_t frame_number, const Part* parts, std::uint32_t count) {
  RecordHeader h;
  h.kind = kFrame;
  h.frame_number = frame_number;
  // Tested before the loop because `spans` has room for kMaxParts entries. The bad call still goes
  // through push, which latches status 2.
  if (count > kMaxParts || (count > 0 && parts == nullptr)) return impl_->push(h, nullptr, 0, true);
  h.part_count = count;
  Span spans[kMaxParts];
  std::size_t span_count = 0;
  bool invalid = false;
  for (std::uint32_t j = 0; j < count; ++j) {
    if (parts[j].reuse) {
      // Reused parts add no span, so spans holds just the parts with bytes, packed in slot order.
      h.reuse_mask |= 1u << j;
      continue;
    }
    h.part_sizes[j] = parts[j].size;
    invalid = invalid || (parts[j].size > 0 && parts[j].data == nullptr);
    spans[span_count++] = {parts[j].data, parts[j].size};
  }
  return impl_->push(h, spans, span_count, invalid);
}

bool ReplayWriter::remove(const std::string& path) {
  RecordHeader h;
  h.kind = kRemove;
  const Span span{path.data(), path.size()};
  return impl_->push(h, &span, 1, false);
}

bool ReplayWriter::end() {
  RecordHeader h;
  h.kind = kEnd;
  return impl_->push(h, nullptr, 0, false);
}

int ReplayWriter::status() const {
  const int code = impl_->status_code.load();
  // Latched failures take precedence over the passing full-ring state.
  if (code == 2 || code == 3) return code;
  return impl_->queue_full ? 1 : 0;
}

const char* ReplayWriter::error() const {
  switch (status()) {
    case 2: return "invalid or oversized replay write";
    case 3: return "replay file write failed";
    case 1: return "replay disk writer fell behind; bounded queue full";
    default: return nullptr;
  }
}

std::uint64_t ReplayWriter::free_bytes() const { return impl_->free_space(); }

const char* ReplayWriter::shutdown() {
  // Joining first makes the code final, including a failure while closing the files. A full ring
  // is not reported here.
  impl_->stop_and_join();
  switch (impl_->status_code.load()) {
    case 2: return "invalid or oversized replay write";
    case 3: return "replay file write failed";
    default: return nullptr;
  }
}

}  // namespace velantric::debug
