#pragma once

// The QUBO form of a model: a square matrix Q, an offset, one name per row and one variable
// type, standing for the objective sum_i sum_j Q[i][j] x_i x_j + offset.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/types.h"
#include "util/large_buffer.h"

namespace vk {

class Error;
struct Model;

namespace qubo {

/// The QUBO form of a model.
struct QuboValue {
  /// The model's name.
  std::string name;
  /// Q in row-major order: Q[i][j] at i*size + j.
  util::ZeroedArray matrix;
  /// The variable of row and column i.
  std::vector<std::string> variable_names;
  /// n, the number of rows.
  std::size_t size = 0;
  /// The objective's constant.
  double offset = 0.0;
  /// Binary or Spin, the type of every variable.
  Vtype vtype = Vtype::Binary;
};

/// A minimising model on a new environment with variables 0..n-1 ("x_0", "x_1", ... unless
/// names are given; Binary unless a type is given) and the objective of the matrix: Q[i][i]
/// linear, Q[i][j] + Q[j][i] the pair's coefficient. Throws VariableNames when the number of
/// names is not n, IndexOutOfBounds for fewer than n*n values, and the environment's errors
/// for names it refuses. O(n^2).
Model model_from_matrix(std::span<const double> matrix, std::size_t n, std::optional<Vtype> vtype,
                        std::optional<double> offset,
                        std::optional<std::vector<std::string>> variable_names,
                        std::optional<std::string> name);

/// The QUBO form of an unconstrained, minimising, linear or quadratic model whose variables
/// are all Binary or all Spin, over every variable of its environment in registry order; an
/// inverted variable is written as 1 minus its partner. Throws ModelNotQuadratic,
/// ModelNotUnconstrained, ModelSenseNotMinimize or Vtype, checked in that order. O(n^2) for n
/// environment variables.
QuboValue model_to_matrix(const Model& model);

/// The Vtype error of a model whose one type is neither Binary nor Spin.
Error vtype_error();

}  // namespace qubo
}  // namespace vk
