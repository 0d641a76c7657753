#pragma once

namespace vk::py {

// The classes' fixed texts raised from more than one place, each written once.

/// PyVeskModelError of a three-argument pow().
inline constexpr const char* kModuloUnsupported = "the 'modulo' parameter is not supported.";
/// TypeError of a sample key that is neither a str nor a PyVariable.
inline constexpr const char* kSampleKeyType = "keys have to be 'str' or 'Variable'";
/// ValueError of a view made from a capsule of another kind.
inline constexpr const char* kUnexpectedCapsule = "input is an unexpected capsule type.";

}  // namespace vk::py
