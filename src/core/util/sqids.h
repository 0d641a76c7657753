#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vk::util {

/// The short identifier of numbers: the Sqids encoding with the default alphabet, minimum
/// length 0 and the default blocklist; "" for no numbers. Depends only on the numbers.
/// Linear in their count; an internal fault if every re-encoding were blocked.
std::string sqids_encode(std::span<const std::uint64_t> numbers);

}  // namespace vk::util
