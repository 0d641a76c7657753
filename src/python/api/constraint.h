#pragma once
// PyConstraint and the builder behind the comparison operators of expressions and variables.
#include <Python.h>

#include <memory>
#include <optional>
#include <string>

#include "api/expression.h"
#include "frame/class.h"
#include "frame/ref.h"
#include "model/constraint.h"

namespace vk::py {

/// The payload of a PyConstraint object: its own record, shared only through capsules.
struct PyConstraintData {
  std::shared_ptr<Constraint> con;
};

extern TypeCell constraint_type;

/// A new PyConstraint on a new record holding the constraint.
Ref new_constraint(Constraint con);

/// A new PyConstraint sharing the record.
Ref constraint_on(std::shared_ptr<Constraint> record);

/// The record of a PyConstraint argument borrowed for reading, pinned while the borrow lives;
/// the cast error naming `param` otherwise.
Held<Constraint> constraint_of(PyObject* object, const char* param);

/// As constraint_of without a pin: for a method that changes the record or keeps it.
std::shared_ptr<Constraint> constraint_unpinned(PyObject* object, const char* param);

/// The rich comparison of an operator receiver (an expression or a variable as `left`):
/// <=, ==, >= build a PyConstraint from `other` (an operand, or a 2-tuple of an operand and a
/// str naming the constraint); != negates the full ==; < and > and operands of no such form
/// answer NotImplemented. `reject_var_eq`: == with a variable operand raises the variables'
/// error.
Ref compare_operand(const Operand& left, PyObject* self, PyObject* other, int op,
                    bool reject_var_eq);

}  // namespace vk::py
