#pragma once
// Small helpers shared by the core tests.

#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <string>

#include "error/error.h"
#include "error/fault.h"
#include "model/types.h"

namespace vk::test_support {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

/// Runs f, expecting a vk::Error, and returns it (a test failure when none is thrown).
template <class F>
Error catch_error(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e;
  }
  ADD_FAILURE() << "no error thrown";
  return err::internal("none");
}

/// The display text of the vk::Error f throws, "fault: {text}" for an internal fault, "ok" when
/// it returns.
template <class F>
std::string error_text(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.display();
  } catch (const InternalFault& e) {
    return "fault: " + e.text();
  }
  return "ok";
}

/// Bounds given as numbers on both sides.
constexpr BoundSpec range(double lo, double up) noexcept {
  return BoundSpec::of(BoundSideSpec::of(lo), BoundSideSpec::of(up));
}

/// The parts joined by line breaks, none after the last.
inline std::string lines(std::initializer_list<const char*> parts) {
  std::string out;
  for (const char* p : parts) {
    if (!out.empty()) out += '\n';
    out += p;
  }
  return out;
}

}  // namespace vk::test_support
