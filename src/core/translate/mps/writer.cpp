#include "translate/mps/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "error/interrupt.h"
#include "translate/text_fields.h"
#include "util/file.h"
#include "util/number_text.h"
#include "util/unicode.h"
#include "util/workers.h"

namespace vk::mps {

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52
constexpr std::uint32_t kObjectiveRow = static_cast<std::uint32_t>(-1);
constexpr std::string_view kIntOrg = "    MARK0000  'MARKER'                 'INTORG'\n";
constexpr std::string_view kIntEnd = "    MARK0000  'MARKER'                 'INTEND'\n";

// The most bytes write_number gives: number_text's, or an integral part and ".0".
constexpr std::size_t kNumberRoom = util::kNumberTextRoom;

// Writes the number text of MPS at out, which has room for kNumberRoom bytes; returns the end.
char* write_number(char* out, double value) {
  if (!std::isnan(value) && !std::isinf(value)) {
    const double whole = std::trunc(value);
    if (std::fabs(value - whole) < kEpsilon) {
      // A whole number below 2^53 is its digits; a larger one prints its exact binary value,
      // in fixed notation with one decimal (320 bytes hold the integral part of every double).
      if (std::fabs(whole) < 9007199254740992.0) {
        char* end = util::write_number_text(out, whole);
        std::memcpy(end, ".0", 2);
        return end + 2;
      }
      auto res = std::to_chars(out, out + 320, whole, std::chars_format::fixed, 1);
      return res.ptr;
    }
  }
  return util::write_number_text(out, value);
}

void append_number(std::string& out, double value) {
  char buf[kNumberRoom];
  out.append(buf, static_cast<std::size_t>(write_number(buf, value) - buf));
}

// A line break inside a name would end its line and let the rest read as other lines.
void check_one_line(const std::string& name) {
  if (name.find_first_of("\n\r") != std::string::npos) {
    throw err::translation("MPS files cannot contain names with line breaks: " + debug_quote(name));
  }
}

// A field with white space splits into several fields.
Error white_space_in(const std::string& name) {
  return err::translation("MPS files cannot contain names with white space: " + debug_quote(name));
}

void check_one_field(const std::string& name) {
  bool ascii = true;
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      ascii = false;
    } else if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
      check_one_line(name);
      throw white_space_in(name);
    }
  }
  if (ascii) return;
  check_one_line(name);
  for (std::size_t pos = 0; pos < name.size();) {
    if (util::is_white_space(util::next_code_point(name, pos))) {
      throw white_space_in(name);
    }
  }
}

// The NAME line reads back as its second field, and a text with a NUL byte not at all.
void check_model_name(const std::string& name) {
  check_one_line(name);
  bool white = false;
  for (std::size_t pos = 0; pos < name.size() && !white;) {
    white = util::is_white_space(util::next_code_point(name, pos));
  }
  const char* why = nullptr;
  if (name.empty()) {
    why = "is empty: it reads back as \"unnamed\"";
  } else if (name.find('\0') != std::string::npos) {
    why = "holds a NUL byte, which MPS text cannot hold";
  } else if (white) {
    why = "holds white space: the NAME line carries one field";
  }
  if (why != nullptr) {
    throw err::translation("MPS files cannot contain the model name " + debug_quote(name) +
                           ", which " + why);
  }
}

bool starts_with_word(std::string_view upper) {
  return upper.starts_with("NAME") || upper.starts_with("OBJSENSE") ||
         upper.starts_with("QCMATRIX");
}

// A line that starts with a variable name reads as a header when the name starts with one of
// the header words the reader looks for at the start of a line, in any letter case.
void check_variable_name(const std::string& name) {
  check_one_field(name);
  char head[8];
  const std::size_t n = std::min(name.size(), sizeof head);
  bool ascii = true;
  for (std::size_t k = 0; k < n && ascii; ++k) {
    const char c = name[k];
    ascii = static_cast<unsigned char>(c) < 0x80;
    head[k] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (ascii ? starts_with_word(std::string_view(head, n))
            : starts_with_word(util::to_upper(name))) {
    throw err::translation(
        "MPS files cannot contain variable names that read as a section header: " +
        debug_quote(name));
  }
}

// A row field holding MARKER makes its COLUMNS line a marker line, a row named OBJ would be
// the objective row, and a NUL byte makes the reader refuse the whole text.
void check_row_name(const std::string& name) {
  check_one_field(name);
  if (name.find('\0') != std::string::npos) {
    throw err::translation("MPS files cannot contain row names holding a NUL byte: " +
                           debug_quote(name));
  }
  if (name.find("MARKER") != std::string::npos) {
    throw err::translation("MPS files cannot contain row names holding MARKER: " +
                           debug_quote(name));
  }
  if (name == "OBJ") {
    throw err::translation("MPS files cannot contain a constraint named as the objective row: " +
                           debug_quote(name));
  }
}

// The refusals of values that translate::unwritable finds, out of the way of the lines.
[[noreturn, gnu::cold]] void refuse_rhs(Comparator comparator, double rhs, const std::string& row) {
  const bool ge = comparator == Comparator::Ge;
  translate::throw_unwritable(ge ? translate::BoundSide::Lower : translate::BoundSide::Upper, "MPS",
                              "right-hand side", rhs,
                              std::string(ge ? "the G row " : "the L row ") + debug_quote(row));
}

[[noreturn, gnu::cold]] void refuse_bounds(const VariableEntry& e) {
  const Bound& lo = e.bounds.lower;
  const bool lower =
      !lo.is_unbounded() && translate::reads_unreachable(lo.value, translate::BoundSide::Lower);
  translate::throw_unwritable(lower ? translate::BoundSide::Lower : translate::BoundSide::Upper,
                              "MPS", lower ? "lower bound" : "upper bound",
                              lower ? lo.value : e.bounds.upper.value,
                              "the variable " + debug_quote(e.name));
}

struct QuadLine {
  std::uint32_t first;
  std::uint32_t second;
  double coefficient;
};

struct Entry {
  std::uint32_t variable;
  std::uint32_t row;
  double coefficient;
};

class Writer {
 public:
  Writer(const Model& model, util::PieceSink* sink)
      : model_(model), env_(model.environment.get()), sink_(sink) {}
  std::string run();

 private:
  const std::string& name_of(std::uint32_t index) const { return env_.variable_entry(index).name; }
  // name_of() for its failure alone: a table of the environment's indices answers most.
  void check_exists(std::uint32_t index) const {
    if (index < present_.size() && present_[index]) return;
    (void)name_of(index);
  }
  const std::string& row_name(std::uint32_t row) const {
    return row == kObjectiveRow ? objective_name_ : row_names_[row];
  }
  void line(std::string_view a, std::string_view b, double c) { line_to(out_, a, b, c); }
  // The most bytes of the two names of a line made in a buffer, and the room of such a line.
  static constexpr std::size_t kLineNames = 512;
  static constexpr std::size_t kLineRoom = 12 + kLineNames + kNumberRoom;
  // Writes the line at p, which has kLineRoom bytes, for names of at most kLineNames bytes
  // together; returns the end.
  static char* put_line(char* p, std::string_view a, std::string_view b, double c) {
    std::memcpy(p, "    ", 4);
    p += 4;
    std::memcpy(p, a.data(), a.size());
    p += a.size();
    std::memcpy(p, "  ", 2);
    p += 2;
    std::memcpy(p, b.data(), b.size());
    p += b.size();
    std::memcpy(p, "  ", 2);
    p = write_number(p + 2, c);
    *p++ = '\n';
    return p;
  }
  void line_to(std::string& out, std::string_view a, std::string_view b, double c) {
    // Made in one buffer when the names are of the usual lengths.
    constexpr std::size_t kNames = kLineNames;
    if (a.size() + b.size() > kNames) {
      out += "    ";
      out += a;
      out += "  ";
      out += b;
      out += "  ";
      append_number(out, c);
      out += '\n';
      return;
    }
    char buf[kLineRoom];
    out.append(buf, static_cast<std::size_t>(put_line(buf, a, b, c) - buf));
  }
  // One line of the BOUNDS section, with the value of the types that take one.
  void bound(std::string_view type, std::string_view name,
             std::optional<double> value = std::nullopt) {
    out_ += ' ';
    out_ += type;
    out_ += " BND1      ";
    out_ += name;
    if (value) {
      out_ += "  ";
      append_number(out_, *value);
    }
    out_ += '\n';
  }
  // Every line or column written passes here, so here the writer asks whether to stop.
  void hand_over(std::size_t lines = 1) {
    poll_.tick(lines);
    util::PieceSink::hand_over(sink_, out_);
  }
  void collect_terms(const Expression& e, std::uint32_t row, const char* higher_order);
  void columns();
  void bounds();
  void bound_lines(const VariableEntry& e);
  void quadratic_sections();

  const Model& model_;
  const Environment& env_;
  util::PieceSink* const sink_;
  JobTick poll_;
  std::string out_;
  const std::string objective_name_ = "OBJ";
  std::vector<std::string> row_names_;
  // The linear terms in term order, and which variables get a column line.
  std::vector<Entry> entries_;
  std::vector<char> in_columns_;
  std::vector<char> present_;
  std::vector<QuadLine> quadobj_;
  // Row name -> entries, keys in byte order.
  std::map<std::string, std::vector<QuadLine>> qcmatrix_;
};

std::string Writer::run() {
  check_model_name(model_.name);
  if (sink_ != nullptr) out_.reserve(util::PieceSink::kRoom);
  out_ += "NAME          ";
  out_ += model_.name;
  out_ += "\nOBJSENSE\n";
  out_ += model_.sense == Sense::Max ? " MAX\n" : " MIN\n";
  out_ += "ROWS\n N  OBJ\n";
  const auto& entries = model_.constraints.entries();
  row_names_.reserve(entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const Constraint& c = entries[k].constraint;
    row_names_.push_back(c.name.empty() ? "C" + std::to_string(k) : c.name);
    check_row_name(row_names_.back());
    out_ += ' ';
    out_ += c.comparator == Comparator::Eq ? 'E' : (c.comparator == Comparator::Le ? 'L' : 'G');
    out_ += "  ";
    out_ += row_names_.back();
    out_ += '\n';
    hand_over();
  }
  out_ += "COLUMNS\n";
  for (const VariableEntry& v : env_.entries()) {
    if (v.vtype == Vtype::InvertedBinary || v.vtype == Vtype::Spin) {
      throw err::translation("MPS files cannot contain variables of type " +
                             std::string(vtype_text(v.vtype)));
    }
  }
  columns();
  out_ += "RHS\n";
  for (std::size_t k = 0; k < entries.size(); ++k) {
    // A right-hand side that would read back as the infinity its row never reaches makes a text
    // the reader refuses.
    const Constraint& c = entries[k].constraint;
    if (translate::unwritable(c.comparator, c.rhs)) [[unlikely]]
      refuse_rhs(c.comparator, c.rhs, row_names_[k]);
    out_ += "    RHS1      ";
    out_ += row_names_[k];
    out_ += "  ";
    append_number(out_, c.rhs);
    out_ += '\n';
    hand_over();
  }
  if (model_.objective.offset != 0.0) {
    out_ += "    RHS1      OBJ  ";
    append_number(out_, -model_.objective.offset);
    out_ += '\n';
  }
  out_ += "BOUNDS\n";
  bounds();
  quadratic_sections();
  out_ += "ENDATA";
  return std::move(out_);
}

void Writer::collect_terms(const Expression& e, std::uint32_t row, const char* higher_order) {
  e.for_each_term([&](std::span<const std::uint32_t> vars, double c) {
    poll_.tick();
    switch (vars.size()) {
      case 0:
        return;
      case 1:
        check_exists(vars[0]);
        entries_.push_back({vars[0], row, c});
        in_columns_[vars[0]] = 1;
        return;
      case 2:
        (void)name_of(vars[0]);
        (void)name_of(vars[1]);
        // A column line for each variable, so that the reader knows the variable.
        in_columns_[vars[0]] = 1;
        in_columns_[vars[1]] = 1;
        if (row == kObjectiveRow) {
          // QUADOBJ lists a square doubled, which must stay a number to read back as itself.
          if (vars[0] == vars[1] && std::isfinite(c) && !std::isfinite(2.0 * c)) {
            const std::string& name = name_of(vars[0]);
            throw err::translation("MPS files cannot contain the objective term " + name + " * " +
                                   name + ": its coefficient doubled for QUADOBJ is not finite");
          }
          quadobj_.push_back({vars[0], vars[1], c});
        } else {
          qcmatrix_[row_names_[row]].push_back({vars[0], vars[1], c});
        }
        return;
      default:
        throw err::translation(higher_order);
    }
  });
}

void Writer::columns() {
  const std::uint32_t slots = env_.next_idx();
  in_columns_.assign(slots, 0);
  present_.assign(slots, 0);
  for (const std::uint32_t v : env_.indices()) present_[v] = 1;
  const auto& constraints = model_.constraints.entries();
  // Room for every linear term at once: grown term by term, the list would be copied as it grows.
  std::size_t linear_terms = model_.objective.linear.size();
  for (const auto& c : constraints) linear_terms += c.constraint.lhs.linear.size();
  entries_.reserve(linear_terms);
  collect_terms(model_.objective, kObjectiveRow,
                "MPS files cannot contain higher-order objective terms");
  for (std::size_t k = 0; k < constraints.size(); ++k) {
    collect_terms(constraints[k].constraint.lhs, static_cast<std::uint32_t>(k),
                  "MPS files cannot contain higher-order constraint terms");
  }
  // Every variable of the environment is a column, also one the model does not use: a
  // variable left out would be lost on the way back.
  for (const std::uint32_t v : env_.indices()) in_columns_[v] = 1;

  // The entries grouped by variable, each group in term order (a stable counting sort).
  std::vector<std::uint32_t> start(static_cast<std::size_t>(slots) + 1, 0);
  for (const Entry& e : entries_) ++start[e.variable + 1];
  for (std::uint32_t v = 0; v < slots; ++v) start[v + 1] += start[v];
  std::vector<Entry> grouped(entries_.size());
  {
    std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
    for (const Entry& e : entries_) grouped[next[e.variable]++] = e;
  }
  // Columns in name order. Most names differ in their first eight bytes, which the sort
  // compares as one number held beside the name rather than read through it.
  struct Column {
    std::uint64_t head;
    const std::string* name;
    std::uint32_t index;
  };
  std::vector<Column> order;
  for (std::uint32_t v = 0; v < slots; ++v) {
    if (!in_columns_[v]) continue;
    const std::string& name = name_of(v);
    std::uint64_t head = 0;
    for (std::size_t k = 0; k < 8; ++k) {
      head = head << 8 | (k < name.size() ? static_cast<unsigned char>(name[k]) : 0u);
    }
    order.push_back({head, &name, v});
  }
  std::sort(order.begin(), order.end(), [](const Column& a, const Column& b) {
    return a.head != b.head ? a.head < b.head : *a.name < *b.name;
  });
  if (sink_ == nullptr) {
    out_.reserve(out_.size() + 40 * entries_.size() + 48 * (constraints.size() + 2 * order.size()));
  }

  constexpr std::size_t kAhead = 16;
  const auto is_integer = [&](std::uint32_t index) {
    return env_.variable_entry(index).vtype == Vtype::Integer;
  };
  // The columns [from, to) into `out`, between markers: a marker is open where the column
  // before is Integer. Hands over between columns when `out` is the document.
  const auto write_columns = [&](std::string& out, JobTick& poll, std::size_t from,
                                 std::size_t to) {
    bool marker = from > 0 && is_integer(order[from - 1].index);
    for (std::size_t j = from; j < to; ++j) {
      const auto& [head, name, index] = order[j];
      check_variable_name(*name);
      const bool integer = is_integer(index);
      if (integer && !marker) {
        out += kIntOrg;
        marker = true;
      } else if (!integer && marker) {
        out += kIntEnd;
        marker = false;
      }
      // Met in no linear term (only in quadratic ones, or nowhere): a zero objective entry
      // declares the column.
      if (start[index] == start[index + 1]) line_to(out, *name, objective_name_, 0.0);
      // The column's lines made in one buffer, appended a few kilobytes at a time.
      char buffer[8192];
      char* p = buffer;
      for (std::uint32_t k = start[index]; k < start[index + 1]; ++k) {
        // The rows come in no order, and a row's name is rarely in cache: ask for it early.
        if (k + kAhead < grouped.size() && grouped[k + kAhead].row != kObjectiveRow) {
          __builtin_prefetch(&row_names_[grouped[k + kAhead].row]);
        }
        const std::string& row = row_name(grouped[k].row);
        if (name->size() + row.size() > kLineNames) {
          out.append(buffer, static_cast<std::size_t>(p - buffer));
          p = buffer;
          line_to(out, *name, row, grouped[k].coefficient);
          continue;
        }
        if (p + kLineRoom > std::end(buffer)) {
          out.append(buffer, static_cast<std::size_t>(p - buffer));
          p = buffer;
        }
        p = put_line(p, *name, row, grouped[k].coefficient);
      }
      out.append(buffer, static_cast<std::size_t>(p - buffer));
      const std::size_t lines = 1 + start[index + 1] - start[index];
      if (&out == &out_) {
        hand_over(lines);
      } else {
        poll.tick(lines);
      }
    }
  };
  // Written to a file, many columns are made in blocks by two threads in turn, the calling
  // one handing them over in order: the same text, the same first failure.
  constexpr std::size_t kBlock = 1024;
  if (sink_ == nullptr || order.size() < 4 * kBlock || util::thread_limit() < 2) {
    write_columns(out_, poll_, 0, order.size());
  } else {
    JobTick other_poll;
    util::TurnBlocks turns;
    sink_->put_here = true;
    try {
      for (std::size_t j = 0; j < order.size();) {
        const std::size_t middle = std::min(j + kBlock, order.size());
        const std::size_t end = std::min(middle + kBlock, order.size());
        util::run_both(
            end > middle,
            [&] {
              turns.give_held(*sink_, out_);
              write_columns(turns.mine, poll_, j, middle);
            },
            [&] { write_columns(turns.theirs, other_poll, middle, end); });
        turns.hold();
        j = end;
      }
      turns.give_held(*sink_, out_);
    } catch (...) {
      sink_->put_here = false;
      throw;
    }
    sink_->put_here = false;
  }
  if (!order.empty() && is_integer(order.back().index)) out_ += kIntEnd;
}

void Writer::bounds() {
  // The model's variables in its own order, then those it does not use in creation order.
  std::vector<char> done(env_.next_idx(), 0);
  for (const VarRef& v : model_.variables_iter()) {
    if (v.index() < done.size()) done[v.index()] = 1;
    bound_lines(env_.variable_entry(v.index()));
  }
  const std::span<const std::uint32_t> indices = env_.indices();
  const std::span<const VariableEntry> entries = env_.entries();
  for (std::size_t k = 0; k < indices.size(); ++k) {
    if (!done[indices[k]]) bound_lines(entries[k]);
  }
}

void Writer::bound_lines(const VariableEntry& e) {
  check_variable_name(e.name);
  const Bounds& b = e.bounds;
  const bool has_lower = !b.lower.is_unbounded();
  const bool has_upper = !b.upper.is_unbounded();
  // A side that would read back as the infinity it never reaches makes a text the reader
  // refuses; a Binary variable's bounds are not written.
  if (e.vtype != Vtype::Binary && translate::unwritable(b)) [[unlikely]]
    refuse_bounds(e);
  switch (e.vtype) {
    case Vtype::Binary:
      bound("BV", e.name);
      break;
    case Vtype::Integer:
      if (has_lower && has_upper) {
        if (std::fabs(b.lower.value - b.upper.value) < kEpsilon) {
          bound("FX", e.name, b.lower.value);
        } else {
          bound("LI", e.name, b.lower.value);
          bound("UI", e.name, b.upper.value);
        }
      } else if (has_lower) {
        bound("LI", e.name, b.lower.value);
      } else if (has_upper) {
        bound("MI", e.name);
        bound("UI", e.name, b.upper.value);
      } else {
        bound("FR", e.name);
      }
      break;
    case Vtype::Real:
      if (has_lower) {
        if (b.lower.value == 0.0 && !has_upper) break;
        if (b.lower.value != 0.0) bound("LO", e.name, b.lower.value);
        if (has_upper) bound("UP", e.name, b.upper.value);
      } else if (has_upper) {
        bound("MI", e.name);
        bound("UP", e.name, b.upper.value);
      } else {
        bound("FR", e.name);
      }
      break;
    case Vtype::InvertedBinary:
    case Vtype::Spin:
      break;  // refused before any column was written
  }
  hand_over();
}

void Writer::quadratic_sections() {
  if (!quadobj_.empty()) {
    out_ += "QUADOBJ\n";
    // The objective holds one half of the listed matrix: a square is listed doubled.
    for (const QuadLine& q : quadobj_) {
      double c = q.first == q.second ? 2.0 * q.coefficient : q.coefficient;
      line(name_of(q.first), name_of(q.second), c);
      hand_over();
    }
  }
  // The full symmetric matrix of each row: a pair of distinct variables is listed both ways.
  for (const auto& [row, lines] : qcmatrix_) {
    out_ += "QCMATRIX   ";
    out_ += row;
    out_ += '\n';
    for (const QuadLine& q : lines) {
      if (q.first == q.second) {
        line(name_of(q.first), name_of(q.first), q.coefficient);
      } else {
        const double half = q.coefficient / 2.0;
        line(name_of(q.first), name_of(q.second), half);
        line(name_of(q.second), name_of(q.first), half);
      }
      hand_over();
    }
  }
}

}  // namespace

std::string format_number(double value) {
  std::string out;
  append_number(out, value);
  return out;
}

std::string write_model(const Model& model, util::PieceSink* sink) {
  return Writer(model, sink).run();
}

}  // namespace vk::mps
