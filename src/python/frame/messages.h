#pragma once

#include <string>
#include <string_view>

namespace vk::py {

// The binding layer's fixed texts, each written once for every place that raises or shows it.

/// RuntimeError of an exclusive borrow taken while another borrow is held.
inline constexpr const char* kAlreadyBorrowed = "Already borrowed";
/// RuntimeError of a shared borrow taken while an exclusive one is held.
inline constexpr const char* kAlreadyMutablyBorrowed = "Already mutably borrowed";
/// Stands for a type whose qualified name cannot be read.
inline constexpr const char* kUnknownTypeName = "<failed to extract type name>";
/// Stands for an exception whose str() failed.
inline constexpr const char* kStrFailed = "<exception str() failed>";
/// SystemError of a failed C API call that left no error set.
inline constexpr const char* kNoErrorSet = "attempted to fetch exception but none was set";

/// ValueError text of a negative count or index: "Expected a non-negative number, received: {}".
std::string negative_number_text(std::string_view received);

/// TypeError text of a field that failed to convert: "failed to extract field {form}.{field}".
std::string field_text(std::string_view form, std::string_view field);

}  // namespace vk::py
