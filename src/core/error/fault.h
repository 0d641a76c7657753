#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <source_location>
#include <string>
#include <string_view>

namespace vk {

class Error;

/// A broken invariant. Thrown only through fault(); the Python boundary turns it into
/// PyInternalPanicError "internal panic: {text}".
class InternalFault : public std::exception {
 public:
  explicit InternalFault(std::string text) : text_(std::move(text)) {}
  const std::string& text() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

/// Reports a broken invariant once on standard error (with the source location, which the
/// exception's text leaves out) and throws InternalFault(text).
[[noreturn]] void fault(std::string_view text,
                        std::source_location where = std::source_location::current());

/// For an operation that insists on success: a fault with the text "{lead_in}: {error.debug()}".
[[noreturn]] void fault_on_error(std::string_view lead_in, const Error& error,
                                 std::source_location where = std::source_location::current());

/// An index at or past the end of a sequence of len values: a fault with the text
/// "index out of bounds: the len is {len} but the index is {index}".
[[noreturn]] void fault_index_out_of_bounds(
    std::size_t len, std::uint64_t index,
    std::source_location where = std::source_location::current());

}  // namespace vk
