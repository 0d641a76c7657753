#pragma once

// The field tags of every message of the encoding, one namespace per message of vk.proto (named
// in the comment beside it). Every writer and reader spells a field through this table; a test
// checks it against vk.proto, field by field.

#include <cstdint>

namespace vk::codec::tag {

namespace versioned {  // SerVersioned
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint32_t kData = 2;
}  // namespace versioned

namespace compressed {  // SerCompressed
inline constexpr std::uint32_t kCompressed = 1;
inline constexpr std::uint32_t kData = 2;
}  // namespace compressed

namespace expr {  // SerExpression
inline constexpr std::uint32_t kNumVariables = 1;
inline constexpr std::uint32_t kActive = 2;
inline constexpr std::uint32_t kOffset = 3;
inline constexpr std::uint32_t kLinear = 4;
inline constexpr std::uint32_t kQuadSize = 5;
inline constexpr std::uint32_t kQuadNeighborhoodIndices = 6;
inline constexpr std::uint32_t kQuadNeighborhoods = 7;
inline constexpr std::uint32_t kQuadNeighborhoodsValues = 8;
inline constexpr std::uint32_t kQuadNeighborhoodsLen = 9;
inline constexpr std::uint32_t kHoSize = 10;
inline constexpr std::uint32_t kHoValues = 11;
inline constexpr std::uint32_t kHoIndices = 12;
inline constexpr std::uint32_t kHoLens = 13;
}  // namespace expr

namespace expr_v1 {  // SerExpressionV1
inline constexpr std::uint32_t kNumVariables = 1;
inline constexpr std::uint32_t kActive = 2;
inline constexpr std::uint32_t kOffset = 3;
inline constexpr std::uint32_t kLinearValues = 4;
inline constexpr std::uint32_t kQuadSize = 5;
inline constexpr std::uint32_t kQuadNeighborhoodIndices = 6;
inline constexpr std::uint32_t kQuadNeighborhoods = 7;
inline constexpr std::uint32_t kQuadNeighborhoodsValues = 8;
inline constexpr std::uint32_t kQuadNeighborhoodsLen = 9;
inline constexpr std::uint32_t kHoSize = 10;
inline constexpr std::uint32_t kHoValues = 11;
inline constexpr std::uint32_t kHoIndices = 12;
inline constexpr std::uint32_t kHoLens = 13;
inline constexpr std::uint32_t kLinearIndices = 14;
inline constexpr std::uint32_t kIsNew = 19;
}  // namespace expr_v1

namespace env {  // SerEnvironment
inline constexpr std::uint32_t kVarcount = 2;
inline constexpr std::uint32_t kBinary = 3;
inline constexpr std::uint32_t kSpin = 4;
inline constexpr std::uint32_t kInteger = 5;
inline constexpr std::uint32_t kReal = 6;
inline constexpr std::uint32_t kBinaryNames = 7;
inline constexpr std::uint32_t kSpinNames = 8;
inline constexpr std::uint32_t kIntegerNames = 9;
inline constexpr std::uint32_t kRealNames = 10;
inline constexpr std::uint32_t kIntegerBoundsHasLower = 11;
inline constexpr std::uint32_t kIntegerBoundsHasUpper = 12;
inline constexpr std::uint32_t kIntegerBoundsLower = 13;
inline constexpr std::uint32_t kIntegerBoundsUpper = 14;
inline constexpr std::uint32_t kRealBoundsHasLower = 15;
inline constexpr std::uint32_t kRealBoundsHasUpper = 16;
inline constexpr std::uint32_t kRealBoundsLower = 17;
inline constexpr std::uint32_t kRealBoundsUpper = 18;
inline constexpr std::uint32_t kVariablesLen = 19;
inline constexpr std::uint32_t kGhosts = 20;
inline constexpr std::uint32_t kInvertedBinary = 21;
inline constexpr std::uint32_t kInvertedBinaryNames = 22;
}  // namespace env

namespace env_v1 {  // SerEnvironmentV1
inline constexpr std::uint32_t kVarcount = 2;
inline constexpr std::uint32_t kBinary = 3;
inline constexpr std::uint32_t kSpin = 4;
inline constexpr std::uint32_t kInteger = 5;
inline constexpr std::uint32_t kReal = 6;
inline constexpr std::uint32_t kBinaryNames = 7;
inline constexpr std::uint32_t kSpinNames = 8;
inline constexpr std::uint32_t kIntegerNames = 9;
inline constexpr std::uint32_t kRealNames = 10;
inline constexpr std::uint32_t kIntegerBoundsHasLower = 11;
inline constexpr std::uint32_t kIntegerBoundsHasUpper = 12;
inline constexpr std::uint32_t kIntegerBoundsLower = 13;
inline constexpr std::uint32_t kIntegerBoundsUpper = 14;
inline constexpr std::uint32_t kRealBoundsHasLower = 15;
inline constexpr std::uint32_t kRealBoundsHasUpper = 16;
inline constexpr std::uint32_t kRealBoundsLower = 17;
inline constexpr std::uint32_t kRealBoundsUpper = 18;
inline constexpr std::uint32_t kNextIdx = 20;
inline constexpr std::uint32_t kInvertedBinary = 21;
inline constexpr std::uint32_t kBinaryIsInverted = 23;
}  // namespace env_v1

namespace collection {  // SerConstraintCollection
inline constexpr std::uint32_t kLhsides = 1;
inline constexpr std::uint32_t kRhsides = 2;
inline constexpr std::uint32_t kComparators = 3;
inline constexpr std::uint32_t kNames = 4;
inline constexpr std::uint32_t kKeys = 5;
}  // namespace collection

namespace model {  // SerModel
inline constexpr std::uint32_t kObjective = 1;
inline constexpr std::uint32_t kConstraints = 2;
inline constexpr std::uint32_t kEnvironment = 3;
inline constexpr std::uint32_t kName = 4;
inline constexpr std::uint32_t kSense = 5;
}  // namespace model

namespace timing {  // SerTiming
inline constexpr std::uint32_t kStart = 1;
inline constexpr std::uint32_t kEnd = 2;
inline constexpr std::uint32_t kQpu = 3;
}  // namespace timing

namespace solution {  // SerSolution
inline constexpr std::uint32_t kNumSamples = 1;
inline constexpr std::uint32_t kVariableNames = 2;
inline constexpr std::uint32_t kSense = 3;
inline constexpr std::uint32_t kTiming = 4;
inline constexpr std::uint32_t kSampleTypes = 5;
inline constexpr std::uint32_t kBins = 6;
inline constexpr std::uint32_t kNBins = 7;
inline constexpr std::uint32_t kSpins = 8;
inline constexpr std::uint32_t kNSpins = 9;
inline constexpr std::uint32_t kInts = 10;
inline constexpr std::uint32_t kReals = 11;
inline constexpr std::uint32_t kCounts = 12;
inline constexpr std::uint32_t kObjValues = 13;
inline constexpr std::uint32_t kRawEnergies = 14;
inline constexpr std::uint32_t kConstraints = 17;
inline constexpr std::uint32_t kNConstraints = 18;
inline constexpr std::uint32_t kVariableBounds = 19;
inline constexpr std::uint32_t kNVariableBounds = 20;
inline constexpr std::uint32_t kConstraintNames = 21;
inline constexpr std::uint32_t kVariableBoundNames = 22;
}  // namespace solution

namespace bool_vec {  // BoolVec
inline constexpr std::uint32_t kValues = 1;
}  // namespace bool_vec

namespace opt_bool_vec {  // OptBoolVec
inline constexpr std::uint32_t kVector = 1;
}  // namespace opt_bool_vec

namespace solution_v0 {  // SerSolutionV0
inline constexpr std::uint32_t kNumSamples = 1;
inline constexpr std::uint32_t kSampleLen = 2;
inline constexpr std::uint32_t kSampleTypes = 3;
inline constexpr std::uint32_t kBins = 4;
inline constexpr std::uint32_t kSpins = 5;
inline constexpr std::uint32_t kInts = 6;
inline constexpr std::uint32_t kReals = 7;
inline constexpr std::uint32_t kCounts = 8;
inline constexpr std::uint32_t kObjValues = 9;
inline constexpr std::uint32_t kHasObjValue = 10;
inline constexpr std::uint32_t kRawEnergies = 11;
inline constexpr std::uint32_t kHasRawEnergy = 12;
inline constexpr std::uint32_t kBestSampleIdx = 13;
inline constexpr std::uint32_t kTiming = 14;
inline constexpr std::uint32_t kVariableNames = 15;
inline constexpr std::uint32_t kConstraints = 16;
inline constexpr std::uint32_t kVariableBounds = 17;
inline constexpr std::uint32_t kSense = 18;
}  // namespace solution_v0

}  // namespace vk::codec::tag
