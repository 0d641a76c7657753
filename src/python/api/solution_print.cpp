// PySolution: print, str, repr and the comparison.
#include <string>

#include "api/pins.h"
#include "api/solution.h"
#include "frame/args.h"
#include "frame/convert.h"
#include "text/options.h"
#include "text/solution_print.h"

namespace vk::py {
namespace {

// The order here fixes the slots solution_print reads: a[0] is the layout and a[5] the metadata
// position, so moving a name means moving its index there too.
constexpr const char* kPrintParams[] = {"layout",    "max_line_len",     "max_col_len",
                                        "max_lines", "max_var_name_len", "show_metadata"};
// The 6 has to agree with the number of names above and with the size of the array `a` in
// solution_print.
constexpr Signature kPrintSig{"PySolution", "print", kPrintParams, 6};

Held<Solution> record_of(PyObject* self) { return solution_of(self, nullptr); }

// `lead` must end just where the number belongs, since the value is appended to it: a max_col_len
// of 0 ends in "actual value: 0".
void check_minimum(std::uint64_t value, std::uint64_t minimum, const char* lead) {
  if (value < minimum) throw Raise{PyExc_ValueError, lead + std::to_string(value)};
}

Ref solution_print(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[6];
  parse_args(kPrintSig, args, nargs, kwnames, a);
  // Taken before the options are read, so a failure to get the record is reported ahead of a bad
  // option.
  const auto sol = record_of(self);
  text::SolutionPrintOptions options;
  const std::string layout = extract_str(a[0], "layout");
  const auto selector = text::parse_layout(layout);
  if (!selector) throw Raise{PyExc_ValueError, text::invalid_layout_message(layout)};
  options.layout = *selector;
  // All six arguments are converted before a minimum is tested, so a max_line_len of 3 together
  // with an unknown show_metadata reports the metadata.
  options.max_line_len = static_cast<std::uint64_t>(extract_non_negative(a[1], "max_line_len"));
  options.max_col_len = static_cast<std::uint64_t>(extract_non_negative(a[2], "max_col_len"));
  options.max_lines = static_cast<std::uint64_t>(extract_non_negative(a[3], "max_lines"));
  options.max_var_name_len =
      static_cast<std::uint64_t>(extract_non_negative(a[4], "max_var_name_len"));
  const std::string metadata = extract_str(a[5], "show_metadata");
  const auto position = text::parse_metadata_position(metadata);
  if (!position) throw Raise{PyExc_ValueError, text::invalid_metadata_position_message(metadata)};
  options.show_metadata = *position;
  // The first message's backtick placement is the established text.
  check_minimum(options.max_line_len, 5, "`max_line_len needs` to be at least 5; actual value: ");
  check_minimum(options.max_col_len, 1, "`max_col_len` needs to be at least 1; actual value: ");
  check_minimum(options.max_lines, 1, "`max_lines` needs to be at least 1; actual value: ");
  check_minimum(options.max_var_name_len, 1,
                "`max_var_name_len` needs to be at least 1; actual value: ");
  return in_body([&] { return to_py(text::solution_table(*sol, options)); });
}

Ref solution_str(PyObject* self) {
  const auto sol = record_of(self);
  return in_body([&] { return to_py(text::solution_table(*sol, text::plain_options())); });
}

Ref solution_repr(PyObject* self) {
  const auto sol = record_of(self);
  return in_body([&] { return to_py(text::solution_repr(*sol)); });
}

// Orderings such as `<` give NotImplemented, and `!=` is derived from `==` so that the two cannot
// disagree.
Ref solution_compare(PyObject* self, PyObject* other, int op) {
  if (op == Py_NE) return not_equal_via_eq(self, other);
  if (op != Py_EQ) return not_implemented();
  std::shared_ptr<Solution> first, second;
  try {
    // Both pointers are fetched before either is wrapped in Held, so a failure on `other` leaves
    // through the catch with no hold made.
    first = solution_unpinned(self, nullptr);
    second = solution_unpinned(other, nullptr);
  } catch (const PythonError&) {
    // NotImplemented is a normal result, and CPython rejects a result returned with an error still
    // set. For `==`, Python then tries the other operand and finally compares identity.
    PyErr_Clear();
    return not_implemented();
  }
  const Held<Solution> a(std::move(first)), b(std::move(second));
  return to_py(in_body([&] { return *a == *b; }));
}

PyMethodDef print_methods[] = {
    method<&solution_print>("print",
                            "print($self, layout, max_line_len, max_col_len, max_lines, "
                            "max_var_name_len, show_metadata)\n--\n\n"),
};
PyType_Slot print_slots[] = {
    slot<Py_tp_str, &solution_str>(),
    slot<Py_tp_repr, &solution_repr>(),
    slot<Py_tp_richcompare, &solution_compare>(),
};

}  // namespace

const MethodBlock solution_print_block{print_methods, {}, print_slots, {}};
}  // namespace vk::py
