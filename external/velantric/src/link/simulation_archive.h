// The compact little-endian archive that multi-machine session state is
// written into and read from. Each kind of state is described once, by a
// visitor template that hands each field in a fixed order to an archive:
// SimulationArchive<false> appends the fields to a byte vector,
// SimulationArchive<true> reads them back from a byte span and checks the
// fields that must agree on both sides. The format has no tags, names or
// padding; the visitor's order is the format.
//
// Every failure throws std::invalid_argument. A reader that fails has already
// assigned the fields before the failing one, so its caller treats the whole
// target as unusable (or restores it), and compares the final cursor with the
// span's size itself: the archive does not insist that all input is consumed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <vector>

namespace gba {

namespace archive_detail {

// Integers, bools and enumerations: one little-endian value of their width.
template <class T>
concept Scalar = std::is_integral_v<T> || std::is_enum_v<T>;

template <class T>
struct IsStdArray : std::false_type {};
template <class T, size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};

// The unsigned integer a scalar is stored as.
template <class T, bool = std::is_enum_v<T>>
struct RawOf {
  using type = std::make_unsigned_t<std::conditional_t<std::is_same_v<T, bool>, uint8_t, T>>;
};
template <class T>
struct RawOf<T, true> {
  using type = std::make_unsigned_t<std::underlying_type_t<T>>;
};
template <Scalar T>
using Raw = typename RawOf<T>::type;

// Text identities are bounded vectors.
inline constexpr size_t kTextBound = 1024;

}  // namespace archive_detail

template <bool Reading>
class SimulationArchive;

// The writer: every operation appends to `bytes`.
template <>
class SimulationArchive<false> {
 public:
  std::vector<uint8_t> bytes;

  template <class T>
  void value(const T& field) {
    using archive_detail::Raw;
    if constexpr (archive_detail::Scalar<T>) {
      auto raw = static_cast<Raw<T>>(field);
      for (size_t i = 0; i < sizeof raw; ++i) {
        bytes.push_back(static_cast<uint8_t>(raw & 0xFF));
        if constexpr (sizeof raw > 1) raw = static_cast<Raw<T>>(raw >> 8);
      }
    } else if constexpr (std::is_array_v<T> || archive_detail::IsStdArray<T>::value) {
      for (const auto& element : field) value(element);
    } else {
      static_assert(sizeof(T) == 0, "no archive encoding for this type");
    }
  }

  template <class... T>
  void operator()(const T&... fields) {
    (value(fields), ...);
  }

  template <class T>
  void identity(const T& expected) {
    value(expected);
  }

  void text_identity(std::string_view text) {
    vector(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
           archive_detail::kTextBound);
  }

  void vector(std::span<const uint8_t> source, size_t bound) {
    if (source.size() > bound) throw std::invalid_argument("state vector exceeds bound");
    value(static_cast<uint32_t>(source.size()));
    bytes.insert(bytes.end(), source.begin(), source.end());
  }

  void blob(std::span<const uint8_t> source, size_t length) {
    if (source.size() < length) throw std::invalid_argument("invalid state region");
    bytes.insert(bytes.end(), source.begin(), source.begin() + static_cast<ptrdiff_t>(length));
  }
};

// The reader: every operation consumes bytes at `cursor`.
template <>
class SimulationArchive<true> {
 public:
  std::span<const uint8_t> input;
  size_t cursor = 0;

  explicit SimulationArchive(std::span<const uint8_t> data) : input(data) {}

  size_t remaining() const { return input.size() - cursor; }

  template <class T>
  void value(T& field) {
    using archive_detail::Raw;
    if constexpr (archive_detail::Scalar<T>) {
      if (remaining() < sizeof(Raw<T>)) throw std::invalid_argument("truncated simulation state");
      Raw<T> raw = 0;
      for (size_t i = sizeof raw; i-- > 0;) {
        if constexpr (sizeof raw > 1) raw = static_cast<Raw<T>>(raw << 8);
        raw = static_cast<Raw<T>>(raw | input[cursor + i]);
      }
      if constexpr (std::is_same_v<T, bool>) {
        if (raw > 1) throw std::invalid_argument("invalid state boolean");
      }
      cursor += sizeof raw;
      field = static_cast<T>(raw);
    } else if constexpr (std::is_array_v<T> || archive_detail::IsStdArray<T>::value) {
      for (auto& element : field) value(element);
    } else {
      static_assert(sizeof(T) == 0, "no archive encoding for this type");
    }
  }

  template <class... T>
  void operator()(T&... fields) {
    (value(fields), ...);
  }

  template <class T>
  void identity(const T& expected) {
    T found{};
    value(found);
    if (!same(found, expected)) throw std::invalid_argument("simulation state identity mismatch");
  }

  void text_identity(std::string_view text) {
    std::vector<uint8_t> found;
    vector(found, archive_detail::kTextBound);
    if (found.size() != text.size() ||
        (!found.empty() && std::memcmp(found.data(), text.data(), found.size()) != 0))
      throw std::invalid_argument("program identity mismatch");
  }

  void vector(std::vector<uint8_t>& target, size_t bound) {
    uint32_t count = 0;
    value(count);
    if (count > bound) throw std::invalid_argument("state vector exceeds bound");
    if (remaining() < count) throw std::invalid_argument("truncated state vector");
    target.assign(input.begin() + static_cast<ptrdiff_t>(cursor),
                  input.begin() + static_cast<ptrdiff_t>(cursor + count));
    cursor += count;
  }

  void blob(std::span<uint8_t> target, size_t length) {
    if (target.size() < length) throw std::invalid_argument("invalid state region");
    if (remaining() < length) throw std::invalid_argument("truncated state region");
    if (length > 0) std::memcpy(target.data(), input.data() + cursor, length);
    cursor += length;
  }

 private:
  template <class T>
  static bool same(const T& a, const T& b) {
    if constexpr (std::is_array_v<T>) {
      for (size_t i = 0; i < std::extent_v<T>; ++i)
        if (!same(a[i], b[i])) return false;
      return true;
    } else {
      return a == b;
    }
  }
};

using SimulationWriter = SimulationArchive<false>;
using SimulationReader = SimulationArchive<true>;

}  // namespace gba
