// PyQuboTranslator and PyQubo: models from square NumPy matrices, and the read-only QUBO form
// of a model.
#include "api/qubo.h"

#include <Python.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "api/enums.h"
#include "api/model.h"
#include "api/pins.h"
#include "api/translate.h"
#include "frame/args.h"
#include "frame/convert.h"
#include "frame/numpy.h"
#include "model/model.h"
#include "translate/qubo/qubo.h"

namespace vk::py {
namespace {

using qubo::QuboValue;

// ---- PyQuboTranslator ----

// The matrix argument in one of its two accepted forms.
ArrayArg qubo_matrix(PyObject* object) {
  // Float64 is tried first and a match in either form returns at once, so the error objects below
  // are built only when both have failed.
  if (std::optional<ArrayArg> f64 = match_array(object, Dtype::Float64, 2)) return std::move(*f64);
  if (std::optional<ArrayArg> i64 = match_array(object, Dtype::Int64, 2)) return std::move(*i64);
  // One error per form, in the same order as kForms below: the two arrays are read side by side,
  // so a new form needs an entry in both.
  Ref errors[] = {
      form_error("QuboType::F64", [&] { translator_array(object, Dtype::Float64, 2, nullptr); }),
      form_error("QuboType::I64", [&] { translator_array(object, Dtype::Int64, 2, nullptr); }),
  };
  static constexpr const char* kForms[] = {"F64", "I64"};
  // This call has to leave by an exception, since the function has no return after it.
  enum_extraction_error("QuboType", kForms, errors, "qubo");
}

// The elements in memory order (a column-major matrix gives its transpose, which the
// translation reads the same way), int64 elements rounded to the nearest double.
std::vector<double> matrix_values(const ArrayArg& matrix, std::size_t& n) {
  const ArrayLayout layout = matrix.layout();
  // A strided view is the caller's to copy, as for the other translators' arrays.
  if (!layout.c_contiguous && !layout.f_contiguous) {
    throw Raise{PyExc_TypeError, "The given array is not contiguous"};
  }
  // A 2 by 3 array stops here with "got 2 rows and 3 columns". The translation gets a single size,
  // so it could not tell a non-square matrix apart.
  if (layout.shape[0] != layout.shape[1]) {
    throw Raise{PyExc_ValueError, "the QUBO matrix must be square, got " +
                                      std::to_string(layout.shape[0]) + " rows and " +
                                      std::to_string(layout.shape[1]) + " columns"};
  }
  // Written once both checks have passed; a throw above leaves the caller's n as it was.
  n = static_cast<std::size_t>(layout.shape[0]);
  if (matrix.dtype() == Dtype::Float64) return matrix.contiguous_values<double>();
  const std::vector<std::int64_t> ints = matrix.contiguous_values<std::int64_t>();
  // Doubles hold whole numbers exactly up to 2^53, so an element of 9007199254740993 arrives as
  // 9007199254740992.
  return std::vector<double>(ints.begin(), ints.end());
}

// The position of a name is its index in the `a` array of qubo_to_vk, so reordering the names
// means changing the reads there too.
constexpr const char* kToVkParams[] = {"qubo", "offset", "variable_names", "name", "vtype"};

Ref qubo_to_vk(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The five parameters are all required, so a caller leaves out an optional one by passing None,
  // which the checks below turn into an empty optional.
  static constexpr Signature kSig{"PyQuboTranslator", "to_vk", kToVkParams, 5};
  PyObject* a[5];
  parse_args(kSig, args, nargs, kwnames, a);
  // Arguments are converted in parameter order, so the first bad one is reported. The match looks
  // at type and dimensions; contiguity and squareness are checked later by matrix_values.
  ArrayArg matrix = qubo_matrix(a[0]);
  std::optional<double> offset;
  if (a[1] != Py_None) offset = extract_f64(a[1], "offset");
  std::optional<std::vector<std::string>> names;
  if (a[2] != Py_None) {
    names = extract_sequence<std::string>(
        a[2], "variable_names", [](PyObject* item) { return extract_str(item, nullptr); });
  }
  std::optional<std::string> name;
  if (a[3] != Py_None) name = extract_str(a[3], "name");
  std::optional<Vtype> vtype;
  if (a[4] != Py_None) vtype = extract_vtype(a[4], "vtype");
  // The shape checks run inside the body together with the translation. The names are moved
  // because nothing reads them afterwards.
  Model model = in_body([&] {
    std::size_t n = 0;
    const std::vector<double> values = matrix_values(matrix, n);
    return qubo::model_from_matrix(values, n, vtype, offset, std::move(names), std::move(name));
  });
  return new_model(std::move(model));
}

constexpr const char* kModelParams[] = {"model"};

Ref qubo_from_vk(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"PyQuboTranslator", "from_vk", kModelParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  // The handle stays in scope until the translation is done, because the body reads the model
  // through it.
  const auto model = model_of(a[0], "model");
  QuboValue value = in_body([&] { return qubo::model_to_matrix(*model); });
  return create_object(qubo_type, std::move(value));
}

// An empty payload: the translator has just static methods, but its type still needs an object
// size and a deallocator.
struct Stateless {};

PyMethodDef translator_methods[] = {
    static_method<&qubo_to_vk>("to_vk", "to_vk(qubo, offset, variable_names, name, vtype)\n--\n\n"),
    static_method<&qubo_from_vk>("from_vk", "from_vk(model)\n--\n\n"),
};
const MethodBlock translator_block{translator_methods, {}, {}, {}};

// ---- PyQubo ----

template <class F>
Ref read(PyObject* self, F&& get) {
  // The borrow lasts until the result is built, since `get` reads the value by reference. The
  // property getters below go through here, so none has to borrow by itself.
  auto value = borrow_ref<QuboValue>(qubo_type, self);
  return in_body([&] { return get(*value); });
}

Ref qubo_name(PyObject* self, void*) {
  return read(self, [](const QuboValue& q) { return to_py(q.name); });
}
Ref qubo_vtype(PyObject* self, void*) {
  return read(self, [](const QuboValue& q) { return to_py(q.vtype); });
}
Ref qubo_offset(PyObject* self, void*) {
  return read(self, [](const QuboValue& q) { return to_py(q.offset); });
}
Ref qubo_variable_names(PyObject* self, void*) {
  return read(self, [](const QuboValue& q) {
    // A new list on each read, so changing it in Python leaves the stored names as they were.
    return list_from(q.variable_names, [](const std::string& s) { return to_py(s); });
  });
}
Ref qubo_matrix_array(PyObject* self, void*) {
  return read(self, [](const QuboValue& q) {
    // The matrix is stored flat and given its shape here, so it must hold size * size values: a
    // size of 3 needs 9 doubles.
    const auto n = static_cast<Py_ssize_t>(q.size);
    return array_from(std::span<const double>(q.matrix), n, n);
  });
}

PyGetSetDef qubo_properties[] = {
    property<&qubo_name>("name"),
    property<&qubo_vtype>("vtype"),
    property<&qubo_matrix_array>("matrix"),
    property<&qubo_offset>("offset"),
    property<&qubo_variable_names>("variable_names"),
};
const MethodBlock qubo_block{{}, qubo_properties, {}, {}};

}  // namespace

// constinit makes the compiler reject an initializer that would have to run at startup, so other
// static objects can refer to the cell whatever the order of initialization.
constinit TypeCell qubo_translator_type{{"PyQuboTranslator", nullptr, false,
                                         sizeof(Object<Stateless>), &dealloc<Stateless>,
                                         &translator_block}};
constinit TypeCell qubo_type{
    {"PyQubo", nullptr, false, sizeof(Object<QuboValue>), &dealloc<QuboValue>, &qubo_block}};

}  // namespace vk::py
