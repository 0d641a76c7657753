#include "error/error.h"

#include <array>
#include <cstdio>
#include <stdexcept>

namespace vk {
namespace {

struct KindInfo {
  std::string_view name;
  int arity;
  // Template with one "{}" per payload text, the name first.
  std::string_view text;
};

constexpr std::array<KindInfo, kErrorKindCount> kKinds{{
    {"DifferentEnvironments", 0, "different environments encountered"},
    {"VariableExists", 1, "variable exists: {}"},
    {"VariableNotExisting", 1, "variable does not exist: {}"},
    {"VariableNameInvalid", 2, "variable name '{}' invalid: {}"},
    {"ConstraintNameInvalid", 1, "constraint name invalid: {}"},
    {"InvalidBounds", 1, "invalid bounds: {}"},
    {"InvalidInversion", 1, "invalid inversion: {}"},
    {"Compression", 1, "compression failed: {}"},
    {"Decoding", 1, "decoding failed: {}"},
    {"Formatter", 1, "formatting failed: {}"},
    {"UnsupportedOperation", 1, "the operation '{}' is not supported"},
    {"Internal", 1, "internal VeskModel error: '{}'"},
    {"Dtype", 1, "invalid data type: {}"},
    {"Computation", 1, "error during computation: {}"},
    {"NoConstraintForKey", 1, "no constraint for key: {}"},
    {"DuplicateConstraintName", 1, "duplicate constraint name: {}"},
    {"ModelNotQuadratic", 0, "the model is not linear or quadratic"},
    {"ModelNotUnconstrained", 0, "the model is not unconstrained"},
    {"ModelSenseNotMinimize", 0, "the model's sense is not Minimize"},
    {"Vtype", 1, "unexpected Vtype: {}"},
    {"Translation", 1, "translation error: {}"},
    {"IndexOutOfBounds", 1, "index out of bounds: {}"},
    {"Evaluation", 1, "error in evaluation: {}"},
    {"SampleIncorrectLength", 1, "sample incorrect length: {}"},
    {"SampleUnexpectedVariable", 1, "sample contains unexpected variable: {}"},
    {"SampleIncompatibleVtype", 0, "sample contains incompatible variable assignments"},
    {"VariableNames", 1, "{}"},
    {"TransformationPass", 2, "error in Transformation pass '{}': {}"},
    {"AnalysisPass", 2, "error in Analysis pass '{}': {}"},
    {"IfElsePass", 1, "error in IfElse pass: {}"},
    {"MetaAnalysisPass", 2, "error in MetaAnalysis pass '{}': {}"},
    {"Compilation", 1, "compilation error: {}"},
    {"RandomSampling", 1, "random sampling failed due to: {}"},
}};

const KindInfo& info(ErrorKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

// Fills the "{}" slots of a template in order.
std::string fill(std::string_view tmpl, std::string_view first, std::string_view second) {
  std::string out;
  out.reserve(tmpl.size() + first.size() + second.size());
  int slot = 0;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}') {
      out += slot++ == 0 ? first : second;
      ++i;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

void check_arity(ErrorKind kind, int given) {
  if (info(kind).arity != given) {
    throw std::invalid_argument("error kind " + std::string(info(kind).name) + " takes " +
                                std::to_string(info(kind).arity) + " payload texts, not " +
                                std::to_string(given));
  }
}

}  // namespace

int payload_arity(ErrorKind kind) noexcept { return info(kind).arity; }

std::string_view kind_name(ErrorKind kind) noexcept { return info(kind).name; }

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

Error::Error(ErrorKind kind) : kind_(kind) {
  check_arity(kind, 0);
  display_ = std::string(info(kind).text);
}

Error::Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {
  check_arity(kind, 1);
  display_ = fill(info(kind).text, message_, {});
}

Error::Error(ErrorKind kind, std::string name, std::string message)
    : kind_(kind), name_(std::move(name)), message_(std::move(message)) {
  check_arity(kind, 2);
  display_ = fill(info(kind).text, name_, message_);
}

std::string Error::debug() const {
  std::string out(info(kind_).name);
  switch (info(kind_).arity) {
    case 0:
      break;
    case 1:
      out += "(ErrString(" + debug_quote(message_) + "))";
      break;
    default:
      out += "(" + debug_quote(name_) + ", ErrString(" + debug_quote(message_) + "))";
  }
  return out;
}

Error from_io_error(std::string_view description) {
  return Error(ErrorKind::Compression, std::string(description));
}

Error from_decode_error(const std::vector<std::pair<std::string, std::string>>& path,
                        std::string_view description) {
  std::string text = "failed to decode Protobuf message: ";
  for (const auto& [message, field] : path) {
    text += message;
    text += '.';
    text += field;
    text += ": ";
  }
  text += description;
  return Error(ErrorKind::Decoding, std::move(text));
}

Error from_random_error(RandomErrorKind reason) {
  return Error(ErrorKind::RandomSampling,
               reason == RandomErrorKind::EmptyRange
                   ? "low > high (or equal if exclusive) in uniform distribution"
                   : "Non-finite range in uniform distribution");
}

}  // namespace vk
