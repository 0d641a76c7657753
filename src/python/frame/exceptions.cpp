/*
 * Builds the binding layer's Python exception classes on first request from a static table, and
 * turns core errors into pending Python exceptions. An error kind indexes kKindClass to find a
 * class, the class indexes kClasses for its name, base and doc, and the same index picks the cell
 * of g_cells that keeps the finished type. set_error follows that path and leaves the exception
 * set in the interpreter. The root class also receives a `__reduce__` that its descendants
 * inherit, which lets their instances be pickled by way of the module.
 */
#include "frame/exceptions.h"

#include <array>
#include <string>

#include "error/error.h"
#include "error/fault.h"
#include "frame/ref.h"

namespace vk::py {
namespace {

// What is needed to create one class. A row is found by casting an ExcClass to an index, so row
// order must equal enumerator order: a class added to the enum needs its row at the same position
// and a higher kExcClassCount.
struct ClassRow {
  // Must begin with "builtins.errors.", because exception_name skips that many characters without
  // looking at them.
  const char* qualified_name;
  ExcClass base;  // ignored for the root
  // May be null, as in the SolutionTranslation row; the class is then created without a docstring.
  const char* doc;
};

// sizeof counts the terminating NUL, hence the minus one: 17 - 1 = 16, and
// "builtins.errors.PyDecodeError" + 16 points at "PyDecodeError".
constexpr std::size_t kQualifiedPrefix = sizeof("builtins.errors.") - 1;

// A row too many does not compile, but a row too few does: the array's tail is then zeroed and the
// last classes have a null name. Bases are named by enumerator, so a row may refer to any other as
// long as the chain ends at the root; Translation, for example, is the base of the five rows that
// follow it.
const std::array<ClassRow, kExcClassCount> kClasses{{
    {"builtins.errors.PyVeskModelError", ExcClass::VeskModel, "The based VeskModel error type."},
    {"builtins.errors.PyUnsupportedOperationError", ExcClass::VeskModel,
     "Raised when an operation is used on an unsupported type."},
    {"builtins.errors.PyCompressionError", ExcClass::VeskModel,
     "Raised when an error occurred during the compression step of encoding."},
    {"builtins.errors.PyInternalPanicError", ExcClass::VeskModel,
     "Raised when an internal and unrecoverable error occurred."},
    {"builtins.errors.PyComputationError", ExcClass::VeskModel,
     "Raised when an error occurred in an internal computation."},
    {"builtins.errors.PyDuplicateConstraintNameError", ExcClass::VeskModel,
     "Raised when a duplicate constraint name is used."},
    {"builtins.errors.PyVariableOutOfRangeError", ExcClass::VeskModel,
     "Raised when a variable referenced in an expression is out of bounds for the environment.\n"
     "\n"
     "This error typically occurs when querying coefficients (linear, quadratic,\n"
     "or higher-order) from an `Expression` using a `Variable` whose index does not\n"
     "exist in the environment's internal registry.\n"
     "\n"
     "This may happen if:\n"
     "    - A variable is used from a different environment\n"
     "    - A variable was removed or never registered properly\n"
     "    - A raw index or tuple refers to a non-existent variable ID"},
    {"builtins.errors.PyVariableExistsError", ExcClass::VeskModel,
     "Raised when trying to create a variable with a name that already exists.\n"
     "\n"
     "Variable names must be unique within an `Environment`. Attempting to redefine\n"
     "a variable with the same name will raise this exception."},
    {"builtins.errors.PyVariableNotExistingError", ExcClass::VeskModel,
     "Raised when trying to get a variable with a name that does not exist."},
    {"builtins.errors.PyVariableCreationError", ExcClass::VeskModel,
     "Raised when an error occurs during the creation of a variable.\n"
     "\n"
     "For example, binary and spin variables cannot be created with bounds."},
    {"builtins.errors.PyVariablesFromDifferentEnvsError", ExcClass::VeskModel,
     "Raised when multiple variables from different environments are used together.\n"
     "\n"
     "All variables in an expression or constraint must belong to the same\n"
     "`Environment`. Mixing across environments is disallowed to ensure consistency."},
    {"builtins.errors.PyDifferentEnvsError", ExcClass::VeskModel,
     "Raised when two incompatible environments are passed to a model or operation.\n"
     "\n"
     "Unlike `VariablesFromDifferentEnvsError`, this error may occur at the model level\n"
     "or in structural operations that require consistency across multiple environments."},
    {"builtins.errors.PyNoActiveEnvironmentFoundError", ExcClass::VeskModel,
     "Raised when a variable or expression is created without an active environment context.\n"
     "\n"
     "This typically happens when not using `with Environment(): ...` and no environment\n"
     "was explicitly provided."},
    {"builtins.errors.PyMultipleActiveEnvironmentsError", ExcClass::VeskModel,
     "Raised when multiple environments are active simultaneously.\n"
     "\n"
     "This is a logic error, since `vesk_model` only supports one active environment\n"
     "at a time. This is enforced to maintain clarity and safety."},
    {"builtins.errors.PyDecodeError", ExcClass::VeskModel,
     "Raised when decoding or deserialization of binary data fails.\n"
     "\n"
     "This can occur if the encoded data is corrupted, incompatible, or not generated\n"
     "by `.encode()`."},
    {"builtins.errors.PyIllegalConstraintNameError", ExcClass::VeskModel,
     "Raised when a constraint is tried to be created with an illegal name."},
    {"builtins.errors.PyTranslationError", ExcClass::VeskModel,
     "Raised when an error occurred during translation."},
    {"builtins.errors.PyModelNotQuadraticError", ExcClass::Translation,
     "Raised when a model is expected to be quadratic but contains higher-order terms.\n"
     "\n"
     "Some solvers or transformations require the model to have at most quadratic\n"
     "expressions. This error signals that unsupported terms were detected."},
    {"builtins.errors.PyModelNotUnconstrainedError", ExcClass::Translation,
     "Raised when an operation requires an unconstrained model, but constraints are present.\n"
     "\n"
     "Some solution methods may only work on unconstrained models, such as when\n"
     "transforming a symbolic model to a low-level format."},
    {"builtins.errors.PyModelSenseNotMinimizeError", ExcClass::Translation,
     "Raised when an operation requires a model with minimization sense, but has maximization "
     "sense.\n"
     "\n"
     "Some model formats only work with minimization sense. In this case, consider\n"
     "setting the sense to `minimize` before the transformation, and multiplying the\n"
     "objective by `-1` if necessary."},
    {"builtins.errors.PyModelVtypeError", ExcClass::Translation,
     "Raised when an operation has certain constraints on a model's variable types that are "
     "violated.\n"
     "\n"
     "Some solution methods may only work on models where all variables have the same\n"
     "type, or where only certain variable types are permitted."},
    {"builtins.errors.PyVariableNamesError", ExcClass::Translation,
     "Raised when the QuboTranslator tries to create a model from a QUBO matrix, but the "
     "provided variable names are invalid.\n"
     "\n"
     "If variable names are provided to the QuboTranslator, they have to be unique, and the "
     "number of names has to match the number of variables in the QUBO matrix."},
    {"builtins.errors.PyEvaluationError", ExcClass::VeskModel,
     "Raised when an error occured during evaluation of a model."},
    {"builtins.errors.PySolutionTranslationError", ExcClass::VeskModel, nullptr},
    {"builtins.errors.PySampleIncorrectLengthError", ExcClass::SolutionTranslation,
     "Raised when a sample length is different from the number of model variables.\n"
     "\n"
     "When an external solution format is translated to an VeskModel Solution, the number of\n"
     "variable assignments in the solution's sample has to exactly match the number of\n"
     "variables in the model environment that is passed to the translator."},
    {"builtins.errors.PySampleUnexpectedVariableError", ExcClass::SolutionTranslation,
     "Raised when a sample contains a variable with a name that is not present in the "
     "environment.\n"
     "\n"
     "When a sample is translated to an VeskModel Result, the currently active environment has "
     "to\n"
     "contain the same variables as the sample."},
    {"builtins.errors.PySampleIncompatibleVtypeError", ExcClass::SolutionTranslation,
     "Raised when a sample's assignments have variable types incompatible with the model's "
     "variable types.\n"
     "\n"
     "When an external solution format is translated to a VeskModel Solution, the variable\n"
     "assignments are tried to be converted into the model's corresponding variable type.\n"
     "This may fail when the assignment types are incompatible.\n"
     "\n"
     "Note that conversions with precision loss or truncation are admitted, but\n"
     "conversions of variables outside the permitted range will fail."},
    {"builtins.errors.PyStartCannotBeInferredError", ExcClass::VeskModel,
     "To be raised when the start value in the quicksum cannot be inferred."},
    {"builtins.errors.PySampleColCreationError", ExcClass::VeskModel,
     "Raised when an error occured during creation of a sample column."},
    {"builtins.errors.PyNoConstraintForKeyError", ExcClass::VeskModel,
     "Raised getting a constraint from the constraints that does not exist."},
    {"builtins.errors.PyTransformationError", ExcClass::VeskModel,
     "Raised when an error occured during a transformation."},
    {"builtins.errors.PyTransformationPassError", ExcClass::Transformation,
     "Raised when an error occured during execution of a transformation pass."},
    {"builtins.errors.PyAnalysisPassError", ExcClass::Transformation,
     "Raised when an error occured during execution of an analysis pass."},
    {"builtins.errors.PyIfElsePassError", ExcClass::Transformation,
     "Raised when an error occured during execution of an analysis pass."},
    {"builtins.errors.PyMetaAnalysisPassError", ExcClass::Transformation,
     "Raised when an error occured during execution of a meta analysis pass."},
    {"builtins.errors.PyCompilationError", ExcClass::Transformation,
     "Raised when an error occured during compilation."},
    {"builtins.errors.PyRandomSamplingError", ExcClass::VeskModel,
     "Raised when an error occured during random sampling."},
}};

// Class per error kind; IndexOutOfBounds has none (the built-in IndexError).
constexpr int kBuiltinIndexError = -1;
// Indexed by the numeric value of ErrorKind, so the entries must keep that enum's order. Kinds may
// share a class: entries 6 and 10 both give UnsupportedOperation. The elements are int rather than
// ExcClass so that -1 fits beside the class indices. An entry missing at the end would compile and
// read as 0, which is ExcClass::VeskModel.
constexpr std::array<int, kErrorKindCount> kKindClass{{
    static_cast<int>(ExcClass::DifferentEnvs),
    static_cast<int>(ExcClass::VariableExists),
    static_cast<int>(ExcClass::VariableNotExisting),
    static_cast<int>(ExcClass::VariableNames),
    static_cast<int>(ExcClass::IllegalConstraintName),
    static_cast<int>(ExcClass::VariableCreation),
    static_cast<int>(ExcClass::UnsupportedOperation),
    static_cast<int>(ExcClass::Compression),
    static_cast<int>(ExcClass::Decode),
    static_cast<int>(ExcClass::VeskModel),
    static_cast<int>(ExcClass::UnsupportedOperation),
    static_cast<int>(ExcClass::VeskModel),
    static_cast<int>(ExcClass::SampleColCreation),
    static_cast<int>(ExcClass::Computation),
    static_cast<int>(ExcClass::NoConstraintForKey),
    static_cast<int>(ExcClass::DuplicateConstraintName),
    static_cast<int>(ExcClass::ModelNotQuadratic),
    static_cast<int>(ExcClass::ModelNotUnconstrained),
    static_cast<int>(ExcClass::ModelSenseNotMinimize),
    static_cast<int>(ExcClass::ModelVtype),
    static_cast<int>(ExcClass::Translation),
    kBuiltinIndexError,
    static_cast<int>(ExcClass::Evaluation),
    static_cast<int>(ExcClass::SampleIncorrectLength),
    static_cast<int>(ExcClass::SampleUnexpectedVariable),
    static_cast<int>(ExcClass::SampleIncompatibleVtype),
    static_cast<int>(ExcClass::VariableNames),
    static_cast<int>(ExcClass::TransformationPass),
    static_cast<int>(ExcClass::AnalysisPass),
    static_cast<int>(ExcClass::IfElsePass),
    static_cast<int>(ExcClass::MetaAnalysisPass),
    static_cast<int>(ExcClass::Compilation),
    static_cast<int>(ExcClass::RandomSampling),
}};

// Set cells are never cleared: every class lives as long as the process. All access holds
// the GIL, and creation never releases it, so a plain cell is race-free.
std::array<PyObject*, kExcClassCount> g_cells{};

// The interpreter's pending error as text, for fault reports; clears it.
std::string take_error_text() {
  // Fetching comes first because it takes the error out of the interpreter, and PyObject_Repr must
  // not be called while one is set. The three pointers come back as owned references, and each may
  // be null.
  PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
  PyErr_Fetch(&type, &value, &trace);
  std::string text = "unknown error";
  // The value's repr says the most, such as ValueError('x'); an error without a value shows its
  // type instead. With no error pending both are null and the default text stays.
  PyObject* shown = value ? PyObject_Repr(value) : (type ? PyObject_Repr(type) : nullptr);
  if (shown) {
    // The UTF-8 buffer belongs to `shown`, so it is copied into `text` before the reference is
    // dropped. A repr that cannot be encoded, for example one with a lone surrogate, gives null
    // and keeps the default text.
    if (const char* utf8 = PyUnicode_AsUTF8(shown)) text = utf8;
    Py_DECREF(shown);
  }
  // The fetch already removed the original error; this clears a new one set by a failing repr or
  // encoding.
  PyErr_Clear();
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(trace);
  return text;
}

// Moves the pending Python error into the fault's text, so that no interpreter error is left set
// beside the C++ exception. It must be called while that error is still pending, or the text says
// only "unknown error".
[[noreturn]] void creation_failed() {
  fault("Failed to initialize new exception type.: " + take_error_text());
}

// The row of one of the module's classes; -1 for any other class.
int own_class(PyTypeObject* type) noexcept {
  // Compares identity, not inheritance, so a Python subclass of one of these classes yields -1.
  // Cells of classes not yet created are null and match no type.
  for (std::size_t i = 0; i < g_cells.size(); ++i) {
    if (g_cells[i] == reinterpret_cast<PyObject*>(type)) return static_cast<int>(i);
  }
  return -1;
}

// `module_name.name`, or null with the interpreter's error set.
Ref library_function(const char* module_name, const char* name) noexcept {
  // A failed import leaves its error set, and the attribute lookup is then skipped, as it must not
  // run with an error pending.
  const Ref module = Ref::steal(PyImport_ImportModule(module_name));
  return module ? Ref::steal(PyObject_GetAttrString(module.get(), name)) : Ref{};
}

// pickle finds a class by its __module__, and "builtins.errors" is no module, so an error is
// rebuilt through the module that holds the class instead:
// next(map(operator.methodcaller(name, *args), map(__import__, ["_vk"]))), every part of
// which pickles by reference. A subclass from Python code keeps the default, which names
// its own importable class.
PyObject* reduce_error(PyObject* self, PyObject* /*unused*/) noexcept {
  // Uses the exact type of the instance: a subclass inherits this method too, but the module has
  // no attribute under its name to rebuild it from.
  const int row = own_class(Py_TYPE(self));
  if (row < 0) {
    // Taken from BaseException itself and called with `self` as a plain argument. Looking
    // `__reduce__` up on the instance would find this function again and recurse without end.
    const Ref base = Ref::steal(PyObject_GetAttrString(PyExc_BaseException, "__reduce__"));
    return base ? PyObject_CallOneArg(base.get(), self) : nullptr;
  }
  // Python code can assign `args`, so the current value is read. PySequence_Concat below needs a
  // tuple on both sides, which PySequence_Tuple ensures for the right one.
  const Ref given = Ref::steal(PyObject_GetAttrString(self, "args"));
  const Ref args = given ? Ref::steal(PySequence_Tuple(given.get())) : Ref{};
  if (!args) return nullptr;
  // Puts the class name in front of the error's own arguments: PyDecodeError("bad") gives
  // ("PyDecodeError",) + ("bad",), and the caller built from it performs
  // module.PyDecodeError("bad").
  const Ref head = Ref::steal(Py_BuildValue("(s)", exception_name(static_cast<ExcClass>(row))));
  const Ref caller_args = head ? Ref::steal(PySequence_Concat(head.get(), args.get())) : Ref{};
  if (!caller_args) return nullptr;
  const Ref methodcaller = library_function("operator", "methodcaller");
  const Ref caller = methodcaller
                         ? Ref::steal(PyObject_Call(methodcaller.get(), caller_args.get(), nullptr))
                         : Ref{};
  if (!caller) return nullptr;
  // From here on each step runs only if the one before gave an object. The first failure leaves
  // its Python error set, turns the remaining refs null and is reported once, by the test on
  // `dict`.
  const Ref import = library_function("builtins", "__import__");
  const Ref map = import ? library_function("builtins", "map") : Ref{};
  const Ref next = map ? library_function("builtins", "next") : Ref{};
  // One name in the list means one item from the maps, which is what the single call of next
  // takes.
  const Ref names = next ? Ref::steal(Py_BuildValue("[s]", "_vk")) : Ref{};
  const Ref modules =
      names
          ? Ref::steal(PyObject_CallFunctionObjArgs(map.get(), import.get(), names.get(), nullptr))
          : Ref{};
  // Both maps are lazy, so nothing is imported or constructed while pickling. On loading, next
  // pulls one item through the chain: `__import__("_vk")` returns the module, and the method
  // caller then looks up the class there and calls it.
  const Ref errors = modules ? Ref::steal(PyObject_CallFunctionObjArgs(map.get(), caller.get(),
                                                                       modules.get(), nullptr))
                             : Ref{};
  // An instance without attributes yields an empty dictionary here, and the result then omits the
  // third element, the state.
  const Ref dict = errors ? Ref::steal(PyObject_GenericGetDict(self, nullptr)) : Ref{};
  if (!dict) return nullptr;
  // The attributes (a note, one's own fields) go along as the state pickle sets back.
  return PyDict_GET_SIZE(dict.get()) > 0
             ? Py_BuildValue("O(O)O", next.get(), errors.get(), dict.get())
             : Py_BuildValue("O(O)", next.get(), errors.get());
}

// Needs static storage: the method descriptor keeps a pointer to this definition for as long as
// the root class exists. METH_NOARGS makes the interpreter pass null as the second argument.
PyMethodDef kReduceDef{"__reduce__", reduce_error, METH_NOARGS, nullptr};

// Only the root gets the method; every other class inherits it.
void add_reduce(PyObject* root) {
  // A method descriptor binds to the instance on lookup, so `error.__reduce__()` reaches
  // reduce_error with the error as `self`.
  PyObject* descr = PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(root), &kReduceDef);
  if (!descr || PyObject_SetAttrString(root, "__reduce__", descr) < 0) {
    Py_XDECREF(descr);
    // The caller stores the class in its cell only after this function returns, and
    // creation_failed does not return, so the new reference has to be released here. The cell
    // stays null and a later request starts afresh.
    Py_DECREF(root);
    creation_failed();
  }
  // Setting the attribute took a reference of its own.
  Py_DECREF(descr);
}

}  // namespace

// Returns a pointer into the table's string literal, so it stays valid for the whole process and
// must not be freed. reduce_error writes this name into pickles, so renaming a class makes errors
// pickled earlier impossible to load.
const char* exception_name(ExcClass cls) noexcept {
  return kClasses[static_cast<std::size_t>(cls)].qualified_name + kQualifiedPrefix;
}

// Creates missing base classes first by calling itself: a first request for ModelNotQuadratic asks
// for Translation, which asks for VeskModel, and each fills its own cell on the way back. Later
// requests return the stored pointer.
PyObject* exception_type(ExcClass cls) {
  // A reference to the cell, so the assignment at the end fills the table. The array has a fixed
  // size, so the reference stays valid while the recursive call fills other cells.
  PyObject*& cell = g_cells[static_cast<std::size_t>(cls)];
  if (cell) return cell;
  const ClassRow& row = kClasses[static_cast<std::size_t>(cls)];
  // The root's row names the root itself as base; following it would recurse forever, so the root
  // derives from the built-in Exception.
  PyObject* base = cls == ExcClass::VeskModel ? PyExc_Exception : exception_type(row.base);
  // The name is split at its last dot, giving `__module__` "builtins.errors" and `__name__`
  // "PyDecodeError". The result is a new reference.
  PyObject* created = PyErr_NewExceptionWithDoc(row.qualified_name, row.doc, base, nullptr);
  if (!created) creation_failed();
  // Done before the cell is filled, so a root without its `__reduce__` is not handed out, and
  // before a derived class is created from it.
  if (cls == ExcClass::VeskModel) add_reduce(created);
  // The cell keeps the new reference; callers get a borrowed one and must not release it.
  cell = created;
  return cell;
}

// A null result is an answer, not a failure: no Python error is set and the caller substitutes
// IndexError. Failing to create the class throws instead.
PyObject* exception_type_for(ErrorKind kind) {
  const int cls = kKindClass[static_cast<std::size_t>(kind)];
  return cls == kBuiltinIndexError ? nullptr : exception_type(static_cast<ExcClass>(cls));
}

// The length is passed explicitly because a string_view need not end in a NUL, and a message may
// contain one. `type` is only borrowed.
void set_error(PyObject* type, std::string_view message) {
  PyObject* text =
      PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size()));
  if (!text) return;  // the interpreter's own error (memory, bad UTF-8) stands
  // PyErr_SetObject takes its own references, so `text` is released afterwards.
  PyErr_SetObject(type, text);
  Py_DECREF(text);
}

// The first error of a class also creates that class here, so this can throw an internal fault
// rather than set the error.
void set_error(const vk::Error& error) {
  PyObject* type = exception_type_for(error.kind());
  set_error(type ? type : PyExc_IndexError, error.display());
}

// Kept in a cell of its own rather than in kClasses, so own_class does not know it and it does not
// inherit reduce_error. Since it derives from BaseException, a Python `except Exception` does not
// catch it. The static cell relies on the GIL just as g_cells does.
PyObject* boundary_fault_type() {
  static PyObject* cell = nullptr;
  if (cell) return cell;
  PyObject* created = PyErr_NewExceptionWithDoc(
      "_vk.BoundaryFault",
      "Raised when an internal fault escapes outside the body of an operation.",
      PyExc_BaseException, nullptr);
  if (!created) creation_failed();
  cell = created;
  return cell;
}

}  // namespace vk::py
