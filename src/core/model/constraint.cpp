/*
 * Builds constraints with the constant moved to the right-hand side, checks their names, tests
 * values against them and compares them. Names given to make or set_name must pass
 * validate_constraint_name, while generated ones skip it because they start with the letter c. The
 * numbers in generated names come from one atomic counter shared by the whole process.
 */
#include "model/constraint.h"

#include <algorithm>
#include <atomic>

#include "error/error.h"
#include "util/unicode.h"

namespace vk {

namespace {

std::atomic<std::uint64_t> name_counter{0};

bool is_alphabetic_start(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
  // U+00AA is the lowest alphabetic code point beyond ASCII, so anything below it is refused
  // without a table lookup.
  return cp >= 0xAA && util::is_alphabetic(cp);
}

// Whether the lower-case form starts with inf or nan. A name whose first three characters
// are ASCII needs no Unicode tables: lower-casing them is plain and nothing after them can
// change the prefix.
bool starts_inf_or_nan(std::string_view name) {
  const std::size_t n = std::min<std::size_t>(3, name.size());
  bool ascii = true;
  // The cast matters where char is signed: a byte of 0x80 or more would be negative there and pass
  // as ASCII.
  for (std::size_t i = 0; i < n; ++i) ascii = ascii && static_cast<unsigned char>(name[i]) < 0x80;
  if (ascii) {
    if (n < 3) return false;
    char p[3];
    for (std::size_t i = 0; i < 3; ++i) {
      const char c = name[i];
      p[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view prefix(p, 3);
    return prefix == "inf" || prefix == "nan";
  }
  const std::string lower = util::to_lower(name);
  return lower.starts_with("inf") || lower.starts_with("nan");
}

}  // namespace

void validate_constraint_name(std::string_view name) {
  // Most names start with an ASCII letter: only the prefix rule is left to check.
  // A first letter other than i and n cannot begin either (lower-casing keeps ASCII letters).
  if (!name.empty()) {
    const char c = name[0];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      // Setting bit 0x20 lower-cases an ASCII letter, so N (0x4E) becomes n (0x6E). "Index" then
      // goes on to the prefix test and passes, while "Info" falls through to the throw at the end.
      const char lower = static_cast<char>(c | 0x20);
      if ((lower != 'i' && lower != 'n') || !starts_inf_or_nan(name)) return;
    }
  }
  if (name.empty()) throw err::constraint_name_invalid("constraint names cannot be empty strings");
  std::size_t pos = 0;
  const char32_t first = util::next_code_point(name, pos);
  if (!is_alphabetic_start(first)) {
    std::string shown;
    util::append_utf8(shown, first);
    throw err::constraint_name_invalid(
        "constraint names must start with an alphabetical character, is " + shown);
  }
  if (starts_inf_or_nan(name)) {
    throw err::constraint_name_invalid("constraint names cannot start with one of 'inf, nan', is " +
                                       std::string(name));
  }
}

std::uint64_t peek_constraint_name_counter() noexcept { return name_counter.load(); }

// Returns the number before the increment, so concurrent callers get distinct ones; a peeked
// number is not reserved and another thread may take it first.
std::uint64_t take_constraint_name_number() noexcept { return name_counter.fetch_add(1); }

Constraint Constraint::make(Expression lhs, Comparator comparator, double rhs,
                            std::optional<std::string> name) {
  if (name) validate_constraint_name(*name);
  const double c = lhs.offset;
  // For a finite constant this is zero: x + 3 <= 5 is stored as x <= 2. An infinite or NaN
  // constant leaves NaN here, so the left-hand side evaluates to NaN and the constraint never
  // holds.
  lhs.offset = c - c;
  Constraint out(std::move(lhs), rhs - c, comparator, std::string(), false);
  if (name) {
    out.name = std::move(*name);
  } else {
    out.name = "c" + std::to_string(take_constraint_name_number());
    out.auto_name = true;
  }
  return out;
}

void Constraint::set_name(std::string new_name) {
  validate_constraint_name(new_name);
  name = std::move(new_name);
  auto_name = false;
}

// A NaN on either side fails all three comparisons.
bool Constraint::holds(double v) const noexcept {
  switch (comparator) {
    case Comparator::Eq:
      return v == rhs;
    case Comparator::Le:
      return v <= rhs;
    case Comparator::Ge:
      return v >= rhs;
  }
  return false;
}

bool Constraint::eq(const Constraint& a, const Constraint& b) {
  return Expression::equal_contents(a.lhs, b.lhs) && a.rhs == b.rhs &&
         a.comparator == b.comparator && a.name == b.name;
}

// Unlike eq, this ignores the constraints' names; envs_equal selects the comparison of terms
// alone.
bool Constraint::equal_contents(const Constraint& a, const Constraint& b, bool envs_equal) {
  const bool lhs = envs_equal ? Expression::equal_terms_by_names(a.lhs, b.lhs)
                              : Expression::equal_by_names(a.lhs, b.lhs);
  return lhs && a.rhs == b.rhs && a.comparator == b.comparator;
}

// Only the environment handle is replaced and the terms keep their indices, so env must give each
// index the same variable as before.
Constraint Constraint::clone_into_environment(const ArcEnv& env) const {
  Constraint out = *this;
  out.lhs.env = env;
  return out;
}

}  // namespace vk
