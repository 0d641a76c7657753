#pragma once
// PyModel: a model record with its metadata table; the objective and constraints getters give
// live views of the record.
#include <Python.h>

#include <memory>

#include "api/pins.h"
#include "frame/class.h"
#include "frame/ref.h"
#include "model/model.h"

namespace vk::py {

class ModelMetadata;  // api/model_metadata.h

/// The payload of a PyModel object: the shared model record and the metadata table.
struct PyModelData {
  std::shared_ptr<Model> model;
  std::shared_ptr<ModelMetadata> metadata;
};

extern TypeCell model_type;

/// A new PyModel on a new record holding the model, with an empty metadata table.
Ref new_model(Model model);

/// The record of a PyModel argument borrowed for reading: shared, not copied, and pinned while
/// the borrow lives. The cast error naming `param` otherwise.
Held<Model> model_of(PyObject* object, const char* param);

/// The record of a PyModel argument without a pin, for a result that keeps it (a view, a run's
/// input that is copied before any Python code runs).
std::shared_ptr<Model> model_unpinned(PyObject* object, const char* param);

/// A copy of a PyModel argument's model for a caller of its own: name, objective, constraints
/// and sense copied, the environment shared. The cast error naming `param` otherwise.
/// O(size of the model).
Model model_snapshot(PyObject* object, const char* param);

}  // namespace vk::py
