#pragma once

// Hex helpers and environment entries shared by the codec tests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "codec/content.h"
#include "codec/environment_message.h"

inline std::string hex(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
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
