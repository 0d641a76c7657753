#pragma once

// Evaluation of expressions and models against samples: exact float comparisons, no
// tolerance. Expressions read a dense list of values indexed by variable index, filled once
// per sample.

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/model.h"
#include "solution/solution.h"

namespace vk {

/// One sample as a mapping from variable names to values.
using SampleDict = std::unordered_map<std::string, double>;

/// The value of the expression on a dense list: the constant, then the linear, quadratic and
/// higher-order terms in store order. Throws VariableNotExisting (the index) for an index
/// beyond the list. O(terms).
double evaluate(const Expression& expression, std::span<const double> values);

/// Extends values with 0.0 up to the environment's next index, then stores each registered
/// variable's value from the sample (1 - the partner's value for an InvertedBinary one).
/// Throws VariableNotExisting with the first name the sample lacks.
void fill_dict_values(const Environment& env, const SampleDict& sample,
                      std::vector<double>& values);
/// As fill_dict_values from one sample of a solution. Throws IndexOutOfBounds for a sample
/// beyond the solution, SampleIncorrectLength for a column too short to hold it.
void fill_sample_values(const Environment& env, const Solution& solution, std::uint64_t sample,
                        std::vector<double>& values);

/// The expression's value on the sample. Throws VariableNotExisting (a variable of the
/// environment missing from the sample).
double evaluate_sample(const Expression& expression, const SampleDict& sample);
/// The expression's value on one sample of the solution. Throws VariableNotExisting,
/// IndexOutOfBounds.
double evaluate_sample(const Expression& expression, const Solution& solution,
                       std::uint64_t sample);
/// One value per sample, in order; the first error ends the call. O(samples x (terms +
/// variables)); names are resolved once per call.
std::vector<double> evaluate(const Expression& expression, const Solution& solution);

/// A new solution with the given one's columns, counts, raw energies, timing and sense, and
/// per sample the objective value, every constraint's flag, every column's bound flag and
/// feasibility. Throws Evaluation (a model variable without a column), VariableNotExisting
/// (a variable without a value, a column that is no variable, a removed variable still
/// used). O(samples x (terms + variables)).
Solution evaluate(const Model& model, const Solution& solution);
/// evaluate() with the model's variables read in `environment` in place of its own: one that
/// holds every index the terms use, as they were when the terms were made (a copy taken before
/// the model's own environment changed). Throws as evaluate().
Solution evaluate_in(const Model& model, const ArcEnv& environment, const Solution& solution);
/// evaluate() of the one-sample solution of the sample. Throws IndexOutOfBounds too.
Solution evaluate_sample(const Model& model, const Solution& solution, std::uint64_t sample);
/// Copies of the constraints the sample violates, under their keys, in model order. Throws
/// VariableNotExisting, IndexOutOfBounds; the sample is not read without constraints.
ConstraintCollection violated_constraints(const Model& model, const Solution& solution,
                                          std::uint64_t sample);

}  // namespace vk
