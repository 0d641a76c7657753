/*
 * Lays a model out as an indented listing wrapped at a fixed column: name, sense and objective,
 * then constraints, bounds and the variables grouped by type, with empty sections left out. All
 * text passes through one ListingWriter, which tracks the current column, the indent and whether
 * the next term opens an expression. An indent change shows only from the next line break, so it
 * has to be made before newline is called. Sections start with their own line break and undo their
 * indent at the end.
 */
#include "text/model_listing.h"

#include <array>
#include <vector>

#include "error/fault.h"
#include "error/interrupt.h"
#include "model/model.h"
#include "text/var_print.h"
#include "util/number_text.h"
#include "util/unicode.h"

namespace vk::text {
namespace {

constexpr std::size_t kWrapColumn = 80;

const VariableEntry& entry_of(const Environment& env, std::uint32_t index) {
  const VariableEntry* entry = env.find(index);
  if (entry == nullptr) {
    fault("a model refers to variable " + std::to_string(index) + ", which is not registered");
  }
  return *entry;
}

// The opening term keeps its sign attached, later ones set it apart: -2 gives "-2 * " first and "-
// 2 * " afterwards, where substr(1) drops the minus already written.
std::string coefficient_prefix(double c, bool first) {
  if (c == 1.0) return first ? "" : "+ ";
  if (c == -1.0) return first ? "-" : "- ";
  std::string t = util::number_text(c);
  if (first) return t + " * ";
  if (c < 0.0) return "- " + t.substr(1) + " * ";
  return "+ " + t + " * ";
}

void write_term(ListingWriter& w, double c, const std::string& vars) {
  if (!w.first_term) w.separator();
  // Sign, coefficient and names go out as one piece, so a line break can fall between terms but
  // not inside one.
  w.write(coefficient_prefix(c, w.first_term) + vars);
  w.first_term = false;
}

}  // namespace

void ListingWriter::newline() {
  text_ += '\n';
  text_.append(indent_, ' ');
  column_ = indent_;
}

void ListingWriter::trim() {
  // In place and from the ends inward, so that a wrap costs only what it removes: the end is
  // cut code point by code point, and only a text that begins with white space (at most its
  // very start) moves its bytes.
  while (!text_.empty()) {
    // Steps back over UTF-8 continuation bytes, whose top two bits are 10, to reach the first byte
    // of the last code point.
    std::size_t start = text_.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text_[start]) & 0xC0u) == 0x80u) --start;
    std::size_t pos = start;
    char32_t c = util::next_code_point(text_, pos);
    // Trimming stops unless the decoded code point reaches exactly to the end of the text and is
    // white space.
    if (pos != text_.size() || !util::is_white_space(c)) break;
    text_.resize(start);
  }
  std::size_t lead = 0;
  while (lead < text_.size()) {
    std::size_t pos = lead;
    if (!util::is_white_space(util::next_code_point(text_, pos))) break;
    lead = pos;
  }
  if (lead > 0) text_.erase(0, lead);
}

void ListingWriter::write(std::string_view piece) {
  // Columns are counted in bytes, so names with multi-byte characters wrap earlier than they look.
  // A piece ending exactly at column 80 still fits; one too long for any line is written whole on
  // a line of its own.
  if (column_ + piece.size() > kWrapColumn) {
    // Trimming removes the separator left at the end of the line. It also takes back a line break
    // and indent that were just written, so a long piece at the start of a line does not leave a
    // blank line above it.
    trim();
    newline();
  }
  text_ += piece;
  column_ += piece.size();
}

void ListingWriter::write_spaced(std::string_view piece) {
  // At column 80 there is no room for the leading space, so a line break takes its place. The
  // separator after the piece means that the caller adds no space before the next one.
  if (column_ > kWrapColumn - 1) {
    newline();
  } else {
    text_ += ' ';
    ++column_;
  }
  write(piece);
  separator();
}

void ListingWriter::separator() {
  if (column_ < kWrapColumn) {
    text_ += ' ';
    ++column_;
  } else {
    newline();
  }
}

void ListingWriter::indent_by(int delta) noexcept {
  // The indent is unsigned, so a reduction larger than it is held at 0 instead of wrapping around.
  if (delta < 0 && indent_ < static_cast<std::size_t>(-delta)) {
    indent_ = 0;
  } else {
    indent_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(indent_) + delta);
  }
}

// Writes terms from the highest degree down to the constant, leaving out zeros; an expression of
// zeros alone writes nothing, not even "0". The writer's first_term must be true on entry.
void write_terms(ListingWriter& w, const Expression& expr) {
  const Environment& env = expr.env.get();
  JobTick poll;
  if (expr.higher_order) {
    for (const HigherOrderEntry& e : expr.higher_order->entries()) {
      poll.tick(e.key.size());
      if (e.bias == 0.0) continue;
      std::string vars;
      for (std::uint32_t index : e.key) {
        // Repeated factors are spelled out, as in "x * x * y", without powers.
        if (!vars.empty()) vars += " * ";
        vars += entry_of(env, index).name;
      }
      write_term(w, e.bias, vars);
    }
  }
  if (expr.quadratic) {
    expr.quadratic->for_each([&](std::uint32_t a, std::uint32_t b, double bias) {
      poll.tick();
      if (bias == 0.0) return;
      write_term(w, bias, entry_of(env, a).name + " * " + entry_of(env, b).name);
    });
  }
  for (const OneVarTerm& t : expr.linear.biases()) {
    poll.tick();
    if (t.bias == 0.0) continue;
    write_term(w, t.bias, entry_of(env, t.idx).name);
  }
  double c = expr.offset;
  if (c != 0.0) {
    std::string t = util::number_text(c);
    if (w.first_term) {
      w.write(t);
    } else {
      w.separator();
      w.write(c < 0.0 ? "- " + t.substr(1) : "+ " + t);
    }
  }
  // Reset for the next expression written with the same writer; otherwise its first term would
  // begin with a separator and a sign such as "+ ".
  w.first_term = true;
}

std::string model_listing(const Model& model, const SolutionPrintOptions& options) {
  require_plain(options);
  ListingWriter w;
  w.write("Model: " + model.name);
  w.newline();
  w.write(sense_text(model.sense));
  w.indent_by(2);
  w.newline();
  write_terms(w, model.objective);
  w.indent_by(-2);

  const auto& constraints = model.constraints.entries();
  if (!constraints.empty()) {
    w.newline();
    w.write("Subject To");
    w.indent_by(2);
    w.newline();
    for (std::size_t i = 0; i < constraints.size(); ++i) {
      const Constraint& c = constraints[i].constraint;
      if (i > 0) w.newline();
      w.write(constraints[i].key + ": ");
      // The key is already on the line, so this deeper indent affects only the wrapped lines of a
      // long constraint, setting them apart from the next key.
      w.indent_by(2);
      write_terms(w, c.lhs);
      w.write_spaced(comparator_text(c.comparator));
      w.write(util::number_text(c.rhs));
      w.indent_by(-2);
    }
    w.indent_by(-2);
  }

  const Environment& env = model.environment.get();
  // These lists hold pointers into the registry entries, so the environment must not change until
  // the listing is done.
  std::vector<const VariableEntry*> bounded;
  std::array<std::vector<const VariableEntry*>, kVtypeCount> by_type;
  for (std::uint32_t index : env.indices()) {
    const VariableEntry& e = entry_of(env, index);
    // Only integer and real variables appear under the bounds; the grouping by type below takes in
    // every variable.
    if (e.vtype == Vtype::Integer || e.vtype == Vtype::Real) bounded.push_back(&e);
    by_type[static_cast<std::size_t>(e.vtype)].push_back(&e);
  }
  if (!bounded.empty()) {
    w.newline();
    w.write("Bounds");
    w.indent_by(2);
    w.newline();
    for (std::size_t i = 0; i < bounded.size(); ++i) {
      const VariableEntry& e = *bounded[i];
      if (i > 0) w.newline();
      const Bound& lo = e.bounds.lower;
      const Bound& up = e.bounds.upper;
      // An open side is left out: bounds 0 and 10 give "0 <= x <= 10", an upper bound alone "x <=
      // 10", and a variable open on both sides gets a word so that its line is more than a name.
      if (lo.is_unbounded() && up.is_unbounded()) {
        w.write(e.name);
        w.separator();
        w.write("unbounded");
        continue;
      }
      if (!lo.is_unbounded()) {
        w.write(util::number_text(lo.value));
        w.write_spaced("<=");
      }
      w.write(e.name);
      if (!up.is_unbounded()) {
        w.write_spaced("<=");
        w.write(util::number_text(up.value));
      }
    }
    w.indent_by(-2);
  }

  // Groups follow the numeric order of the type values, and names within a group keep registry
  // order. A type without variables gets no heading.
  for (int t = 0; t < kVtypeCount; ++t) {
    const auto& group = by_type[static_cast<std::size_t>(t)];
    if (group.empty()) continue;
    w.newline();
    w.write(vtype_text(static_cast<Vtype>(t)));
    w.indent_by(2);
    w.newline();
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (i > 0) w.separator();
      w.write(group[i]->name);
    }
    w.indent_by(-2);
  }
  return w.text();
}

}  // namespace vk::text
