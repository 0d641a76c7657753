#pragma once

// Constraints: a left-hand expression compared with a number, and a name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "model/expression.h"
#include "model/types.h"

namespace vk {

/// Throws ConstraintNameInvalid unless the name is non-empty, starts with an alphabetic
/// character and does not start with "inf" or "nan" in any letter case.
void validate_constraint_name(std::string_view name);

/// The value the next generated constraint name will carry ("c{n}"). For tests and diagnostics.
std::uint64_t peek_constraint_name_counter() noexcept;
/// Takes the value of the next generated name from the counter, as make() without a name does.
std::uint64_t take_constraint_name_number() noexcept;

/// lhs (comparator) rhs, named. The left side's constant is moved to the right at construction.
struct Constraint {
  /// The left side; its constant is 0 after construction for every finite constant.
  Expression lhs;
  /// The right side, already reduced by the constant the left side was given.
  double rhs = 0.0;
  /// How lhs relates to rhs.
  Comparator comparator = Comparator::Eq;
  /// The name was generated because none was given. Beside the comparator: one padded word
  /// for both.
  bool auto_name = false;
  /// Never empty once validated.
  std::string name;

  /// The fields as given, no rule checked (make() checks them). A constructor rather than an
  /// aggregate: the compiler clears a braced aggregate whole before filling it in.
  Constraint(Expression&& left, double right, Comparator relation, std::string&& label,
             bool generated) noexcept
      : lhs(std::move(left)),
        rhs(right),
        comparator(relation),
        auto_name(generated),
        name(std::move(label)) {}

  /// Validates the name first (throws ConstraintNameInvalid, counter untouched), then moves the
  /// constant of lhs to the right; without a name takes "c{n}" from the process-wide counter.
  static Constraint make(Expression lhs, Comparator comparator, double rhs,
                         std::optional<std::string> name = std::nullopt);

  /// Renames and clears auto_name. Throws ConstraintNameInvalid; unchanged on failure.
  void set_name(std::string new_name);

  /// True when lhs v holds against rhs: exact float comparison, NaN failing every comparator.
  bool holds(double v) const noexcept;

  /// Strict equality: strictly equal left sides, equal rhs as floats, same comparator and name.
  static bool eq(const Constraint& a, const Constraint& b);
  /// Left sides equal by names, equal rhs as floats, same comparator; names not compared.
  /// `envs_equal`: the caller has found the two environments equal by contents already.
  static bool equal_contents(const Constraint& a, const Constraint& b, bool envs_equal = false);

  /// A copy whose left side refers to env (same indices); every other field unchanged.
  Constraint clone_into_environment(const ArcEnv& env) const;
};

}  // namespace vk
