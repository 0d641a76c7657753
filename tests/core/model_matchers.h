#pragma once
// gMock matchers for models and expressions. A failure prints both sides in their debug
// forms, so that a round trip that loses a term shows which one.

#include <gmock/gmock.h>

#include <ostream>
#include <string>

#include "error/error.h"
#include "model/environment.h"
#include "model/expression.h"
#include "model/model.h"

namespace vk {

namespace test_support {

/// The debug form of an expression, or of the error that refuses to give it.
inline std::string debug_or_error(const Expression& e) {
  try {
    return debug_text(e);
  } catch (const Error& error) {
    return "<" + error.debug() + ">";
  }
}

/// A model as its fields: name, sense, variables with types and bounds, the objective and the
/// constraints by key, expressions in their debug forms.
inline std::string model_debug_text(const Model& m) {
  const auto side = [](const Bound& b) {
    return b.is_unbounded() ? std::string("~") : debug_float(b.value);
  };
  std::string out = "Model " + debug_quote(m.name) + (m.sense == Sense::Max ? " Max\n" : " Min\n");
  for (const VariableEntry& v : m.environment->entries()) {
    out += "  " + debug_quote(v.name) + " " + std::string(vtype_text(v.vtype)) + " [" +
           side(v.bounds.lower) + ", " + side(v.bounds.upper) + "]\n";
  }
  out += "  objective: " + debug_or_error(m.objective) + "\n";
  for (const ConstraintEntry& e : m.constraints.entries()) {
    out += "  " + debug_quote(e.key) + ": " + debug_or_error(e.constraint.lhs) + " " +
           std::string(comparator_text(e.constraint.comparator)) + " " +
           debug_float(e.constraint.rhs) + "\n";
  }
  return out;
}

class EqualsModelMatcher {
 public:
  using is_gtest_matcher = void;
  explicit EqualsModelMatcher(const Model& expected) : expected_(expected) {}

  bool MatchAndExplain(const Model& actual, std::ostream*) const {
    return Model::equal_contents(actual, expected_) && Model::equal_contents(expected_, actual);
  }
  void DescribeTo(std::ostream* os) const {
    *os << "equals by contents\n" << model_debug_text(expected_);
  }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "differs by contents from\n" << model_debug_text(expected_);
  }

 private:
  Model expected_;
};

class EqualsExpressionMatcher {
 public:
  using is_gtest_matcher = void;
  explicit EqualsExpressionMatcher(const Expression& expected) : expected_(expected) {}

  bool MatchAndExplain(const Expression& actual, std::ostream*) const {
    return Expression::equal_contents(actual, expected_);
  }
  void DescribeTo(std::ostream* os) const {
    *os << "equals by contents " << debug_or_error(expected_);
  }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "differs by contents from " << debug_or_error(expected_);
  }

 private:
  Expression expected_;
};

/// Matches a model equal to `expected` by contents both ways (Model::equal_contents in each
/// direction: names, senses, variables by name with types and bounds, terms, constraints).
inline EqualsModelMatcher EqualsModel(const Model& expected) {
  return EqualsModelMatcher(expected);
}

/// Matches an expression equal to `expected` by contents (Expression::equal_contents: the same
/// environment and the same terms).
inline EqualsExpressionMatcher EqualsExpression(const Expression& expected) {
  return EqualsExpressionMatcher(expected);
}

}  // namespace test_support

// gtest prints the actual value through these.
inline void PrintTo(const Model& m, std::ostream* os) {
  *os << "\n" << test_support::model_debug_text(m);
}
inline void PrintTo(const Expression& e, std::ostream* os) {
  *os << test_support::debug_or_error(e);
}

}  // namespace vk
