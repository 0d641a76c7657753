/*
 * Defines compile-time constants that tie the two directions of the codec together: a writer and a
 * reader of a message agree because both take the field number from the same entry. On the wire
 * the number is shifted left by three with the wire type in the low three bits, and the reader's
 * key parsing splits the two again. The name never reaches the wire; it serves the path of a
 * decoding error. Nothing here holds state. Numbers have meaning only inside their own message, so
 * the namespace matters as much as the constant, above all where two versions of a message use the
 * same constant name.
 */
#pragma once

// The fields of every message of the encoding, one namespace per message of vk.proto (named in
// the comment beside it): each field's number and name in one constant. Every writer and
// reader spells a field through this table, and each reader's name table lists its constants;
// a test checks the table against vk.proto, field by field.

#include <cstdint>

namespace vk::codec::tag {

/// A field of a message: its number on the wire, and its name in vk.proto, under which a
/// reader reports a failure inside it. It stands for its number wherever a tag is asked for.
struct Field {
  // Must be at least 1, since the reader refuses tag 0, and below 2^29, since the whole key has to
  // fit in 32 bits. Changing a number makes messages already written unreadable or, worse,
  // readable as something else. Numbers up to 15 give a one-byte key (15 << 3 | 5 = 125, below
  // 0x80); from 16 on the key takes two bytes.
  std::uint32_t number;
  // Points at a string literal in every entry below, so it needs no owner and stays valid for the
  // whole run.
  const char* name;
  // Deliberately implicit, so an entry can be passed as a tag argument, and constexpr, so it can
  // also be a case label in a switch over tags. The name is lost in the conversion: code that
  // reports an error needs the Field itself.
  constexpr operator std::uint32_t() const noexcept { return number; }
};

namespace versioned {  // SerVersioned
inline constexpr Field kVersion{1, "version"};
inline constexpr Field kData{2, "data"};
}  // namespace versioned

namespace compressed {  // SerCompressed
inline constexpr Field kCompressed{1, "compressed"};
// Same number and name as in the versioned message, yet a separate field: the two tables can
// change independently.
inline constexpr Field kData{2, "data"};
}  // namespace compressed

namespace expr {  // SerExpression
inline constexpr Field kNumVariables{1, "num_variables"};
inline constexpr Field kActive{2, "active"};
inline constexpr Field kOffset{3, "offset"};
inline constexpr Field kLinear{4, "linear"};
inline constexpr Field kQuadSize{5, "quad_size"};
inline constexpr Field kQuadNeighborhoodIndices{6, "quad_neighborhood_indices"};
inline constexpr Field kQuadNeighborhoods{7, "quad_neighborhoods"};
inline constexpr Field kQuadNeighborhoodsValues{8, "quad_neighborhoods_values"};
inline constexpr Field kQuadNeighborhoodsLen{9, "quad_neighborhoods_len"};
inline constexpr Field kHoSize{10, "ho_size"};
inline constexpr Field kHoValues{11, "ho_values"};
inline constexpr Field kHoIndices{12, "ho_indices"};
inline constexpr Field kHoLens{13, "ho_lens"};
}  // namespace expr

namespace expr_v1 {  // SerExpressionV1
inline constexpr Field kNumVariables{1, "num_variables"};
inline constexpr Field kActive{2, "active"};
inline constexpr Field kOffset{3, "offset"};
// Number 4 is called linear in the unversioned table, so the same number yields a different error
// path here.
inline constexpr Field kLinearValues{4, "linear_values"};
inline constexpr Field kQuadSize{5, "quad_size"};
inline constexpr Field kQuadNeighborhoodIndices{6, "quad_neighborhood_indices"};
inline constexpr Field kQuadNeighborhoods{7, "quad_neighborhoods"};
inline constexpr Field kQuadNeighborhoodsValues{8, "quad_neighborhoods_values"};
inline constexpr Field kQuadNeighborhoodsLen{9, "quad_neighborhoods_len"};
inline constexpr Field kHoSize{10, "ho_size"};
inline constexpr Field kHoValues{11, "ho_values"};
inline constexpr Field kHoIndices{12, "ho_indices"};
inline constexpr Field kHoLens{13, "ho_lens"};
inline constexpr Field kLinearIndices{14, "linear_indices"};
// The numbering jumps from 14 to 19, and from here the key takes two bytes.
inline constexpr Field kIsNew{19, "is_new"};
}  // namespace expr_v1

namespace env {  // SerEnvironment
// Numbering starts at 2 in both environment tables; neither has an entry for 1.
inline constexpr Field kVarcount{2, "varcount"};
inline constexpr Field kBinary{3, "binary"};
inline constexpr Field kSpin{4, "spin"};
inline constexpr Field kInteger{5, "integer"};
inline constexpr Field kReal{6, "real"};
inline constexpr Field kBinaryNames{7, "binary_names"};
inline constexpr Field kSpinNames{8, "spin_names"};
inline constexpr Field kIntegerNames{9, "integer_names"};
inline constexpr Field kRealNames{10, "real_names"};
inline constexpr Field kIntegerBoundsHasLower{11, "integer_bounds_has_lower"};
inline constexpr Field kIntegerBoundsHasUpper{12, "integer_bounds_has_upper"};
inline constexpr Field kIntegerBoundsLower{13, "integer_bounds_lower"};
inline constexpr Field kIntegerBoundsUpper{14, "integer_bounds_upper"};
inline constexpr Field kRealBoundsHasLower{15, "real_bounds_has_lower"};
inline constexpr Field kRealBoundsHasUpper{16, "real_bounds_has_upper"};
inline constexpr Field kRealBoundsLower{17, "real_bounds_lower"};
inline constexpr Field kRealBoundsUpper{18, "real_bounds_upper"};
inline constexpr Field kVariablesLen{19, "variables_len"};
inline constexpr Field kGhosts{20, "ghosts"};
inline constexpr Field kInvertedBinary{21, "inverted_binary"};
inline constexpr Field kInvertedBinaryNames{22, "inverted_binary_names"};
}  // namespace env

namespace env_v1 {  // SerEnvironmentV1
inline constexpr Field kVarcount{2, "varcount"};
inline constexpr Field kBinary{3, "binary"};
inline constexpr Field kSpin{4, "spin"};
inline constexpr Field kInteger{5, "integer"};
inline constexpr Field kReal{6, "real"};
inline constexpr Field kBinaryNames{7, "binary_names"};
inline constexpr Field kSpinNames{8, "spin_names"};
inline constexpr Field kIntegerNames{9, "integer_names"};
inline constexpr Field kRealNames{10, "real_names"};
inline constexpr Field kIntegerBoundsHasLower{11, "integer_bounds_has_lower"};
inline constexpr Field kIntegerBoundsHasUpper{12, "integer_bounds_has_upper"};
inline constexpr Field kIntegerBoundsLower{13, "integer_bounds_lower"};
inline constexpr Field kIntegerBoundsUpper{14, "integer_bounds_upper"};
inline constexpr Field kRealBoundsHasLower{15, "real_bounds_has_lower"};
inline constexpr Field kRealBoundsHasUpper{16, "real_bounds_has_upper"};
inline constexpr Field kRealBoundsLower{17, "real_bounds_lower"};
inline constexpr Field kRealBoundsUpper{18, "real_bounds_upper"};
// Number 20 is ghosts in the other environment table, so reading a message with the wrong table
// would take one field for the other.
inline constexpr Field kNextIdx{20, "next_idx"};
inline constexpr Field kInvertedBinary{21, "inverted_binary"};
inline constexpr Field kBinaryIsInverted{23, "binary_is_inverted"};
}  // namespace env_v1

namespace collection {  // SerConstraintCollection
inline constexpr Field kLhsides{1, "lhsides"};
inline constexpr Field kRhsides{2, "rhsides"};
inline constexpr Field kComparators{3, "comparators"};
inline constexpr Field kNames{4, "names"};
inline constexpr Field kKeys{5, "keys"};
}  // namespace collection

namespace model {  // SerModel
inline constexpr Field kObjective{1, "objective"};
inline constexpr Field kConstraints{2, "constraints"};
inline constexpr Field kEnvironment{3, "environment"};
inline constexpr Field kName{4, "name"};
inline constexpr Field kSense{5, "sense"};
}  // namespace model

namespace timing {  // SerTiming
// The three fields fit the 27-byte bound of encode_timing as one key byte plus an eight-byte
// double each: 3 * 9 = 27.
inline constexpr Field kStart{1, "start"};
inline constexpr Field kEnd{2, "end"};
inline constexpr Field kQpu{3, "qpu"};
}  // namespace timing

namespace solution {  // SerSolution
inline constexpr Field kNumSamples{1, "num_samples"};
inline constexpr Field kVariableNames{2, "variable_names"};
inline constexpr Field kSense{3, "sense"};
// Number 4 is bins in version 0, where timing has number 14, so the version must be known before
// any field is read.
inline constexpr Field kTiming{4, "timing"};
inline constexpr Field kSampleTypes{5, "sample_types"};
inline constexpr Field kBins{6, "bins"};
inline constexpr Field kNBins{7, "n_bins"};
inline constexpr Field kSpins{8, "spins"};
inline constexpr Field kNSpins{9, "n_spins"};
inline constexpr Field kInts{10, "ints"};
inline constexpr Field kReals{11, "reals"};
inline constexpr Field kCounts{12, "counts"};
inline constexpr Field kObjValues{13, "obj_values"};
inline constexpr Field kRawEnergies{14, "raw_energies"};
// Numbers 15 and 16 have no entry. As a length-delimited field, 17 gives the key 17 << 3 | 2 =
// 138, written as the two bytes 0x8A 0x01.
inline constexpr Field kConstraints{17, "constraints"};
inline constexpr Field kNConstraints{18, "n_constraints"};
inline constexpr Field kVariableBounds{19, "variable_bounds"};
inline constexpr Field kNVariableBounds{20, "n_variable_bounds"};
inline constexpr Field kConstraintNames{21, "constraint_names"};
inline constexpr Field kVariableBoundNames{22, "variable_bound_names"};
}  // namespace solution

namespace bool_vec {  // BoolVec
inline constexpr Field kValues{1, "values"};
}  // namespace bool_vec

namespace opt_bool_vec {  // OptBoolVec
// Shares number 1 with the values field of BoolVec but not its name, so swapping the two constants
// would keep the bytes and falsify the error path.
inline constexpr Field kVector{1, "vector"};
}  // namespace opt_bool_vec

namespace solution_v0 {  // SerSolutionV0
// Version 0 is only read, so these entries serve decoding alone and must match messages that
// already exist.
inline constexpr Field kNumSamples{1, "num_samples"};
inline constexpr Field kSampleLen{2, "sample_len"};
inline constexpr Field kSampleTypes{3, "sample_types"};
inline constexpr Field kBins{4, "bins"};
inline constexpr Field kSpins{5, "spins"};
inline constexpr Field kInts{6, "ints"};
inline constexpr Field kReals{7, "reals"};
inline constexpr Field kCounts{8, "counts"};
inline constexpr Field kObjValues{9, "obj_values"};
// Version 1 has no counterpart to this field or to has_raw_energy.
inline constexpr Field kHasObjValue{10, "has_obj_value"};
inline constexpr Field kRawEnergies{11, "raw_energies"};
inline constexpr Field kHasRawEnergy{12, "has_raw_energy"};
// SolutionContent has no member for this index, and version 1 has no such field.
inline constexpr Field kBestSampleIdx{13, "best_sample_idx"};
inline constexpr Field kTiming{14, "timing"};
inline constexpr Field kVariableNames{15, "variable_names"};
inline constexpr Field kConstraints{16, "constraints"};
inline constexpr Field kVariableBounds{17, "variable_bounds"};
// The sense is number 18 here, 3 in version 1 and 5 in the model message.
inline constexpr Field kSense{18, "sense"};
}  // namespace solution_v0

}  // namespace vk::codec::tag
