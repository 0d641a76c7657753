#include "text/width.h"

namespace vk::text {
namespace {

bool is_continuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }

}  // namespace

std::size_t char_width(std::string_view text) noexcept {
  std::size_t n = 0;
  for (char c : text) n += is_continuation(c) ? 0 : 1;
  return n;
}

std::string_view cut_bytes(std::string_view text, std::size_t max_bytes) noexcept {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // Back up to the start of the character the cut would split.
  while (end > 0 && is_continuation(text[end])) --end;
  return text.substr(0, end);
}

void append_right_aligned(std::string& out, std::string_view text, std::size_t width) {
  std::size_t w = char_width(text);
  if (w < width) out.append(width - w, ' ');
  out.append(text);
}

std::string right_aligned(std::string_view text, std::size_t width) {
  std::string out;
  append_right_aligned(out, text, width);
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos || from.empty()) break;
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text, pos);
  return out;
}

}  // namespace vk::text
