#include "translate/lp/writer.h"

#include <string>
#include <unordered_set>
#include <utility>

#include "error/error.h"
#include "error/fault.h"
#include "util/number_text.h"
#include "util/unicode.h"

namespace vk::lp {

namespace {

Error translation(std::string message) { return Error(ErrorKind::Translation, std::move(message)); }

// A line break inside the model's name or a constraint's key would end its line and let the
// rest read back as other lines or sections.
void check_one_line(const std::string& name) {
  if (name.find_first_of("\n\r") != std::string::npos) {
    throw translation("LP files cannot contain names with line breaks: " + debug_quote(name));
  }
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos;
       at = text.find(from, start)) {
    out.append(text, start, at - start);
    out += to;
    start = at + from.size();
  }
  out.append(text, start, std::string_view::npos);
  return out;
}

// "+{number} {rest}" with "+-" made "-".
std::string signed_piece(double coefficient, std::string_view rest) {
  std::string piece = "+" + util::number_text(coefficient);
  if (!rest.empty()) {
    piece += ' ';
    piece += rest;
  }
  return replace_all(piece, "+-", "-");
}

}  // namespace

std::string write_expression(const Expression& expression,
                             std::optional<std::span<const std::uint32_t>> extra_variables,
                             bool objective) {
  const Environment& env = expression.env.get();
  // Hashed, not a table by index: a decoded environment may hold a few far-apart indices.
  std::unordered_set<std::uint32_t> seen;
  const auto mark = [&](std::uint32_t index) { seen.insert(index); };
  const auto is_seen = [&](std::uint32_t index) { return seen.count(index) != 0; };
  std::vector<std::string> linear;
  std::vector<std::string> quadratic;
  std::string constant;
  expression.for_each_term([&](std::span<const std::uint32_t> vars, double c) {
    switch (vars.size()) {
      case 0:
        constant = signed_piece(c, {});
        return;
      case 1: {
        const std::string& name = env.variable_entry(vars[0]).name;
        mark(vars[0]);
        linear.push_back(linear.empty() ? util::number_text(c) + " " + name
                                        : signed_piece(c, name));
        return;
      }
      case 2: {
        const std::string& p = env.variable_entry(vars[0]).name;
        const std::string& q = env.variable_entry(vars[1]).name;
        mark(vars[0]);
        mark(vars[1]);
        const double written = objective ? 2.0 * c : c;
        const std::string product = p + " * " + q;
        quadratic.push_back(quadratic.empty() ? util::number_text(written) + " " + product
                                              : signed_piece(written, product));
        return;
      }
      default:
        throw translation("cannot create an LP file from a model with higher order terms");
    }
  });
  if (extra_variables) {
    for (std::uint32_t index : *extra_variables) {
      if (is_seen(index)) continue;
      const std::string& name = env.variable_entry(index).name;
      mark(index);
      linear.push_back("+0 " + name);
    }
  }

  std::string joined;
  const auto piece = [&](std::string_view p) {
    if (!joined.empty()) joined += ' ';
    joined += p;
  };
  if (!quadratic.empty()) {
    piece("[");
    for (const std::string& q : quadratic) piece(q);
    piece(objective ? "] / 2" : "]");
  }
  if (!linear.empty()) {
    if (!joined.empty()) piece("+");
    for (const std::string& l : linear) piece(l);
  }
  if (!constant.empty()) piece(constant);

  std::string text = replace_all(joined, "-", "- ");
  text = replace_all(text, "+", "+ ");
  text = util::collapse_whitespace(text, " ");
  text = replace_all(text, "+ -", "-");
  if (!objective) return text;
  const std::string_view trimmed = util::trim_white_space(text);
  return trimmed.empty() ? std::string() : " " + std::string(trimmed);
}

std::vector<std::string> wrap_names(const std::vector<std::string>& names, std::size_t width) {
  std::vector<std::string> lines;
  std::string current;
  for (const std::string& name : names) {
    if (current.empty()) {
      current = name;
    } else if (current.size() + name.size() <= width) {
      current += ' ';
      current += name;
    } else {
      lines.push_back(std::move(current));
      current = name;
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

std::string write_model(const Model& model) {
  check_one_line(model.name);
  for (const ConstraintEntry& entry : model.constraints.entries()) check_one_line(entry.key);
  std::string out;
  out += "\\ Model " + model.name + "\n";
  out += "\\ Problem name: " + model.name + "\n";
  out += "\n";
  out += model.sense == Sense::Min ? "Minimize" : "Maximize";
  out += "\n";

  // The constraints' variables, gathered without looking any up: a variable the environment
  // lost fails where the objective names it, after the objective's own terms.
  std::vector<std::uint32_t> extra;
  std::unordered_set<std::uint32_t> gathered;
  const auto gather = [&](std::uint32_t index) {
    if (gathered.insert(index).second) extra.push_back(index);
  };
  for (const ConstraintEntry& entry : model.constraints.entries()) {
    const Expression& lhs = entry.constraint.lhs;
    for (const OneVarTerm& t : lhs.linear.biases()) gather(t.idx);
    if (lhs.quadratic) {
      lhs.quadratic->for_each([&](std::uint32_t a, std::uint32_t b, double) {
        gather(a);
        gather(b);
      });
    }
    if (lhs.higher_order) {
      for (const HigherOrderEntry& h : lhs.higher_order->entries()) {
        for (std::uint32_t index : h.key) gather(index);
      }
    }
  }
  out += write_expression(model.objective, std::span<const std::uint32_t>(extra), true);
  out += "\nSubject To\n";

  bool first = true;
  for (const ConstraintEntry& entry : model.constraints.entries()) {
    if (!first) out += '\n';
    first = false;
    const Constraint& c = entry.constraint;
    const std::string_view comparator = c.comparator == Comparator::Eq   ? "="
                                        : c.comparator == Comparator::Le ? "<="
                                                                         : ">=";
    out += " " + entry.key + ": " + write_expression(c.lhs, std::nullopt, false) + " ";
    out += comparator;
    out += " " + util::number_text(c.rhs);
  }
  out += "\nBounds\n";

  const Environment& env = model.environment.get();
  first = true;
  for (const VariableEntry& v : env.entries()) {
    if (v.vtype == Vtype::Binary || v.vtype == Vtype::InvertedBinary) continue;
    if (v.vtype == Vtype::Spin) throw translation("LP files cannot contain variables of type SPIN");
    if (!first) out += '\n';
    first = false;
    out += ' ';
    const Bound& lo = v.bounds.lower;
    const Bound& up = v.bounds.upper;
    if (lo.is_unbounded() && up.is_unbounded()) {
      out += v.name + " free";
    } else if (up.is_unbounded()) {
      out += v.name + " >= " + util::number_text(lo.value);
    } else if (lo.is_unbounded()) {
      out += v.name + " <= " + util::number_text(up.value);
    } else {
      out += util::number_text(lo.value) + " <= " + v.name + " <= " + util::number_text(up.value);
    }
  }
  out += "\n";

  // The model's own variables, each once: the objective's, then each left side's.
  std::vector<std::string> binaries;
  std::vector<std::string> generals;
  std::unordered_set<std::uint32_t> listed;
  const auto take = [&](const Expression& e) {
    for (std::uint32_t index : e.variables()) {
      const VariableEntry& v = env.variable_entry(index);
      if (!listed.insert(index).second) continue;
      switch (v.vtype) {
        case Vtype::Binary:
          binaries.push_back(v.name);
          break;
        case Vtype::Integer:
          generals.push_back(v.name);
          break;
        case Vtype::Real:
          break;
        case Vtype::Spin:
          throw translation("LP files cannot contain variables of type SPIN");
        case Vtype::InvertedBinary:
          fault("not yet implemented");
      }
    }
  };
  take(model.objective);
  for (const ConstraintEntry& entry : model.constraints.entries()) take(entry.constraint.lhs);
  const auto list = [&](std::string_view heading, const std::vector<std::string>& names) {
    out += heading;
    out += "\n ";
    bool first_line = true;
    for (std::string& line : wrap_names(names, 88)) {
      if (!first_line) out += '\n';
      first_line = false;
      out += line;
    }
  };
  if (!binaries.empty()) {
    list("Binaries", binaries);
    out += "\n";
  }
  if (!generals.empty()) list("Generals", generals);
  out += "\nEnd";
  return out;
}

}  // namespace vk::lp
