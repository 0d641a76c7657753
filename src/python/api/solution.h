#pragma once
// PySolution: the Python object of a shared solution record, and the conversions that the
// solution constructors and column methods share.
#include <Python.h>

#include <memory>
#include <vector>

#include "api/pins.h"
#include "frame/class.h"
#include "frame/ref.h"
#include "solution/sample_key.h"
#include "solution/solution.h"

namespace vk::py {

/// The payload of a PySolution object: the shared record that views and capsules also hold.
struct PySolutionData {
  std::shared_ptr<Solution> sol;
};

extern TypeCell solution_type;

/// The class's further blocks, each defined in the file of its name: the column access, the
/// constructors, the printing, the sequence access to samples.
extern const MethodBlock solution_access_block, solution_create_block, solution_print_block,
    solution_sequence_block;

/// A new PySolution on a new record holding the solution. Throws PythonError.
Ref new_solution(Solution solution);

/// A new PySolution sharing the record (capsules, views handing their solution back).
Ref solution_on(std::shared_ptr<Solution> record);

/// The record of a PySolution argument borrowed for reading (a further handle, taken under a
/// shared borrow, pinned while the borrow lives); the cast error naming `param` otherwise,
/// RuntimeError "Already mutably borrowed" while the object is held exclusively.
Held<Solution> solution_of(PyObject* object, const char* param);

/// As solution_of without a pin, for a result that keeps the record.
std::shared_ptr<Solution> solution_unpinned(PyObject* object, const char* param);

/// A sample key: a str or a PyVariable; TypeError "keys have to be 'str' or 'Variable'"
/// otherwise (PythonError thrown, no argument prefix).
SampleKey extract_sample_key(PyObject* object);

/// One sample from a dict, in the dict's order: a later key equal to an earlier one (same text,
/// or variables equal by VarRef::is_equal) replaces its value in place. Variable names are not
/// looked up here. The cast error naming 'dict' for a non-dict; key and float conversion
/// errors as they come (no argument prefix). O(entries).
std::vector<std::pair<SampleKey, double>> extract_sample_dict(PyObject* object);

}  // namespace vk::py
