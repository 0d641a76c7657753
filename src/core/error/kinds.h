/*
 * Holds one row per error kind and hands each row to whatever macro the user passes as X, so code
 * built from the table cannot drift apart. error.h expands it for the enum, the kind count, the
 * factory declarations and the friend declarations, each time with a short-lived macro of the same
 * four parameters. Rows carry no separator; the passed macro supplies it, a comma for the enum or
 * +1 for the count, which sums 33 rows to 33. A row's position is its number, so inserting or
 * moving one renumbers those after it: Compression, the eighth row, is 7.
 */
#pragma once

// The error kinds, in number order (0 to 32): the one table that the enum, the factories in
// vk::err, the display templates and the debug forms are generated from. Each row is
// X(Kind, factory, Payload, "template"); the template has one "{}" per payload text, the name
// first. Payload is None, Message or NameMessage.
#define VK_ERROR_KINDS(X)                                                                          \
  X(DifferentEnvironments, different_environments, None, "different environments encountered")     \
  X(VariableExists, variable_exists, Message, "variable exists: {}")                               \
  X(VariableNotExisting, variable_not_existing, Message, "variable does not exist: {}")            \
  X(VariableNameInvalid, variable_name_invalid, NameMessage, "variable name '{}' invalid: {}")     \
  X(ConstraintNameInvalid, constraint_name_invalid, Message, "constraint name invalid: {}")        \
  X(InvalidBounds, invalid_bounds, Message, "invalid bounds: {}")                                  \
  X(InvalidInversion, invalid_inversion, Message, "invalid inversion: {}")                         \
  X(Compression, compression, Message, "compression failed: {}")                                   \
  X(Decoding, decoding, Message, "decoding failed: {}")                                            \
  X(Formatter, formatter, Message, "formatting failed: {}")                                        \
  X(UnsupportedOperation, unsupported_operation, Message, "the operation '{}' is not supported")   \
  X(Internal, internal, Message, "internal VeskModel error: '{}'")                                 \
  X(Dtype, dtype, Message, "invalid data type: {}")                                                \
  X(Computation, computation, Message, "error during computation: {}")                             \
  X(NoConstraintForKey, no_constraint_for_key, Message, "no constraint for key: {}")               \
  X(DuplicateConstraintName, duplicate_constraint_name, Message, "duplicate constraint name: {}")  \
  X(ModelNotQuadratic, model_not_quadratic, None, "the model is not linear or quadratic")          \
  X(ModelNotUnconstrained, model_not_unconstrained, None, "the model is not unconstrained")        \
  X(ModelSenseNotMinimize, model_sense_not_minimize, None, "the model's sense is not Minimize")    \
  X(Vtype, vtype, Message, "unexpected Vtype: {}")                                                 \
  X(Translation, translation, Message, "translation error: {}")                                    \
  X(IndexOutOfBounds, index_out_of_bounds, Message, "index out of bounds: {}")                     \
  X(Evaluation, evaluation, Message, "error in evaluation: {}")                                    \
  X(SampleIncorrectLength, sample_incorrect_length, Message, "sample incorrect length: {}")        \
  X(SampleUnexpectedVariable, sample_unexpected_variable, Message,                                 \
    "sample contains unexpected variable: {}")                                                     \
  X(SampleIncompatibleVtype, sample_incompatible_vtype, None,                                      \
    "sample contains incompatible variable assignments")                                           \
  X(VariableNames, variable_names, Message, "{}")                                                  \
  X(TransformationPass, transformation_pass, NameMessage, "error in Transformation pass '{}': {}") \
  X(AnalysisPass, analysis_pass, NameMessage, "error in Analysis pass '{}': {}")                   \
  X(IfElsePass, if_else_pass, Message, "error in IfElse pass: {}")                                 \
  X(MetaAnalysisPass, meta_analysis_pass, NameMessage, "error in MetaAnalysis pass '{}': {}")      \
  X(Compilation, compilation, Message, "compilation error: {}")                                    \
  X(RandomSampling, random_sampling, Message, "random sampling failed due to: {}")

// A factory's parameter list for each payload.
#define VK_ERROR_PARAMS_None
// The payload word of a row is pasted onto VK_ERROR_PARAMS_ to pick one of these lists, so a new
// payload word needs its own macro here. VariableExists has Message and yields
// variable_exists(std::string message), while None expands to nothing and yields
// different_environments(). The factory and friend declarations share the list, which keeps their
// signatures equal.
#define VK_ERROR_PARAMS_Message std::string message
// The comma here separates two parameters once the list lands inside a factory's parentheses. Both
// have the same type, so swapped arguments still compile; the name must come first, as in the
// templates: variable_name_invalid with x and reserved stands for "variable name 'x' invalid:
// reserved".
#define VK_ERROR_PARAMS_NameMessage std::string name, std::string message
