/*
 * Renders an expression as one line of nested text for debugging: the environment's id, the
 * offset, the linear terms, the optional quadratic and higher-order parts, and the number of
 * variables. debug_text walks the parts in that order and appends to a single string; append_terms
 * writes the lists of terms and debug_float the numbers.
 */
#include <charconv>
#include <cmath>
#include <string>

#include "error/error.h"
#include "model/expression.h"

namespace vk {

namespace {

void append_terms(std::string& out, std::span<const OneVarTerm> terms) {
  out += '[';
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i != 0) out += ", ";
    out += "OneVarTerm { idx: " + std::to_string(terms[i].idx) +
           ", bias: " + debug_float(terms[i].bias) + " }";
  }
  out += ']';
}

}  // namespace

std::string debug_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  double a = std::fabs(v);
  // Magnitudes from 1e-4 up to but not including 1e16 are written as plain decimals, the rest with
  // an exponent. Zero is below 1e-4 too, so it is kept out of the exponent form explicitly.
  if (a != 0.0 && (a < 1e-4 || a >= 1e16)) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string text(buf, r.ptr);
    std::size_t e = text.find('e');
    std::string mantissa = text.substr(0, e);
    // to_chars writes a sign and at least two exponent digits; going through an int drops the plus
    // and the leading zeros, so 1.5e-05 becomes 1.5e-5 and 1e+16 becomes 1e16.
    int exponent = std::stoi(text.substr(e + 1));
    return mantissa + "e" + std::to_string(exponent);
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string text(buf, r.ptr);
  // Whole numbers come back without a point: 3 becomes 3.0, and negative zero -0.0.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string debug_text(const Expression& e) {
  std::string out = "Expression { envidx: " + std::to_string(e.env.id()) +
                    ", offset: " + debug_float(e.offset) + ", linear: Linear { biases: ";
  append_terms(out, e.linear.biases());
  out += " }, quadratic: ";
  if (e.quadratic) {
    out += "Some(Quadratic { adj: [";
    const std::vector<TwoVarTerm>& adj = e.quadratic->adj();
    for (std::size_t i = 0; i < adj.size(); ++i) {
      const TwoVarTerm& t = adj[i];
      if (i != 0) out += ", ";
      out += "TwoVarTerm { idx: " + std::to_string(t.idx) + ", neighborhood: Neighborhood(";
      append_terms(out, t.neighborhood.terms);
      out += ") }";
    }
    out += "] })";
  } else {
    out += "None";
  }
  out += ", higher_order: ";
  if (e.higher_order) {
    out += "Some(HigherOrder { entries: {";
    const auto& entries = e.higher_order->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i != 0) out += ", ";
      out += "\"" + HigherOrder::key_text(entries[i].key) + "\": " + debug_float(entries[i].bias);
    }
    out += "} })";
  } else {
    out += "None";
  }
  out += ", num_vars: " + std::to_string(e.num_variables()) + " }";
  return out;
}

}  // namespace vk
