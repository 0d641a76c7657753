#pragma once
// The guard of every fuzz target: a reader may refuse its input only in the ways its format
// prescribes. Any other failure (another error kind, an internal fault the format does not
// name, any other exception) is a finding: reported on standard error, then abort(), so that
// libFuzzer keeps the input and the replay test fails.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "error/fault.h"

namespace vk::fuzz {

/// The refusals a format prescribes: its error kinds, and the internal faults it names
/// (matched as parts of the fault's text, which may carry numbers around them).
struct Refusals {
  std::vector<ErrorKind> kinds;
  std::vector<std::string_view> faults = {};
};

/// Reports `what` about the current input and aborts.
[[noreturn]] inline void finding(std::string_view what) {
  std::fprintf(stderr, "fuzz finding: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

/// Runs f(); returns true when it ends normally, false when it refuses the input in one of
/// the ways `refusals` allows. Every other failure is a finding.
template <class F>
bool guarded(const Refusals& refusals, F&& f) {
  try {
    f();
    return true;
  } catch (const Error& e) {
    for (ErrorKind kind : refusals.kinds) {
      if (e.kind() == kind) return false;
    }
    finding("error outside the format's kinds: " + e.debug());
  } catch (const InternalFault& e) {
    for (std::string_view text : refusals.faults) {
      if (e.text().find(text) != std::string::npos) return false;
    }
    finding("internal fault: " + e.text());
  } catch (const std::exception& e) {
    finding(std::string("exception: ") + e.what());
  }
}

/// The shape of a text format's target: the reader's first stage on its own, then a model
/// read and written (`read_and_write`, the refusals of either allowed). The writer's text is
/// the format's own: `again(text)`, which reads it back and checks what the format promises
/// of it, may refuse nothing.
template <class First, class ReadAndWrite, class Again>
void read_write_read(std::string_view input, const Refusals& first_refusals,
                     const Refusals& refusals, First&& first, ReadAndWrite&& read_and_write,
                     Again&& again) {
  guarded(first_refusals, [&] { first(input); });
  std::string text;
  if (!guarded(refusals, [&] { text = read_and_write(input); })) return;
  guarded(Refusals{{}}, [&] { again(text); });
}

}  // namespace vk::fuzz
