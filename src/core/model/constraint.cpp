#include "model/constraint.h"

#include <unicode/uchar.h>

#include <atomic>

#include "error/error.h"

namespace vk {

namespace {

std::atomic<std::uint64_t> name_counter{0};

// The first scalar value of a UTF-8 text and its byte length; an ill-formed start gives
// U+FFFD over one byte, which is not alphabetic.
std::pair<char32_t, std::size_t> first_scalar(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (c < 0x80) return {c, 1};
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1Fu;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0Fu;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07u;
    min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (s.size() < len) return {0xFFFD, 1};
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b(i) & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, len};
}

bool is_alphabetic(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
  return cp >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Whether the lower-cased name starts with the (lower-case ASCII) prefix. Only ASCII letters
// lower-case into ASCII letters other than 'k' (U+0130 gives "i" and a combining mark, so the
// byte after its "i" is never a letter): comparing ASCII case-insensitively is the same test.
bool lower_starts_with(std::string_view name, std::string_view prefix) {
  if (name.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(name[i]) != prefix[i]) return false;
  }
  return true;
}

[[noreturn]] void invalid(std::string text) {
  throw Error(ErrorKind::ConstraintNameInvalid, std::move(text));
}

}  // namespace

void validate_constraint_name(std::string_view name) {
  if (name.empty()) invalid("constraint names cannot be empty strings");
  auto [cp, len] = first_scalar(name);
  if (!is_alphabetic(cp)) {
    std::string shown = cp == 0xFFFD && len == 1 && static_cast<unsigned char>(name[0]) >= 0x80
                            ? std::string("\xEF\xBF\xBD")
                            : std::string(name.substr(0, len));
    invalid("constraint names must start with an alphabetical character, is " + shown);
  }
  if (lower_starts_with(name, "inf") || lower_starts_with(name, "nan")) {
    invalid("constraint names cannot start with one of 'inf, nan', is " + std::string(name));
  }
}

std::uint64_t peek_constraint_name_counter() noexcept { return name_counter.load(); }

Constraint Constraint::make(Expression lhs, Comparator comparator, double rhs,
                            std::optional<std::string> name) {
  if (name) validate_constraint_name(*name);
  const double c = lhs.offset;
  lhs.offset = c - c;
  Constraint out{std::move(lhs), rhs - c, comparator, {}, false};
  if (name) {
    out.name = std::move(*name);
  } else {
    out.name = "c" + std::to_string(name_counter.fetch_add(1));
    out.auto_name = true;
  }
  return out;
}

void Constraint::set_name(std::string new_name) {
  validate_constraint_name(new_name);
  name = std::move(new_name);
  auto_name = false;
}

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

bool Constraint::equal_contents(const Constraint& a, const Constraint& b) {
  return Expression::equal_by_names(a.lhs, b.lhs) && a.rhs == b.rhs && a.comparator == b.comparator;
}

Constraint Constraint::clone_into_environment(const ArcEnv& env) const {
  Constraint out = *this;
  out.lhs.env = env;
  return out;
}

}  // namespace vk
