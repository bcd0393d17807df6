/*
 * Packs bytes into three formats: byte-aligned commands for tiles, a header and bit stream for
 * portraits, and a shared Huffman tree with one stream per string for texts. The first two walk
 * the input front to back, search the bytes already passed for the longest repeat and take the
 * chosen item at once, without looking ahead. The text packer first counts bytes, then builds and
 * numbers the tree, and only then emits codes. Nothing is kept between calls.
 */
#include "amber_gate_encoders.h"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <memory>
#include <queue>

#include "amber_gate_writers.h"

namespace velantric::guestkit {
namespace {

// ---- tile compression ----

constexpr size_t kMaxDistance = 1023;
constexpr size_t kMaxCopy = 31;
// A long repeat stores its length less 64 in ten bits.
constexpr size_t kMaxLongRun = 1023 + 64;

// Counts the byte at `at` itself, so `at` must lie inside the data and the result is at least 1.
size_t runLength(const std::vector<uint8_t>& data, size_t at, size_t limit) {
  size_t n = 1;
  while (at + n < data.size() && n < limit && data[at + n] == data[at]) ++n;
  return n;
}

// The longest earlier copy of the bytes at `at`: {distance, length}.
std::pair<size_t, size_t> longestMatch(const std::vector<uint8_t>& data, size_t at) {
  std::pair<size_t, size_t> best{0, 0};
  for (size_t d = 1; d <= std::min(at, kMaxDistance); ++d) {
    // The copy may run on into bytes it produces itself: in 5 5 5 5, distance 1 at index 1 gives
    // length 3. A decoder must therefore copy byte by byte from the front.
    size_t n = 0;
    while (at + n < data.size() && n < kMaxCopy && data[at + n] == data[at + n - d]) ++n;
    // Strictly longer, so the nearest of equally long copies wins.
    if (n > best.second) best = {d, n};
  }
  return best;
}

// Cuts the waiting literals into chunks of at most 63, each after its count: 100 become 63 and 37.
// It must run before any other command to keep the byte order. An empty list writes nothing, since
// a count of 0 would read as the end mark.
void flushLiterals(std::vector<uint8_t>& out, std::vector<uint8_t>& literals) {
  for (size_t at = 0; at < literals.size(); at += 0x3F) {
    const size_t n = std::min<size_t>(0x3F, literals.size() - at);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), literals.begin() + static_cast<long>(at),
               literals.begin() + static_cast<long>(at + n));
  }
  literals.clear();
}

// ---- portraits ----

constexpr int kEscapeBits = 2;
constexpr int kMaxGammaOnes = 7;
// Length less one has to fit a gamma code, whose largest value here is 255.
constexpr size_t kPortraitMaxCopy = 256;
constexpr size_t kPortraitMaxDistance = 253 * 256;

// ---- texts ----

struct Node {
  uint64_t weight;
  int symbol;  // -1 for an inner node
  std::unique_ptr<Node> child[2];
};

struct ByWeight {
  // The comparison is inverted because priority_queue serves its greatest element; this puts the
  // lightest node on top.
  bool operator()(const Node* a, const Node* b) const { return a->weight > b->weight; }
};

// One path serves the whole recursion, so each push needs its pop. Bytes without a leaf keep an
// empty code.
void collectCodes(const Node* node, std::vector<uint8_t>& path,
                  std::array<std::vector<uint8_t>, 256>& codes) {
  if (node->symbol >= 0) {
    codes[static_cast<size_t>(node->symbol)] = path;
    return;
  }
  for (uint8_t b = 0; b < 2; ++b) {
    path.push_back(b);
    collectCodes(node->child[b].get(), path, codes);
    path.pop_back();
  }
}

// Appends by resize and copy (g++ 12 misreads the bounds of a range insert
// at the end of a vector under -O3).
void appendBytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& in) {
  const size_t at = out.size();
  out.resize(at + in.size());
  std::copy(in.begin(), in.end(), out.begin() + static_cast<long>(at));
}

// Overwrites four bytes in place, low byte first; the room must already exist.
void put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

std::vector<uint8_t> pack_tiles(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> literals;
  size_t at = 0;
  while (at < data.size()) {
    const size_t run = runLength(data, at, kMaxLongRun);
    const auto [distance, length] = longestMatch(data, at);
    if (run >= 64) {
      flushLiterals(out, literals);
      // The second byte's low five bits stay 0, which tells a long repeat from a copy, whose
      // length there is 3 to 31. A run of 100 gives d = 36 and the bytes 0x84, 0x80, value.
      const size_t d = run - 64;
      out.insert(out.end(), {static_cast<uint8_t>(0x80 | (d >> 3)),
                             static_cast<uint8_t>((d & 7) << 5), data[at]});
      at += run;
    } else if (length >= 3 && length >= run) {
      flushLiterals(out, literals);
      // Distance 10 with length 5 becomes 0x81, 0x45.
      out.insert(out.end(), {static_cast<uint8_t>(0x80 | (distance >> 3)),
                             static_cast<uint8_t>(((distance & 7) << 5) | length)});
      at += length;
    } else if (run >= 3) {
      flushLiterals(out, literals);
      // Runs of 64 or more were taken above, so the length fits in the six bits below 0x40.
      out.insert(out.end(), {static_cast<uint8_t>(0x40 | run), data[at]});
      at += run;
    } else {
      literals.push_back(data[at++]);
    }
  }
  flushLiterals(out, literals);
  out.push_back(0);
  return out;
}

std::vector<uint8_t> pack_portrait(const std::vector<uint8_t>& data) {
  // The escape code: the least used top-two-bit value, so that few
  // literals need the longer escaped form.
  std::array<size_t, 4> tops{};
  for (uint8_t b : data) ++tops[b >> 6];
  const auto escape =
      static_cast<uint32_t>(std::min_element(tops.begin(), tops.end()) - tops.begin());

  MsbBitWriter w;
  size_t at = 0;
  while (at < data.size()) {
    size_t bestLength = 0, bestDistance = 0;
    for (size_t d = 1; d <= std::min(at, kPortraitMaxDistance); ++d) {
      size_t n = 0;
      while (at + n < data.size() && n < kPortraitMaxCopy && data[at + n] == data[at + n - d]) ++n;
      if (n > bestLength) {
        bestLength = n;
        bestDistance = d;
      }
    }
    if (bestLength >= 3) {
      w.bits(escape, kEscapeBits);
      // At least 2 here, which leaves the value 1 free to mark an escaped literal.
      w.gamma(static_cast<uint32_t>(bestLength - 1), kMaxGammaOnes);
      // Distance 300 is stored as 299 = 0x12B: the high part becomes 1 + 1 = 2, as a gamma code
      // cannot hold 0, and the low byte 0x2B is inverted to 0xD4.
      w.gamma(static_cast<uint32_t>(((bestDistance - 1) >> 8) + 1), kMaxGammaOnes);
      w.bits(static_cast<uint32_t>((bestDistance - 1) & 0xFF) ^ 0xFF, 8);
      at += bestLength;
      continue;
    }
    const uint8_t b = data[at++];
    if ((b >> 6) != escape) {
      w.bits(b, 8);
    } else {
      // The escape-code change to the same code writes one such byte.
      w.bits(escape, kEscapeBits);
      w.gamma(1, kMaxGammaOnes);
      w.bits(0b10, 2);
      w.bits(escape, kEscapeBits);
      w.bits(b & 0x3F, 6);
    }
  }
  // Shaped like a copy of length 3 whose high distance part is 255; real copies stop at 253, so
  // the two cannot be confused.
  w.bits(escape, kEscapeBits);
  w.gamma(2, kMaxGammaOnes);
  w.gamma(255, kMaxGammaOnes);  // 2 x threshold - 1

  std::vector<uint8_t> out(0x14, 0);
  out[0x0A] = static_cast<uint8_t>(escape);
  out[0x0D] = kEscapeBits;
  out[0x0E] = 8;    // at most 7 ones, plus one
  out[0x0F] = 128;  // 1 << 7
  out[0x10] = 0;    // no extra position bits
  out[0x13] = 0;    // no run-length table
  appendBytes(out, w.bytes);
  return out;
}

std::vector<uint8_t> pack_text_package(const std::vector<std::string>& strings) {
  std::map<int, uint64_t> counts;
  counts[0] = strings.size() + 1;
  // With no strings, the end symbol alone would make the root a leaf, leaving no inner node and an
  // empty code.
  counts[1] += 0;  // at least two leaves
  for (const std::string& s : strings) {
    for (char c : s) ++counts[static_cast<uint8_t>(c)];
  }
  std::vector<std::unique_ptr<Node>> owned;
  std::priority_queue<Node*, std::vector<Node*>, ByWeight> queue;
  for (const auto& [symbol, weight] : counts) {
    owned.push_back(std::make_unique<Node>(Node{weight, symbol, {}}));
    queue.push(owned.back().get());
  }
  // Merged nodes take ownership of their children.
  std::map<Node*, std::unique_ptr<Node>> loose;
  for (auto& node : owned) loose[node.get()] = std::move(node);
  while (queue.size() > 1) {
    Node* a = queue.top();
    queue.pop();
    Node* b = queue.top();
    queue.pop();
    auto parent = std::make_unique<Node>(Node{a->weight + b->weight, -1, {}});
    parent->child[0] = std::move(loose[a]);
    parent->child[1] = std::move(loose[b]);
    loose.erase(a);
    loose.erase(b);
    queue.push(parent.get());
    // The key is read before the assignment empties parent, since std::move by itself moves
    // nothing.
    loose[parent.get()] = std::move(parent);
  }
  const std::unique_ptr<Node> root = std::move(loose.begin()->second);

  // Inner nodes numbered from 0x100 in breadth-first order.
  std::vector<const Node*> inner;
  std::map<const Node*, uint32_t> number;
  std::deque<const Node*> pending{root.get()};
  while (!pending.empty()) {
    const Node* node = pending.front();
    pending.pop_front();
    if (node->symbol >= 0) continue;
    number[node] = 0x100 + static_cast<uint32_t>(inner.size());
    inner.push_back(node);
    pending.push_back(node->child[0].get());
    pending.push_back(node->child[1].get());
  }
  std::array<std::vector<uint8_t>, 256> codes;
  std::vector<uint8_t> path;
  collectCodes(root.get(), path, codes);

  // Three leaves make two inner nodes, so the list starts at 4 + 4 * 2 = 12.
  const size_t listAt = 4 + 4 * inner.size();
  std::vector<uint8_t> out(listAt + 4 * strings.size(), 0);
  put32(out, 0, static_cast<uint32_t>(listAt));
  for (size_t i = 0; i < inner.size(); ++i) {
    for (int b = 0; b < 2; ++b) {
      const Node* child = inner[i]->child[b].get();
      // Values below 0x100 are leaves. At most 256 leaves mean at most 255 inner nodes, so the
      // highest number is 0x1FE and fits 16 bits.
      const uint32_t value = child->symbol >= 0 ? static_cast<uint32_t>(child->symbol) : number[child];
      out[4 + 4 * i + 2 * static_cast<size_t>(b)] = static_cast<uint8_t>(value);
      out[4 + 4 * i + 2 * static_cast<size_t>(b) + 1] = static_cast<uint8_t>(value >> 8);
    }
  }
  for (size_t id = 0; id < strings.size(); ++id) {
    // The stream is not appended yet, so the current size is its offset.
    put32(out, listAt + 4 * id, static_cast<uint32_t>(out.size()));
    std::vector<uint8_t> stream;
    int used = 0;
    auto emit = [&](const std::vector<uint8_t>& code) {
      for (uint8_t bit : code) {
        // The bits 1, 0, 1 give 0x05. The count restarts with each string, so every stream begins
        // on a byte boundary.
        if (used == 0) stream.push_back(0);
        if (bit) stream.back() |= static_cast<uint8_t>(1u << used);
        used = (used + 1) % 8;
      }
    };
    for (char c : strings[id]) emit(codes[static_cast<uint8_t>(c)]);
    emit(codes[0]);
    appendBytes(out, stream);
  }
  return out;
}

}  // namespace velantric::guestkit
