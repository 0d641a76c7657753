#pragma once
// PyTiming (a timing record read back from a timer, a solution or a log entry) and PyTimer.
#include <Python.h>

#include "frame/class.h"
#include "frame/ref.h"
#include "solution/timer.h"

namespace vk::py {

/// The payload of a PyTiming object: its own copy of the record.
struct PyTimingData {
  Timing timing;
};

extern TypeCell timing_type;
extern TypeCell timer_type;

/// A new PyTiming holding the timing. Throws PythonError.
Ref new_timing(Timing timing);

/// A copy of the timing of a PyTiming argument; the cast error naming `param` otherwise.
Timing timing_of(PyObject* object, const char* param);

/// An aware UTC datetime of the instant (datetime module's OverflowError outside its years).
Ref instant_to_datetime(const Instant& instant);

}  // namespace vk::py
