// PyModelSpecs: construction, one getter per field, satisfies and the text form.
#include "api/model_specs.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "api/enums.h"
#include "frame/args.h"
#include "frame/convert.h"
#include "text/var_print.h"

namespace vk::py {
namespace {

// Python arguments become a Specs value stored inside the object, and the getters, satisfies and
// the text form read it back. The way in is specs_new, which converts each given argument in turn
// and hands the result to new_specs. The way out is specs_of, wrapped by self_specs for the
// receiver. It returns a copy, so no borrow of the object is held while results are built. A field
// without a value is an empty optional inside and None outside. No property has a setter, so the
// value is fixed at construction.
constexpr const char* kNewParams[] = {
    "sense", "vtypes", "constraints", "max_degree", "max_constraint_degree", "max_num_variables"};
// The last number counts the required parameters. Here it is all 6, in line with a text signature
// that shows no defaults.
constexpr Signature kNewSig{"PyModelSpecs", "__new__", kNewParams, 6};

// No value and zero stay distinct: an argument that is not given yields nullopt, while a given 0
// is stored as a count of 0.
std::optional<std::uint64_t> count_arg(PyObject* object, const char* param) {
  if (!given(object)) return std::nullopt;
  return extract_u64(object, param);
}

PyObject* specs_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return run_entry<PyObject*>(nullptr, [&] {
    PyObject* a[6];
    parse_args_tuple(kNewSig, args, kwargs, a);
    Specs specs;
    // Arguments are converted in parameter order, so with a bad sense and a bad vtypes it is the
    // sense error that is raised.
    if (given(a[0])) specs.sense = extract_sense(a[0], "sense");
    if (given(a[1])) {
      // An empty sequence still sets the optional, so it is kept apart from an argument that was
      // not given, which leaves the optional empty.
      std::vector<Vtype> types = extract_sequence<Vtype>(
          a[1], "vtypes", [](PyObject* item) { return extract_vtype(item, nullptr); });
      specs.vtypes = VtypeSet::from_slice(types.data(), types.size());
    }
    if (given(a[2])) {
      std::vector<Ctype> types = extract_sequence<Ctype>(
          a[2], "constraints", [](PyObject* item) { return extract_ctype(item, nullptr); });
      specs.constraints = CtypeSet::from_slice(types.data(), types.size());
    }
    specs.max_degree = count_arg(a[3], "max_degree");
    specs.max_constraint_degree = count_arg(a[4], "max_constraint_degree");
    specs.max_num_variables = count_arg(a[5], "max_num_variables");
    return new_specs(specs).release();
  });
}

Specs self_specs(PyObject* self) { return specs_of(self, nullptr); }

Ref optional_count(const std::optional<std::uint64_t>& count) {
  return count ? to_py(*count) : none();
}

Ref specs_sense(PyObject* self, void*) {
  const Specs s = self_specs(self);
  return s.sense ? to_py(*s.sense) : none();
}

// The members of a set of enum values up to `last`, in value order; None for no set.
template <class E, class Set>
Ref members_or_none(const std::optional<Set>& set, E last) {
  if (!set) return none();
  std::vector<E> members;
  // The bound is inclusive and the values are taken to run from 0 without gaps. With members 0 and
  // 2 and a last value of 3, the loop tests 0, 1, 2, 3 and lists 0 and 2, whatever order they were
  // given in.
  for (std::uint8_t v = 0; v <= static_cast<std::uint8_t>(last); ++v) {
    if (set->contains(static_cast<E>(v))) members.push_back(static_cast<E>(v));
  }
  return list_from(members, [](E e) { return to_py(e); });
}

Ref specs_vtypes(PyObject* self, void*) {
  // Real is passed as the highest Vtype. A Vtype with a larger value would be left out of the list
  // unless this bound moved with it.
  return members_or_none(self_specs(self).vtypes, Vtype::Real);
}

Ref specs_constraints(PyObject* self, void*) {
  return members_or_none(self_specs(self).constraints, Ctype::GreaterEqual);
}

Ref specs_max_degree(PyObject* self, void*) { return optional_count(self_specs(self).max_degree); }
Ref specs_max_constraint_degree(PyObject* self, void*) {
  return optional_count(self_specs(self).max_constraint_degree);
}
Ref specs_max_num_variables(PyObject* self, void*) {
  return optional_count(self_specs(self).max_num_variables);
}

constexpr const char* kOtherParams[] = {"other"};

// The direction matters: the receiver is tested against the requirements in `other`. Both values
// are copied out one after the other, so passing an object to its own satisfies never needs two
// borrows at once.
Ref specs_satisfies(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"PyModelSpecs", "satisfies", kOtherParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  const Specs s = self_specs(self);
  const Specs required = specs_of(a[0], "other");
  return to_py(in_body([&] { return s.satisfies(required); }));
}

Ref specs_str(PyObject* self) {
  const Specs s = self_specs(self);
  return to_py(in_body([&] { return text::specs_repr(s); }));
}

PyMethodDef specs_methods[] = {
    method<&specs_satisfies>("satisfies", "satisfies($self, other)\n--\n\n"),
};
PyGetSetDef specs_properties[] = {
    property<&specs_sense>("sense"),
    property<&specs_vtypes>("vtypes"),
    property<&specs_constraints>("constraints"),
    property<&specs_max_degree>("max_degree"),
    property<&specs_max_constraint_degree>("max_constraint_degree"),
    property<&specs_max_num_variables>("max_num_variables"),
};
// specs_new already has the raw tp_new signature and enters through run_entry itself, so a plain
// cast is enough. specs_str returns a Ref and goes through the slot wrapper, once for str and once
// for repr.
PyType_Slot specs_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&specs_new)},
    slot<Py_tp_str, &specs_str>(),
    slot<Py_tp_repr, &specs_str>(),
};
const MethodBlock specs_block{specs_methods, specs_properties, specs_slots, {}};

}  // namespace

constinit TypeCell model_specs_type{
    {"PyModelSpecs",
     "PyModelSpecs(sense, vtypes, constraints, max_degree, max_constraint_degree, "
     "max_num_variables)\n--\n\n",
     false, sizeof(Object<PySpecsData>), &dealloc<PySpecsData>, &specs_block}};

Ref new_specs(const Specs& specs) { return create_object(model_specs_type, PySpecsData{specs}); }

// The borrow is a temporary that ends with the return statement, after the Specs is copied, so the
// result does not depend on the object staying alive.
Specs specs_of(PyObject* object, const char* param) {
  return borrow_ref<PySpecsData>(model_specs_type, object, param)->specs;
}

}  // namespace vk::py
