#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/kinds.h"

namespace vk {

/// The error kinds; the number of each is its position (0 to 32).
enum class ErrorKind : std::uint8_t {
#define VK_ERROR_ENUM(kind, factory, payload, text) kind,
  VK_ERROR_KINDS(VK_ERROR_ENUM)
#undef VK_ERROR_ENUM
};

/// Number of error kinds.
inline constexpr int kErrorKindCount = 0
#define VK_ERROR_COUNT(kind, factory, payload, text) +1
    VK_ERROR_KINDS(VK_ERROR_COUNT)
#undef VK_ERROR_COUNT
    ;

class Error;

/// One factory per error kind, named after it (Translation: err::translation(message)); its
/// parameters are the kind's payload texts, so a call with the wrong payload does not compile.
namespace err {
#define VK_ERROR_FACTORY(kind, factory, payload, text) Error factory(VK_ERROR_PARAMS_##payload);
VK_ERROR_KINDS(VK_ERROR_FACTORY)
#undef VK_ERROR_FACTORY
}  // namespace err

/// The debug form of a text: double-quoted, with \" \\ and control characters escaped.
std::string debug_quote(std::string_view text);

/// One error of the core. Thrown by every fallible core operation; the Python boundary
/// turns it into the exception class of its kind, with display() as the one argument. Made
/// only by the factories in vk::err.
class Error : public std::exception {
 public:
  ErrorKind kind() const noexcept { return kind_; }
  /// The kind number, 0 to 32.
  int number() const noexcept { return static_cast<int>(kind_); }
  /// The name payload; empty for kinds without one.
  const std::string& name() const noexcept { return name_; }
  /// The message payload; empty for kinds without one.
  const std::string& message() const noexcept { return message_; }

  /// The display text, the message the Python caller sees.
  const std::string& display() const noexcept { return display_; }
  /// The debug form: the kind name, then the payload's debug forms in parentheses.
  std::string debug() const;
  const char* what() const noexcept override { return display_.c_str(); }

 private:
#define VK_ERROR_FRIEND(kind, factory, payload, text) \
  friend Error err::factory(VK_ERROR_PARAMS_##payload);
  VK_ERROR_KINDS(VK_ERROR_FRIEND)
#undef VK_ERROR_FRIEND

  // The name and the message are empty where the kind has none.
  Error(ErrorKind kind, std::string name, std::string message);

  ErrorKind kind_;
  std::string name_;
  std::string message_;
  std::string display_;
};

/// A failed input/output step (the compressor reports this way): Compression with the text.
Error from_io_error(std::string_view description);

/// A failed Protocol Buffers decode. `path` holds (message, field) pairs, innermost first.
Error from_decode_error(const std::vector<std::pair<std::string, std::string>>& path,
                        std::string_view description);

/// Why a uniform draw could not be set up.
enum class RandomErrorKind : std::uint8_t { EmptyRange, NonFinite };

/// A failed set-up of a uniform draw: RandomSampling with the fixed text of the reason.
Error from_random_error(RandomErrorKind reason);

/// A std::bad_alloc whose text says what could not be had (how much a job needed or had
/// taken); the Python boundary raises it as MemoryError with that text.
class OutOfMemory : public std::bad_alloc {
 public:
  explicit OutOfMemory(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

}  // namespace vk
