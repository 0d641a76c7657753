#pragma once

// The MPS writer: a model as free-field MPS text with the quadratic sections QUADOBJ and
// QCMATRIX.

#include <string>

#include "model/model.h"

namespace vk::util {
class PieceSink;
}

namespace vk::mps {

/// The number text of MPS: an integral value (within 2^-52) with one decimal ("3.0", "-0.0"),
/// any other value in its shortest plain decimal form, "inf", "-inf", "NaN".
std::string format_number(double value);

/// The MPS text of the model, ending in "ENDATA" without a line feed. Throws Translation for
/// a name the text would not carry back (a line break or white space in a name, a variable
/// name a reader takes for a header, a row name holding MARKER or named OBJ), an
/// InvertedBinary or Spin variable in the environment or a term of three or more variables;
/// VariableNotExisting for a term whose variable is gone. O(n log n) in the terms. With a
/// sink, the text goes to it in pieces as it is made, and only the rest is returned.
std::string write_model(const Model& model, util::PieceSink* sink = nullptr);

}  // namespace vk::mps
