/*
 * Reports broken invariants on standard error and throws them as InternalFault; the two helpers
 * only build a text and end in fault().
 */
#include "error/fault.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "error/error.h"

namespace vk {

void fault(std::string_view text, std::source_location where) {
  {
    // One report per fault, whole lines even when threads fault together.
    static std::mutex report_lock;
    std::lock_guard<std::mutex> guard(report_lock);
    // The precision bounds the read, since a string_view need not end in a null character.
    std::fprintf(stderr, "internal fault at %s:%u:%u:\n%.*s\n", where.file_name(),
                 static_cast<unsigned>(where.line()), static_cast<unsigned>(where.column()),
                 static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
  }
  throw InternalFault(std::string(text));
}

void fault_on_error(std::string_view lead_in, const Error& error, std::source_location where) {
  std::string text(lead_in);
  text += ": ";
  text += error.debug();
  // Passing where on keeps the original caller's location; the default argument would report this
  // line instead.
  fault(text, where);
}

void fault_index_out_of_bounds(std::size_t len, std::uint64_t index, std::source_location where) {
  fault("index out of bounds: the len is " + std::to_string(len) + " but the index is " +
            std::to_string(index),
        where);
}

}  // namespace vk
