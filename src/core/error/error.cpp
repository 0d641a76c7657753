/*
 * Turns an error kind and its texts into the strings users and logs see. The list VK_ERROR_KINDS
 * is expanded twice, once into a table of names, arities and templates and once into the factory
 * functions, so both stay in step. The constructor looks up its row and builds the display text
 * once, while the debug form is built anew on each call. The converters at the end word their
 * message first and then go through a factory.
 */
#include "error/error.h"

#include <array>
#include <cstdio>

namespace vk {
namespace {

struct KindInfo {
  std::string_view name;
  int arity;
  // Template with one "{}" per payload text, the name first.
  std::string_view text;
};

// The payload word of a kind is pasted onto these names, so a new payload shape needs its ARITY,
// ARGS and PARAMS macros together.
#define VK_ERROR_ARITY_None 0
#define VK_ERROR_ARITY_Message 1
#define VK_ERROR_ARITY_NameMessage 2

constexpr std::array<KindInfo, kErrorKindCount> kKinds{{
#define VK_ERROR_INFO(kind, factory, payload, text) {#kind, VK_ERROR_ARITY_##payload, text},
    VK_ERROR_KINDS(VK_ERROR_INFO)
#undef VK_ERROR_INFO
}};

// Unchecked index: the row order must match the enumerator values.
const KindInfo& info(ErrorKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

// Fills the "{}" slots of a template in order.
std::string fill(std::string_view tmpl, std::string_view first, std::string_view second) {
  std::string out;
  out.reserve(tmpl.size() + first.size() + second.size());
  int slot = 0;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}') {
      // Inserted text is not scanned again, so a "{}" inside a message stays as it is.
      out += slot++ == 0 ? first : second;
      ++i;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

Error::Error(ErrorKind kind, std::string name, std::string message)
    : kind_(kind), name_(std::move(name)), message_(std::move(message)) {
  // Reads the members, as the parameters have been moved from. With arity 1 the message fills the
  // first slot.
  display_ = fill(info(kind).text, info(kind).arity == 2 ? name_ : message_, message_);
}

namespace err {
#define VK_ERROR_ARGS_None \
  {}, {}
#define VK_ERROR_ARGS_Message {}, std::move(message)
#define VK_ERROR_ARGS_NameMessage std::move(name), std::move(message)
#define VK_ERROR_DEFINE(kind, factory, payload, text)       \
  Error factory(VK_ERROR_PARAMS_##payload) {                \
    return Error(ErrorKind::kind, VK_ERROR_ARGS_##payload); \
  }
VK_ERROR_KINDS(VK_ERROR_DEFINE)
#undef VK_ERROR_DEFINE
}  // namespace err

std::string Error::debug() const {
  std::string out(info(kind_).name);
  switch (info(kind_).arity) {
    case 0:
      break;
    case 1:
      out += "(ErrString(" + debug_quote(message_) + "))";
      break;
    default:
      out += "(" + debug_quote(name_) + ", ErrString(" + debug_quote(message_) + "))";
  }
  return out;
}

Error from_io_error(std::string_view description) {
  return err::compression(std::string(description));
}

Error from_decode_error(const std::vector<std::pair<std::string, std::string>>& path,
                        std::string_view description) {
  std::string text = "failed to decode Protobuf message: ";
  // Pairs print in the order given: (A, x), (B, y) yields "A.x: B.y: " before the description.
  for (const auto& [message, field] : path) {
    text += message;
    text += '.';
    text += field;
    text += ": ";
  }
  text += description;
  return err::decoding(std::move(text));
}

Error from_random_error(RandomErrorKind reason) {
  return err::random_sampling(reason == RandomErrorKind::EmptyRange
                                  ? "low > high (or equal if exclusive) in uniform distribution"
                                  : "Non-finite range in uniform distribution");
}

}  // namespace vk
