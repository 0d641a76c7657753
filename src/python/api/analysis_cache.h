#pragma once
// PyAnalysisCache, the conversions of analysis values in both directions (the info classes that
// carry them to Python are in analysis_info.h), and the foreign value that keeps a Python object
// inside the framework.
#include <Python.h>

#include <string>

#include "frame/class.h"
#include "frame/ref.h"
#include "transform/analysis.h"

namespace vk::py {

/// The payload of a PyAnalysisCache object: its own cache, shared with nothing.
struct PyAnalysisCacheData {
  transform::AnalysisCache cache;
};

extern TypeCell analysis_cache_type;

/// A new PyAnalysisCache holding the cache. Throws PythonError.
Ref new_analysis_cache(transform::AnalysisCache cache);

/// A copy of the cache of a PyAnalysisCache argument; the cast error naming `param` otherwise.
transform::AnalysisCache analysis_cache_of(PyObject* object, const char* param);

/// A new Python object for the value (variant 7: the stored object itself). Throws PythonError.
Ref analysis_value_to_py(const transform::AnalysisValue& value);
/// As above, taking the value's contents where a copy of a big one would cost.
Ref analysis_value_to_py(transform::AnalysisValue&& value);

/// The value for an object a pass written in Python returned (not None): a native value for
/// the info classes, PyModelSpecs and sequences of str (not a str), else the object itself.
/// Never fails; a failed try leaves no Python error behind.
transform::AnalysisValue analysis_value_from_py(PyObject* object);

/// "Py(0x...)": how the framework's texts show a Python object (its address in hex).
std::string py_object_text(PyObject* object);

/// A Python object kept in the framework (an analysis value, an outcome's info). Its release
/// waits for the interpreter lock when the last copy dies without it.
class PyForeignValue final : public transform::ForeignValue {
 public:
  /// Takes over the reference.
  explicit PyForeignValue(Ref object) noexcept : object_(object.release()) {}
  PyForeignValue(const PyForeignValue&) = delete;
  PyForeignValue& operator=(const PyForeignValue&) = delete;
  ~PyForeignValue() override;
  std::string debug_text() const override { return py_object_text(object_); }
  /// The object (borrowed).
  PyObject* object() const noexcept { return object_; }

 private:
  PyObject* object_;
};

/// A foreign handle holding the object (a new reference taken).
transform::ForeignHandle foreign_handle(PyObject* object);

}  // namespace vk::py
