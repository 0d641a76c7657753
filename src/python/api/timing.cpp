// PyTiming and PyTimer.
#include "api/timing.h"

#include <datetime.h>

#include <chrono>
#include <cstdint>

#include "error/error.h"
#include "frame/args.h"
#include "frame/convert.h"
#include "text/solution_print.h"

namespace vk::py {
namespace {

// Lets Python read when a run started and ended, and offers a stopwatch that produces such
// records. Starting a timer stores an instant, stopping it builds a timing object, and the getters
// turn its chrono values into datetime, timedelta or float. A getter copies the record out under a
// short borrow and converts the copy; only the qpu setter and add_qpu borrow it mutably. Both
// instants and durations pass through delta, which loads the datetime C API and checks the day
// range.
constexpr const char* kNegativeQpu = "QPU time must not be negative.";
constexpr const char* kBadTotal = "Solution timing could not be computed correctly";

// PyDateTimeAPI is a static pointer of this translation unit, so it must be filled here before any
// datetime macro is used. The import macro returns nothing: a pointer that is still null means the
// import failed with the Python error already set.
void import_datetime() {
  if (!PyDateTimeAPI) {
    PyDateTime_IMPORT;
    if (!PyDateTimeAPI) throw PythonError{};
  }
}

// 1970-01-01 00:00:00 UTC, made once and kept for the process.
PyObject* epoch() {
  // The static keeps its own reference and is never released, so callers get a borrowed object and
  // must not steal it. If creation throws, it stays null and the next call tries again.
  static PyObject* value = nullptr;
  if (!value) {
    import_datetime();
    value = check(PyDateTimeAPI->DateTime_FromDateAndTime(
        1970, 1, 1, 0, 0, 0, 0, PyDateTime_TimeZone_UTC, PyDateTimeAPI->DateTimeType));
  }
  return value;
}

// Floor division, so that instants before 1970 split into a negative day count and a
// non-negative rest, as timedelta normalises them.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // C++ division truncates toward zero, so a remainder with operands of unlike sign needs one step
  // down: -1 / 86400 gives 0 and becomes -1, while -86400 / 86400 is exactly -1 and stays.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

Ref delta(std::int64_t days, std::int64_t seconds, std::int64_t micros) {
  import_datetime();
  // The limit is timedelta's own and must be tested before the casts, since a larger 64-bit count
  // could be cut to a wrong but valid int.
  if (days > 999999999 || days < -999999999) {
    set_error(PyExc_OverflowError, "days out of range for timedelta");
    throw PythonError{};
  }
  return Ref::steal(check(PyDelta_FromDSU(static_cast<int>(days), static_cast<int>(seconds),
                                          static_cast<int>(micros))));
}

// Nanoseconds below a microsecond are dropped. For 90'061'000'001'500 ns, secs is 90061 and micros
// is 1, which gives 1 day, 3661 seconds and 1 microsecond.
Ref duration_to_timedelta(std::chrono::nanoseconds total) {
  const std::int64_t ns = total.count();
  const std::int64_t secs = ns / 1'000'000'000;
  const std::int64_t micros = (ns % 1'000'000'000) / 1000;
  return delta(secs / 86400, secs % 86400, micros);
}

// ---- PyTiming ----

Timing read_timing(PyObject* self) { return borrow_ref<PyTimingData>(timing_type, self)->timing; }

// Replaces any library error from total() with one RuntimeError, the type that the docstrings of
// total and total_seconds promise.
std::chrono::nanoseconds total_of(const Timing& timing) {
  try {
    return timing.total();
  } catch (const vk::Error&) {
    throw Raise{PyExc_RuntimeError, kBadTotal};
  }
}

Ref timing_start(PyObject* self, void*) {
  const Timing t = read_timing(self);
  return in_body([&] { return instant_to_datetime(t.start); });
}

Ref timing_end(PyObject* self, void*) {
  const Timing t = read_timing(self);
  return in_body([&] { return instant_to_datetime(t.end); });
}

Ref timing_total(PyObject* self, void*) {
  const Timing t = read_timing(self);
  return in_body([&] { return duration_to_timedelta(total_of(t)); });
}

Ref timing_total_seconds(PyObject* self, void*) {
  const Timing t = read_timing(self);
  return in_body([&] {
    const std::int64_t ns = total_of(t).count();
    // Whole seconds and the rest are converted apart because a nanosecond count above 2^53, about
    // 104 days, need not fit a double exactly. 2'500'000'000 ns gives 2.0 + 0.5 = 2.5.
    return to_py(static_cast<double>(ns / 1'000'000'000) +
                 static_cast<double>(ns % 1'000'000'000) / 1e9);
  });
}

Ref timing_qpu(PyObject* self, void*) {
  const Timing t = read_timing(self);
  return t.qpu ? to_py(*t.qpu) : none();
}

int timing_set_qpu(PyObject* self, PyObject* value, void*) {
  // Deleting the attribute is refused; assigning None is the way to clear the value. The record is
  // written only after conversion and the sign check, so a failed assignment keeps the old value.
  refuse_delete(value);
  auto rec = borrow_mut<PyTimingData>(timing_type, self);
  if (value == Py_None) {
    rec->timing.qpu.reset();
    return 0;
  }
  const double qpu = extract_f64(value, "value");
  if (qpu < 0.0) throw Raise{PyExc_ValueError, kNegativeQpu};
  rec->timing.qpu = qpu;
  return 0;
}

constexpr const char* kValueParams[] = {"value"};
constexpr Signature kAddQpuSig{"PyTiming", "add_qpu", kValueParams, 1};

Ref timing_add_qpu(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  parse_args(kAddQpuSig, args, nargs, kwnames, a);
  auto rec = borrow_mut<PyTimingData>(timing_type, self);
  const double value = extract_f64(a[0], "value");
  if (value < 0.0) throw Raise{PyExc_ValueError, kNegativeQpu};
  std::optional<double>& qpu = rec->timing.qpu;
  // An unset value is not the same as zero to a reader, so the first call stores the number
  // itself. Adding 1.5 and then 0.5 to an unset qpu leaves 2.0.
  qpu = qpu ? value + *qpu : value;
  return none();
}

Ref timing_text(PyObject* self) {
  const Timing t = read_timing(self);
  return in_body([&] { return to_py(text::timing_repr(t)); });
}

// Only equality is defined. An ordering or a foreign operand yields NotImplemented, which leaves
// the decision to Python, and != is derived from == so that the two cannot disagree.
Ref timing_compare(PyObject* self, PyObject* other, int op) {
  if (op == Py_NE) return not_equal_via_eq(self, other);
  if (op != Py_EQ || !is_instance(other, timing_type)) return not_implemented();
  const Timing a = read_timing(self);
  const Timing b = read_timing(other);
  return to_py(a == b);
}

PyMethodDef timing_methods[] = {
    method<&timing_add_qpu>(
        "add_qpu",
        "add_qpu($self, value)\n--\n\nAdd qpu usage time to the qpu usage time already present. "
        "If the current value\nis None, this method acts like a setter.\n\nParameters\n"
        "----------\nvalue : float\n    The value to add to the already present qpu value.\n\n"
        "Raises\n------\nValueError\n    If `value` is negative."),
};
PyGetSetDef timing_properties[] = {
    property<&timing_start>("start"),
    property<&timing_end>("end"),
    property<&timing_total>(
        "total",
        "The difference of the end and start time.\n\nRaises\n------\nRuntimeError\n    If "
        "total cannot be computed due to an inconsistent start or end time."),
    property<&timing_total_seconds>(
        "total_seconds",
        "The total time in seconds an algorithm needed to run. Computed as the\ndifference of "
        "end and start time.\n\nRaises\n------\nRuntimeError\n    If total_seconds cannot be "
        "computed due to an inconsistent start or end time."),
    property<&timing_qpu, &timing_set_qpu>(
        "qpu", "The qpu usage time of the algorithm this timing object was created for."),
};
// CPython does not inherit object's hash for a type that has its own comparison and no hash slot.
// That fits a record whose qpu can change after creation.
PyType_Slot timing_slots[] = {
    slot<Py_tp_str, &timing_text>(),
    slot<Py_tp_repr, &timing_text>(),
    slot<Py_tp_richcompare, &timing_compare>(),
};
const MethodBlock timing_block{timing_methods, timing_properties, timing_slots, {}};

// ---- PyTimer ----

struct TimerData {
  Instant start;
};

Ref timer_start(PyObject*, PyObject*) {
  return create_object(timer_type, TimerData{Timer::start()});
}

Ref timer_stop(PyObject* self, PyObject*) {
  // The start instant is copied and the timer stays unchanged, so stopping it again gives another
  // PyTiming measured from the same start.
  const Instant start = borrow_ref<TimerData>(timer_type, self)->start;
  return new_timing(Timer::stop(start));
}

PyMethodDef timer_methods[] = {
    {"start", c_function<&timer_start>(), METH_NOARGS | METH_STATIC,
     "start()\n--\n\nCreate a timer that starts counting immediately.\n\nReturns\n-------\n"
     "Timer\n    The timer."},
    method_noargs<&timer_stop>(
        "stop",
        "stop($self)\n--\n\nStop the timer, and get the resulting `Timing` object.\n\n"
        "Returns\n-------\nTiming\n    The timing object that holds the start and end time."),
};
const MethodBlock timer_block{timer_methods, {}, {}, {}};

}  // namespace

// constinit guarantees initialisation at compile time, so other translation units can refer to the
// cell regardless of the order of static initialisation.
constinit TypeCell timing_type{{"PyTiming", nullptr, false, sizeof(Object<PyTimingData>),
                                &dealloc<PyTimingData>, &timing_block}};
constinit TypeCell timer_type{
    {"PyTimer", nullptr, false, sizeof(Object<TimerData>), &dealloc<TimerData>, &timer_block}};

Ref new_timing(Timing timing) { return create_object(timing_type, PyTimingData{timing}); }

Timing timing_of(PyObject* object, const char* param) {
  return borrow_ref<PyTimingData>(timing_type, object, param)->timing;
}

Ref instant_to_datetime(const Instant& instant) {
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  // Floor rather than a truncating cast, so that an instant before 1970 with a fraction of a
  // microsecond moves to the earlier microsecond.
  const std::int64_t us = std::chrono::floor<microseconds>(instant.time_since_epoch()).count();
  constexpr std::int64_t kDay = 86'400'000'000;
  const std::int64_t days = floor_div(us, kDay);
  // The rest always lies in 0 to kDay - 1. For us = -1, days is -1 and rest is 86'399'999'999,
  // hence 86399 seconds and 999999 microseconds: 1969-12-31 23:59:59.999999.
  const std::int64_t rest = us - days * kDay;
  Ref offset = delta(days, rest / 1'000'000, rest % 1'000'000);
  // Adding to the aware epoch keeps the UTC zone in the result, and datetime itself reports a year
  // it cannot represent.
  return Ref::steal(check(PyNumber_Add(epoch(), offset.get())));
}

}  // namespace vk::py
