#include "text/width.h"

#include "util/unicode.h"

namespace vk::text {

std::size_t char_width(std::string_view text) noexcept { return util::code_point_count(text); }

std::string_view cut_bytes(std::string_view text, std::size_t max_bytes) noexcept {
  return util::cut_bytes_on_char_boundary(text, max_bytes);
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
