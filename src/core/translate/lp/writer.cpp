#include "translate/lp/writer.h"

#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "error/error.h"
#include "error/fault.h"
#include "error/interrupt.h"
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

// The ASCII bytes a constraint name may not hold. The reader takes a constraint's name up to
// the first ":" and needs the line's only comparator after it, and a comment mark would cut the
// line; other readers take a name only up to a blank, an operator or a bracket. Control
// characters (line breaks, tabs) end names everywhere.
constexpr auto kNotInConstraintNames = [] {
  std::array<bool, 128> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
  t[0x7F] = true;
  for (const char c : std::string_view(" +-*^[]:=<>\\")) t[static_cast<std::size_t>(c)] = true;
  return t;
}();

// A constraint name that would not read back as itself, here or in other readers.
void check_constraint_name(const std::string& name) {
  bool refused = util::trim_white_space(name).size() != name.size();
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    refused = refused || (b < 0x80 && kNotInConstraintNames[b]);
  }
  if (refused) {
    throw translation("LP files cannot contain the constraint name " + debug_quote(name) +
                      ", which does not read back as itself: constraint names in LP text hold "
                      "no blanks, control characters or any of + - * ^ [ ] : = < > \\");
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
      poll.tick();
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

  /// Counts the terms written, and the writer's other lines, between questions to the hook.
  JobTick poll;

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

namespace {

// The document, piece by piece in the order it is written: the header with the sense, the
// objective, the constraints, the bound lines, the type lists and "End".
class ModelWriter {
 public:
  ModelWriter(const Model& model, util::PieceSink* sink)
      : model_(model), env_(model.environment.get()), sink_(sink) {}

  std::string run() {
    header();
    objective();
    constraints();
    bounds();
    type_lists();
    out_ += "\nEnd";
    return std::move(out_);
  }

 private:
  void hand_over() { util::PieceSink::hand_over(sink_, out_); }

  // Checks the names that stand on their own lines, reserves room and writes the comment
  // header and the sense word.
  void header() {
    check_one_line(model_.name);
    std::size_t terms = 0;
    for (const ConstraintEntry& entry : model_.constraints.entries()) {
      check_one_line(entry.key);
      check_constraint_name(entry.key);
      terms += entry.constraint.lhs.linear.size() + 2;
    }
    if (sink_ != nullptr) {
      out_.reserve(util::PieceSink::kRoom);
    } else {
      // About a name and a full-precision number per term and per bound line.
      out_.reserve(64 + 2 * model_.name.size() + 32 * (terms + model_.objective.linear.size()) +
                   40 * env_.size());
    }
    out_ += "\\ Model ";
    out_ += model_.name;
    out_ += "\n\\ Problem name: ";
    out_ += model_.name;
    out_ += "\n\n";
    out_ += model_.sense == Sense::Min ? "Minimize" : "Maximize";
    out_ += "\n";
  }

  // The objective, with a "+0" term for each variable of the constraints it has no term of.
  void objective() {
    // The constraints' variables, gathered without looking any up: a variable the environment
    // lost fails where the objective names it, after the objective's own terms.
    std::vector<std::uint32_t> extra;
    IndexSet gathered(env_);
    const auto gather = [&](std::uint32_t index) {
      if (gathered.insert(index)) extra.push_back(index);
    };
    for (const ConstraintEntry& entry : model_.constraints.entries()) {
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
    expressions_.write(out_, model_.objective, std::span<const std::uint32_t>(extra), true);
  }

  void constraints() {
    out_ += "\nSubject To\n";
    const std::span<const ConstraintEntry> rows = model_.constraints.entries();
    bool first = true;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const ConstraintEntry& entry = rows[k];
      if (k + kAhead < rows.size()) prefetch_entries(env_, rows[k + kAhead].constraint.lhs);
      if (!first) out_ += '\n';
      first = false;
      const Constraint& c = entry.constraint;
      out_ += ' ';
      out_ += entry.key;
      out_ += ": ";
      expressions_.write(out_, c.lhs, std::nullopt, false);
      out_ += c.comparator == Comparator::Eq   ? " = "
              : c.comparator == Comparator::Le ? " <= "
                                               : " >= ";
      util::append_number_text(out_, c.rhs);
      hand_over();
    }
  }

  // A line for every Integer and Real variable of the environment, used or not.
  void bounds() {
    out_ += "\nBounds\n";
    bool first = true;
    for (const VariableEntry& v : env_.entries()) {
      expressions_.poll.tick();
      if (v.vtype == Vtype::Binary || v.vtype == Vtype::InvertedBinary) continue;
      if (v.vtype == Vtype::Spin) throw translation(kSpinText);
      checked_name(v);
      if (!first) out_ += '\n';
      first = false;
      out_ += ' ';
      const Bound& lo = v.bounds.lower;
      const Bound& up = v.bounds.upper;
      if (lo.is_unbounded() && up.is_unbounded()) {
        out_ += v.name;
        out_ += " free";
      } else if (up.is_unbounded()) {
        out_ += v.name;
        out_ += " >= ";
        util::append_number_text(out_, lo.value);
      } else {
        // "x <= u" alone would read back with the default lower bound 0.
        if (lo.is_unbounded()) {
          out_ += "-inf";
        } else {
          util::append_number_text(out_, lo.value);
        }
        out_ += " <= ";
        out_ += v.name;
        out_ += " <= ";
        util::append_number_text(out_, up.value);
      }
      hand_over();
    }
    out_ += "\n";
  }

  // The Binaries and Generals lists: the model's own variables, each once (the objective's,
  // then each left side's), then those it does not use.
  void type_lists() {
    std::vector<std::string> binaries;
    std::vector<std::string> generals;
    IndexSet listed(env_);
    const auto take = [&](const Expression& e) {
      for (std::uint32_t index : e.variables()) {
        expressions_.poll.tick();
        const VariableEntry& v = env_.variable_entry(index);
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
    take(model_.objective);
    const std::span<const ConstraintEntry> rows = model_.constraints.entries();
    for (std::size_t k = 0; k < rows.size(); ++k) {
      if (k + kAhead < rows.size()) prefetch_entries(env_, rows[k + kAhead].constraint.lhs);
      take(rows[k].constraint.lhs);
    }
    // Then the variables the model does not use, in creation order: without their type they
    // would read back as Real, and a Binary one, which has no bound line, not at all. An unused
    // InvertedBinary variable stays out, as it always has: the format has no such type.
    const std::span<const std::uint32_t> indices = env_.indices();
    const std::span<const VariableEntry> entries = env_.entries();
    for (std::size_t k = 0; k < indices.size(); ++k) {
      const VariableEntry& v = entries[k];
      if (v.vtype != Vtype::Binary && v.vtype != Vtype::Integer) continue;
      if (listed.insert(indices[k])) {
        (v.vtype == Vtype::Binary ? binaries : generals).push_back(checked_name(v));
      }
    }
    if (!binaries.empty()) {
      name_list("Binaries", binaries);
      out_ += "\n";
    }
    if (!generals.empty()) name_list("Generals", generals);
  }

  void name_list(std::string_view heading, const std::vector<std::string>& names) {
    out_ += heading;
    out_ += "\n ";
    bool first_line = true;
    for (std::string& line : wrap_names(names, 88)) {
      expressions_.poll.tick(32);
      if (line.find(' ') == std::string::npos && is_section_keyword(line)) {
        throw translation("LP files cannot contain the variable name " + debug_quote(line) +
                          " alone on a line of the " + std::string(heading) +
                          ", where it reads as a section keyword");
      }
      if (!first_line) out_ += '\n';
      first_line = false;
      out_ += line;
      hand_over();
    }
  }

  // Rows ahead whose variables' entries are asked for from memory.
  static constexpr std::size_t kAhead = 2;

  const Model& model_;
  const Environment& env_;
  util::PieceSink* const sink_;
  std::string out_;
  ExpressionWriter expressions_;
};

}  // namespace

std::string write_model(const Model& model, util::PieceSink* sink) {
  return ModelWriter(model, sink).run();
}

}  // namespace vk::lp
