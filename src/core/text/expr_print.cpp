/*
 * Builds one-line texts from the inside out: expressions first, then the constraints, collections
 * and models that embed them. An expression is gathered as signed pieces in three groups, which
 * are joined from the highest degree down to the constant, and the spacing around signs is then
 * settled by replacements on the joined text. Terms with a zero bias are left out. The functions
 * that take print options check the selector before they build anything.
 */
#include "text/expr_print.h"

#include <vector>

#include "error/fault.h"
#include "error/interrupt.h"
#include "model/constraint.h"
#include "model/constraint_collection.h"
#include "model/expression.h"
#include "model/model.h"
#include "text/var_print.h"
#include "text/width.h"
#include "util/number_text.h"
#include "util/unicode.h"

namespace vk::text {
namespace {

// The reference points into the registry entry, so it holds only while the environment keeps that
// entry in place.
const std::string& name_of(const Environment& env, std::uint32_t index) {
  const VariableEntry* entry = env.find(index);
  if (entry == nullptr) {
    fault("an expression refers to variable " + std::to_string(index) +
          ", which is not registered");
  }
  return entry->name;
}

// The trailing space belongs to a written number: 2 gives "2 " and then "2 x", whereas -1 gives a
// bare minus that joins the name as "-x".
std::string coefficient_text(double c) {
  if (c == 1.0) return "";
  if (c == -1.0) return "-";
  return util::number_text(c) + " ";
}

// The first piece of a group carries its sign as written; later ones get a "+" joined to a
// following "-".
void add_piece(std::vector<std::string>& group, double c, std::string_view vars) {
  std::string piece = coefficient_text(c);
  piece += vars;
  if (group.empty()) {
    group.push_back(std::move(piece));
  } else {
    // A second piece with coefficient 2 becomes "+2 y"; with -3 the "+-3 y" is reduced to "-3 y".
    group.push_back(replace_all("+" + piece, "+-", "-"));
  }
}

// A key naming x, y and x again gives "x^2 y". The names are views into the registry entries, so
// nothing is copied until the text is put together.
std::string higher_order_vars(const Environment& env, const HoKey& key) {
  // Distinct names in order of first appearance, each with its multiplicity.
  std::vector<std::pair<std::string_view, std::size_t>> factors;
  for (std::uint32_t index : key) {
    std::string_view name = name_of(env, index);
    bool found = false;
    for (auto& f : factors) {
      if (f.first == name) {
        ++f.second;
        found = true;
        break;
      }
    }
    if (!found) factors.emplace_back(name, 1);
  }
  std::string out;
  for (const auto& [name, count] : factors) {
    if (!out.empty()) out += ' ';
    out += name;
    if (count > 1) out += "^" + std::to_string(count);
  }
  return out;
}

}  // namespace

std::string expression_text(const Expression& expr) {
  const Environment& env = expr.env.get();
  std::vector<std::string> linear, quadratic, higher;
  JobTick poll;
  for (const OneVarTerm& t : expr.linear.biases()) {
    // The tick comes before the zero test, so that skipped terms count as work too.
    poll.tick();
    if (t.bias == 0.0) continue;
    add_piece(linear, t.bias, name_of(env, t.idx));
  }
  if (expr.quadratic) {
    expr.quadratic->for_each([&](std::uint32_t a, std::uint32_t b, double bias) {
      poll.tick();
      if (bias == 0.0) return;
      std::string vars = name_of(env, a);
      // A variable paired with itself is written as a square, not as the name twice.
      if (a == b) {
        vars += "^2";
      } else {
        vars += ' ';
        vars += name_of(env, b);
      }
      add_piece(quadratic, bias, vars);
    });
  }
  if (expr.higher_order) {
    for (const HigherOrderEntry& e : expr.higher_order->entries()) {
      poll.tick(e.key.size());
      if (e.bias == 0.0) continue;
      add_piece(higher, e.bias, higher_order_vars(env, e.key));
    }
  }
  std::string constant;
  // The constant always gets an explicit sign, since it normally follows other pieces: 5 becomes
  // "+5" and -5 stays "-5".
  if (expr.offset != 0.0) constant = replace_all("+" + util::number_text(expr.offset), "+-", "-");

  if (linear.empty() && quadratic.empty() && higher.empty()) {
    // With no terms before it, a constant sheds the plus it was given above, so "+5" prints as
    // "5".
    if (!constant.empty()) return replace_all(constant, "+", "");
    return "0";
  }
  std::vector<std::string> parts = std::move(higher);
  for (auto* group : {&quadratic, &linear}) {
    if (group->empty()) continue;
    // The first piece of a group has no joining plus of its own, so one is put between groups. A
    // negative first piece then yields "+ -", which the last replacement below reduces to a minus.
    if (!parts.empty()) parts.emplace_back("+");
    for (auto& piece : *group) parts.push_back(std::move(piece));
  }
  if (!constant.empty()) parts.push_back(std::move(constant));

  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += ' ';
    text += part;
  }
  // The order of these steps matters. From "-x y + -3 x +5" the signs are first spaced out, giving
  // "+ - 3 x" and "+ 5", then the doubled spaces are closed up, and only then can "+ -" be found
  // and reduced, for "-x y - 3 x + 5". The leading minus has no space before it and so stays
  // attached.
  text = replace_all(text, " -", " - ");
  text = replace_all(text, " +", " + ");
  text = util::collapse_whitespace(text, " ");
  text = replace_all(text, "+ -", "-");
  if (text.empty()) return "0";
  return text;
}

std::string constraint_text(const Constraint& constraint, const SolutionPrintOptions& options) {
  require_plain(options);
  std::string out = expression_text(constraint.lhs);
  out += ' ';
  out += comparator_text(constraint.comparator);
  out += ' ';
  out += util::value_text(constraint.rhs);
  return out;
}

std::string collection_text(const ConstraintCollection& collection,
                            const SolutionPrintOptions& options) {
  require_plain(options);
  if (collection.empty()) return "{}";
  std::string out = "{";
  bool first = true;
  // Counted by the bytes written: each side's own count starts afresh.
  JobTick poll;
  for (const ConstraintEntry& entry : collection.entries()) {
    const std::size_t before = out.size();
    if (!first) out += ", ";
    first = false;
    out += entry.key;
    out += ": ";
    // The selector has already been checked, so the default options will do for the entries.
    out += constraint_text(entry.constraint);
    poll.tick(out.size() - before);
  }
  out += '}';
  return out;
}

std::string environment_text(const Environment& env, const SolutionPrintOptions& options) {
  require_plain(options);
  std::string out = "Environment " + std::to_string(env.id()) + "\n  ";
  bool first = true;
  // Without variables the text still ends in the line break and two spaces written above.
  for (std::uint32_t index : env.indices()) {
    if (!first) out += ", ";
    first = false;
    const VariableEntry* entry = env.find(index);
    if (entry == nullptr) fault("a registry index cannot be found again");
    out += entry->name;
  }
  return out;
}

std::string model_repr(const Model& model, const SolutionPrintOptions& options) {
  require_plain(options);
  std::string out = "Model(name=" + model.name + ", sense=";
  out += sense_text(model.sense);
  // The parts supply their own empty forms: a zero objective shows as "objective=0" and a model
  // without constraints as "constraints={}".
  out += ", objective=" + expression_text(model.objective);
  out += ", constraints=" + collection_text(model.constraints) + ")";
  return out;
}

}  // namespace vk::text
