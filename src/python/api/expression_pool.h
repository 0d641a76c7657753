#pragma once
// Expression records for the small expressions of term-by-term sums (c * x, x * y), reused
// instead of allocated: a sum of n terms makes and drops n of them.
#include <memory>

#include "model/expression.h"

namespace vk::py {

/// An empty expression record on env (offset 0, no terms), reused when one is free.
std::shared_ptr<Expression> expression_record(const ArcEnv& env);

/// Gives the record back when the pool made it, nothing else holds it and it is small; else
/// drops the handle. Call only with the interpreter lock held.
void release_expression(std::shared_ptr<Expression>& record) noexcept;

}  // namespace vk::py
