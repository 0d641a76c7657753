#include "translate/lp/writer.h"

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "error/error.h"
#include "error/fault.h"
#include "translate/lp/reader.h"
#include "translate/lp/tokenizer.h"
#include "util/file.h"
#include "util/number_text.h"
#include "util/unicode.h"

namespace vk::lp {

namespace {

using err::translation;

constexpr const char* kSpinText = "LP files cannot contain variables of type SPIN";

// A line break inside the model's name or a constraint's key would end its line and let the
// rest read back as other lines or sections.
void check_one_line(const std::string& name) {
  if (name.find_first_of("\n\r") != std::string::npos) {
    throw translation("LP files cannot contain names with line breaks: " + debug_quote(name));
  }
}

// A variable name the tokenizer would split or misread ("f(x)", "a,b") cannot be written.
// An InvertedBinary variable is not checked here: the type lists fail on it with their own
// fault, which its name must not pre-empt.
const std::string& checked_name(const VariableEntry& v) {
  const std::string& name = v.name;
  if (v.vtype != Vtype::InvertedBinary && !is_name_text(name)) {
    throw translation("LP files cannot contain the variable name " + debug_quote(name) +
                      ", which does not read back as one name");
  }
  return name;
}

// The reader takes a constraint's name up to the first ":", trimmed, and needs the line's
// only comparator after it; a comment mark would cut the line.
void check_constraint_name(const std::string& name) {
  if (name.find_first_of(":\\<>=") != std::string::npos ||
      util::trim_white_space(name).size() != name.size()) {
    throw translation("LP files cannot contain the constraint name " + debug_quote(name) +
                      ", which does not read back as itself");
  }
}

// Numbers are written in plain decimal form, so a non-finite one would read back as a name.
double checked_coefficient(double c, std::string_view term) {
  if (!std::isfinite(c)) {
    throw translation("LP files cannot contain the coefficient " + util::number_text(c) +
                      " of the term " + std::string(term));
  }
  return c;
}

// The entries of an expression's variables, asked for from memory ahead of their use: a
// constraint's variables lie anywhere in the registry, and their entries are rarely in cache.
void prefetch_entries(const Environment& env, const Expression& e) {
  for (const OneVarTerm& t : e.linear.biases()) {
    if (const VariableEntry* v = env.find(t.idx)) {
      __builtin_prefetch(&v->name);
      __builtin_prefetch(&v->vtype);
    }
  }
}

// Indices met so far: a table over the environment's indices, or a hash set when a decoded
// environment holds a few far-apart ones.
class IndexSet {
 public:
  explicit IndexSet(const Environment& env) {
    if (env.next_idx() <= 16 * env.size() + 4096) dense_.assign(env.next_idx(), false);
    use_dense_ = !dense_.empty() || env.next_idx() == 0;
  }
  /// Whether the index was new.
  bool insert(std::uint32_t index) {
    if (use_dense_ && index < dense_.size()) {
      if (dense_[index]) return false;
      dense_[index] = true;
      return true;
    }
    return sparse_.insert(index).second;
  }
  bool contains(std::uint32_t index) const {
    if (use_dense_ && index < dense_.size()) return dense_[index];
    return sparse_.count(index) != 0;
  }

 private:
  bool use_dense_ = false;
  std::vector<bool> dense_;
  std::unordered_set<std::uint32_t> sparse_;
};

// A signed coefficient as its own sign token and digits: "- 3", "+ 3", or "3" when a
// positive one needs no sign.
void append_coefficient(std::string& out, double c, bool plus) {
  if (std::signbit(c)) {
    out += "- ";
    util::append_number_text(out, -c);
  } else {
    if (plus) out += "+ ";
    util::append_number_text(out, c);
  }
}

// Writes one expression: "[ quadratic terms ] / 2" (or "]"), the linear terms, the constant,
// single blanks between the tokens and every sign a token of its own.
class ExpressionWriter {
 public:
  void write(std::string& out, const Expression& expression,
             std::optional<std::span<const std::uint32_t>> extra_variables, bool objective) {
    const Environment& env = expression.env.get();
    linear_.clear();
    quadratic_.clear();
    bool constant = false;
    double offset = 0.0;
    std::optional<IndexSet> seen;
    if (extra_variables) seen.emplace(env);
    expression.for_each_term([&](std::span<const std::uint32_t> vars, double c) {
      switch (vars.size()) {
        case 0:
          constant = true;
          offset = checked_coefficient(c, "constant");
          return;
        case 1: {
          const std::string& name = checked_name(env.variable_entry(vars[0]));
          checked_coefficient(c, name);
          if (seen) seen->insert(vars[0]);
          if (!linear_.empty()) linear_ += ' ';
          append_coefficient(linear_, c, !linear_.empty());
          linear_ += ' ';
          linear_ += name;
          return;
        }
        case 2: {
          const std::string& p = checked_name(env.variable_entry(vars[0]));
          const std::string& q = checked_name(env.variable_entry(vars[1]));
          if (seen) {
            seen->insert(vars[0]);
            seen->insert(vars[1]);
          }
          if (!std::isfinite(c)) checked_coefficient(c, p + " * " + q);
          const double written = objective ? 2.0 * c : c;
          if (!std::isfinite(written)) {
            throw translation("LP files cannot contain the objective term " + p + " * " + q +
                              ": its coefficient doubled for the [ ] / 2 block is not finite");
          }
          quadratic_ += ' ';
          append_coefficient(quadratic_, written, quadratic_.size() > 1);
          quadratic_ += ' ';
          quadratic_ += p;
          quadratic_ += " * ";
          quadratic_ += q;
          return;
        }
        default:
          throw translation("cannot create an LP file from a model with higher order terms");
      }
    });
    // Extra variables are written "+ 0 name" even when they come first.
    bool extra_first = false;
    if (extra_variables) {
      for (std::uint32_t index : *extra_variables) {
        if (seen->contains(index)) continue;
        const std::string& name = checked_name(env.variable_entry(index));
        seen->insert(index);
        if (linear_.empty()) extra_first = true;
        if (!linear_.empty()) linear_ += ' ';
        linear_ += "+ 0 ";
        linear_ += name;
      }
    }

    const std::size_t start = out.size();
    if (objective) out += ' ';
    const std::size_t body = out.size();
    if (!quadratic_.empty()) {
      out += '[';
      out += quadratic_;
      out += objective ? " ] / 2" : " ]";
    }
    if (!linear_.empty()) {
      if (out.size() != body) {
        // The "+" between the block and the linear terms merges with a leading minus.
        out += ' ';
        if (extra_first) {
          out += "+ ";
        } else if (linear_.front() != '-') {
          out += "+ ";
        }
      }
      out += linear_;
    }
    if (constant) {
      if (out.size() != body) out += ' ';
      append_coefficient(out, offset, true);
    }
    if (objective && out.size() == body) out.resize(start);
  }

 private:
  std::string linear_;
  std::string quadratic_;
};

}  // namespace

std::string write_expression(const Expression& expression,
                             std::optional<std::span<const std::uint32_t>> extra_variables,
                             bool objective) {
  std::string out;
  ExpressionWriter().write(out, expression, extra_variables, objective);
  return out;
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

std::string write_model(const Model& model, util::PieceSink* sink) {
  check_one_line(model.name);
  std::size_t terms = 0;
  for (const ConstraintEntry& entry : model.constraints.entries()) {
    check_one_line(entry.key);
    check_constraint_name(entry.key);
    terms += entry.constraint.lhs.linear.size() + 2;
  }
  const Environment& env = model.environment.get();
  std::string out;
  const auto hand_over = [&] { util::PieceSink::hand_over(sink, out); };
  if (sink != nullptr) {
    out.reserve(util::PieceSink::kRoom);
  } else {
    // About a name and a full-precision number per term and per bound line.
    out.reserve(64 + 2 * model.name.size() + 32 * (terms + model.objective.linear.size()) +
                40 * env.size());
  }
  out += "\\ Model ";
  out += model.name;
  out += "\n\\ Problem name: ";
  out += model.name;
  out += "\n\n";
  out += model.sense == Sense::Min ? "Minimize" : "Maximize";
  out += "\n";

  // The constraints' variables, gathered without looking any up: a variable the environment
  // lost fails where the objective names it, after the objective's own terms.
  std::vector<std::uint32_t> extra;
  IndexSet gathered(env);
  const auto gather = [&](std::uint32_t index) {
    if (gathered.insert(index)) extra.push_back(index);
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
  ExpressionWriter expressions;
  expressions.write(out, model.objective, std::span<const std::uint32_t>(extra), true);
  out += "\nSubject To\n";

  const std::span<const ConstraintEntry> rows = model.constraints.entries();
  constexpr std::size_t kAhead = 2;
  bool first = true;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const ConstraintEntry& entry = rows[k];
    if (k + kAhead < rows.size()) prefetch_entries(env, rows[k + kAhead].constraint.lhs);
    if (!first) out += '\n';
    first = false;
    const Constraint& c = entry.constraint;
    out += ' ';
    out += entry.key;
    out += ": ";
    expressions.write(out, c.lhs, std::nullopt, false);
    out += c.comparator == Comparator::Eq   ? " = "
           : c.comparator == Comparator::Le ? " <= "
                                            : " >= ";
    util::append_number_text(out, c.rhs);
    hand_over();
  }
  out += "\nBounds\n";

  first = true;
  for (const VariableEntry& v : env.entries()) {
    if (v.vtype == Vtype::Binary || v.vtype == Vtype::InvertedBinary) continue;
    if (v.vtype == Vtype::Spin) throw translation(kSpinText);
    checked_name(v);
    if (!first) out += '\n';
    first = false;
    out += ' ';
    const Bound& lo = v.bounds.lower;
    const Bound& up = v.bounds.upper;
    if (lo.is_unbounded() && up.is_unbounded()) {
      out += v.name;
      out += " free";
    } else if (up.is_unbounded()) {
      out += v.name;
      out += " >= ";
      util::append_number_text(out, lo.value);
    } else {
      // "x <= u" alone would read back with the default lower bound 0.
      if (lo.is_unbounded()) {
        out += "-inf";
      } else {
        util::append_number_text(out, lo.value);
      }
      out += " <= ";
      out += v.name;
      out += " <= ";
      util::append_number_text(out, up.value);
    }
    hand_over();
  }
  out += "\n";

  // The model's own variables, each once: the objective's, then each left side's.
  std::vector<std::string> binaries;
  std::vector<std::string> generals;
  IndexSet listed(env);
  const auto take = [&](const Expression& e) {
    for (std::uint32_t index : e.variables()) {
      const VariableEntry& v = env.variable_entry(index);
      if (!listed.insert(index)) continue;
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
          throw translation(kSpinText);
        case Vtype::InvertedBinary:
          fault("not yet implemented");
      }
    }
  };
  take(model.objective);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (k + kAhead < rows.size()) prefetch_entries(env, rows[k + kAhead].constraint.lhs);
    take(rows[k].constraint.lhs);
  }
  const auto list = [&](std::string_view heading, const std::vector<std::string>& names) {
    out += heading;
    out += "\n ";
    bool first_line = true;
    for (std::string& line : wrap_names(names, 88)) {
      if (line.find(' ') == std::string::npos && is_section_keyword(line)) {
        throw translation("LP files cannot contain the variable name " + debug_quote(line) +
                          " alone on a line of the " + std::string(heading) +
                          ", where it reads as a section keyword");
      }
      if (!first_line) out += '\n';
      first_line = false;
      out += line;
      hand_over();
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
