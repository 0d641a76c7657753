#pragma once
// PyTransformationOutcome: what one run of a transformation produced (model, action, info), and
// the forms in which such a result travels on the Python side.
#include <Python.h>

#include <cstdint>
#include <memory>

#include "frame/class.h"
#include "frame/ref.h"
#include "model/model.h"
#include "transform/pass.h"

namespace vk::py {

/// The payload of a PyTransformationOutcome object. The model is the outcome's own record,
/// never a caller's; reads and writes copy.
struct PyOutcomeData {
  std::shared_ptr<Model> model;
  Ref analysis;  // null: None
  transform::ActionType action = transform::ActionType::DidNothing;
};

extern TypeCell outcome_type;

/// A run result on the Python side: the content of an outcome object (Structured), or the
/// content of a (model, action) or (model, action, analysis) tuple.
struct PyOutcomeValue {
  enum class Shape : std::uint8_t { Structured, Tuple2, Tuple3 };
  Shape shape = Shape::Structured;
  Model model;
  transform::ActionType action = transform::ActionType::DidNothing;
  Ref analysis;  // null: None
};

/// A new PyTransformationOutcome holding the three as given (no copy, no check). Throws
/// PythonError.
Ref new_outcome(Model model, transform::ActionType action, Ref analysis);

/// The Structured shape of a framework outcome: its model and action, its info converted to a
/// new Python object (analysis_value_to_py). Throws PythonError.
PyOutcomeValue outcome_from_native(transform::TransformationOutcome outcome);

/// The value as a new Python object: an outcome object, or a 2- or 3-tuple of a new PyModel, a
/// new PyActionType (and the analysis or None). Throws PythonError; nothing is left behind.
Ref outcome_into_py(PyOutcomeValue value);

}  // namespace vk::py
