#pragma once

#include <Python.h>

#include <cstdint>
#include <string_view>

namespace vk {
class Error;
enum class ErrorKind : std::uint8_t;
}  // namespace vk

namespace vk::py {

/// The module's exception classes, in the order the module adds them.
enum class ExcClass : std::uint8_t {
  VeskModel,
  UnsupportedOperation,
  Compression,
  InternalPanic,
  Computation,
  DuplicateConstraintName,
  VariableOutOfRange,
  VariableExists,
  VariableNotExisting,
  VariableCreation,
  VariablesFromDifferentEnvs,
  DifferentEnvs,
  NoActiveEnvironmentFound,
  MultipleActiveEnvironments,
  Decode,
  IllegalConstraintName,
  Translation,
  ModelNotQuadratic,
  ModelNotUnconstrained,
  ModelSenseNotMinimize,
  ModelVtype,
  VariableNames,
  Evaluation,
  SolutionTranslation,
  SampleIncorrectLength,
  SampleUnexpectedVariable,
  SampleIncompatibleVtype,
  StartCannotBeInferred,
  SampleColCreation,
  NoConstraintForKey,
  Transformation,
  TransformationPass,
  AnalysisPass,
  IfElsePass,
  MetaAnalysisPass,
  Compilation,
  RandomSampling,
};

inline constexpr int kExcClassCount = 37;

/// The class name ("PyDecodeError"), also its attribute name in the module.
const char* exception_name(ExcClass cls) noexcept;

/// The class object, created on first use and kept for the life of the process (borrowed).
/// Needs the GIL. Throws vk::InternalFault if the interpreter refuses to create it.
PyObject* exception_type(ExcClass cls);

/// The class an error kind is raised as; nullptr for IndexOutOfBounds (the built-in IndexError).
PyObject* exception_type_for(ErrorKind kind);

/// Sets the interpreter's error from a core error: its kind's class, its display text.
void set_error(const vk::Error& error);

/// Sets the interpreter's error to `type` with `message` as its one argument.
void set_error(PyObject* type, std::string_view message);

/// The class for faults caught outside a body (derived from BaseException, not exported).
PyObject* boundary_fault_type();

}  // namespace vk::py
