#pragma once

// Hex helpers, a byte comparison and environment entries shared by the codec tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "codec/content.h"
#include "codec/environment_message.h"

inline std::string hex(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string out(2 * s.size(), '0');
  char* to = out.data();
  for (unsigned char c : s) {
    *to++ = digits[c >> 4];
    *to++ = digits[c & 15];
  }
  return out;
}

/// Byte-for-byte equality that says where two encodings part, with the bytes about that place:
/// a whole hex image of each costs more than the encoding itself, and of a big model is too long
/// to read.
inline testing::AssertionResult same_bytes(std::string_view got, std::string_view want) {
  const auto [at, _] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  if (at == got.end() && got.size() == want.size()) return testing::AssertionSuccess();
  const auto offset = static_cast<std::size_t>(at - got.begin());
  const std::size_t from = offset < 16 ? 0 : offset - 16;
  auto window = [&](std::string_view s) { return hex(s.substr(std::min(from, s.size()), 48)); };
  return testing::AssertionFailure()
         << "the bytes part at offset " << offset << " (sizes " << got.size() << " and "
         << want.size() << "); from offset " << from << ":\n  got  " << window(got) << "\n  want "
         << window(want);
}

inline std::string unhex(std::string_view h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  }
  return out;
}

namespace vk::codec {

/// Every variable Binary, and every index one the environment holds.
inline const VtypeOf kAllBinary = [](std::uint32_t) { return Vtype::Binary; };
inline const HasIndex kAnyIndex = [](std::uint32_t) { return true; };

/// An environment entry with its type's default bounds and no partner.
inline EnvVariable var(std::uint32_t index, std::string name, Vtype vtype) {
  return {index, std::move(name), vtype, default_bounds(vtype), std::nullopt};
}

}  // namespace vk::codec
