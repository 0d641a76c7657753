#pragma once

// Models the LP and MPS tests share.

#include <random>
#include <string>

#include "model/model.h"
#include "model_builders.h"
#include "util/file.h"

namespace vk::test_support {

/// A sink that keeps every piece it is given.
struct KeptPieces final : util::PieceSink {
  std::string text;
  void put(std::string& piece) override {
    text += piece;
    piece.clear();
  }
};

/// Adds up to six variables the model does not use, of every type the formats hold, with
/// default, one-sided, two-sided or no bounds (whole for Integer ones, never exactly [0, 1]).
inline void add_unused_variables(Model& m, std::mt19937_64& rng) {
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const int n = pick(7);
  for (int k = 0; k < n; ++k) {
    const std::string name = "unused" + std::to_string(k);
    const double lo = -static_cast<double>(pick(5));
    const double up = 2.0 + pick(5);
    switch (pick(6)) {
      case 0:
        m.add_variable(name, Vtype::Binary, BoundSpec::absent());
        break;
      case 1:
        m.add_variable(name, Vtype::Integer, BoundSpec::absent());
        break;
      case 2:
        m.add_variable(name, Vtype::Integer,
                       bounds(pick(2) ? std::optional<double>(lo) : std::nullopt, up));
        break;
      case 3:
        m.add_variable(name, Vtype::Real, BoundSpec::absent());
        break;
      case 4:
        m.add_variable(name, Vtype::Real, bounds(std::nullopt, std::nullopt));
        break;
      default:
        m.add_variable(name, Vtype::Real,
                       bounds(lo - 0.5, pick(2) ? std::optional<double>(up) : std::nullopt));
        break;
    }
  }
}

}  // namespace vk::test_support
