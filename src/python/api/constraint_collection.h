#pragma once
// PyConstraintCollection: an own collection or the live view of a model's constraints.
#include <Python.h>

#include <memory>

#include "frame/class.h"
#include "frame/ref.h"
#include "model/constraint_collection.h"
#include "model/model.h"

namespace vk::py {

extern TypeCell constraint_collection_type;

/// The class of the iterator that items() and iter() return.
TypeCell& constraint_collection_iterator_type() noexcept;

/// A new PyConstraintCollection on a new record holding the collection.
Ref new_collection(ConstraintCollection collection);

/// The live view of a model's constraints: edits through it change the model.
Ref collection_view_of_model(std::shared_ptr<Model> model);

/// A copy of the collection of a PyConstraintCollection argument (own or a model's view),
/// taken before the caller changes anything; the cast error naming `param` otherwise.
/// O(terms).
ConstraintCollection collection_copy_of(PyObject* object, const char* param);

}  // namespace vk::py
