/*
 * Pins down the texts of errors and faults, the rules for polling an interrupt hook from within
 * jobs, and a stable sort that can be stopped. The error tests build each table row through its
 * kind's factory and compare number, display and debug form. The interrupt tests install a
 * process-wide hook that counts its calls, then read from the counter when a question was asked.
 * Because the hook and its counters are global, the fixture resets them before each test and
 * removes the hook afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "error/checked_sort.h"
#include "error/error.h"
#include "error/fault.h"
#include "error/interrupt.h"

using vk::Error;
using vk::ErrorKind;

namespace {

// A null name or message means the kind has no such payload, which is not the same as an empty
// one. Rows stand in the order of the kinds' numbers, so a new kind's row must go in at its own
// place.
struct Row {
  ErrorKind kind;
  const char* name;     // name payload, or nullptr
  const char* message;  // message payload, or nullptr
  const char* display;
  const char* debug;
};

// Every kind, its number by position, its display text and debug form.
const Row kRows[] = {
    {ErrorKind::DifferentEnvironments, nullptr, nullptr, "different environments encountered",
     "DifferentEnvironments"},
    {ErrorKind::VariableExists, nullptr, "x", "variable exists: x",
     "VariableExists(ErrString(\"x\"))"},
    {ErrorKind::VariableNotExisting, nullptr, "7", "variable does not exist: 7",
     "VariableNotExisting(ErrString(\"7\"))"},
    {ErrorKind::VariableNameInvalid, "1x", "bad", "variable name '1x' invalid: bad",
     "VariableNameInvalid(\"1x\", ErrString(\"bad\"))"},
    {ErrorKind::ConstraintNameInvalid, nullptr, "m", "constraint name invalid: m",
     "ConstraintNameInvalid(ErrString(\"m\"))"},
    {ErrorKind::InvalidBounds, nullptr, "m", "invalid bounds: m",
     "InvalidBounds(ErrString(\"m\"))"},
    {ErrorKind::InvalidInversion, nullptr, "m", "invalid inversion: m",
     "InvalidInversion(ErrString(\"m\"))"},
    {ErrorKind::Compression, nullptr, "m", "compression failed: m",
     "Compression(ErrString(\"m\"))"},
    {ErrorKind::Decoding, nullptr, "m", "decoding failed: m", "Decoding(ErrString(\"m\"))"},
    {ErrorKind::Formatter, nullptr, "m", "formatting failed: m", "Formatter(ErrString(\"m\"))"},
    {ErrorKind::UnsupportedOperation, nullptr, "op", "the operation 'op' is not supported",
     "UnsupportedOperation(ErrString(\"op\"))"},
    {ErrorKind::Internal, nullptr, "m", "internal VeskModel error: 'm'",
     "Internal(ErrString(\"m\"))"},
    {ErrorKind::Dtype, nullptr, "m", "invalid data type: m", "Dtype(ErrString(\"m\"))"},
    {ErrorKind::Computation, nullptr, "m", "error during computation: m",
     "Computation(ErrString(\"m\"))"},
    {ErrorKind::NoConstraintForKey, nullptr, "k", "no constraint for key: k",
     "NoConstraintForKey(ErrString(\"k\"))"},
    {ErrorKind::DuplicateConstraintName, nullptr, "k", "duplicate constraint name: k",
     "DuplicateConstraintName(ErrString(\"k\"))"},
    {ErrorKind::ModelNotQuadratic, nullptr, nullptr, "the model is not linear or quadratic",
     "ModelNotQuadratic"},
    {ErrorKind::ModelNotUnconstrained, nullptr, nullptr, "the model is not unconstrained",
     "ModelNotUnconstrained"},
    {ErrorKind::ModelSenseNotMinimize, nullptr, nullptr, "the model's sense is not Minimize",
     "ModelSenseNotMinimize"},
    {ErrorKind::Vtype, nullptr, "m", "unexpected Vtype: m", "Vtype(ErrString(\"m\"))"},
    {ErrorKind::Translation, nullptr, "m", "translation error: m", "Translation(ErrString(\"m\"))"},
    {ErrorKind::IndexOutOfBounds, nullptr, "3", "index out of bounds: 3",
     "IndexOutOfBounds(ErrString(\"3\"))"},
    {ErrorKind::Evaluation, nullptr, "m", "error in evaluation: m", "Evaluation(ErrString(\"m\"))"},
    {ErrorKind::SampleIncorrectLength, nullptr, "m", "sample incorrect length: m",
     "SampleIncorrectLength(ErrString(\"m\"))"},
    {ErrorKind::SampleUnexpectedVariable, nullptr, "m", "sample contains unexpected variable: m",
     "SampleUnexpectedVariable(ErrString(\"m\"))"},
    {ErrorKind::SampleIncompatibleVtype, nullptr, nullptr,
     "sample contains incompatible variable assignments", "SampleIncompatibleVtype"},
    {ErrorKind::VariableNames, nullptr, "names", "names", "VariableNames(ErrString(\"names\"))"},
    {ErrorKind::TransformationPass, "p", "m", "error in Transformation pass 'p': m",
     "TransformationPass(\"p\", ErrString(\"m\"))"},
    {ErrorKind::AnalysisPass, "p", "m", "error in Analysis pass 'p': m",
     "AnalysisPass(\"p\", ErrString(\"m\"))"},
    {ErrorKind::IfElsePass, nullptr, "m", "error in IfElse pass: m",
     "IfElsePass(ErrString(\"m\"))"},
    {ErrorKind::MetaAnalysisPass, "p", "m", "error in MetaAnalysis pass 'p': m",
     "MetaAnalysisPass(\"p\", ErrString(\"m\"))"},
    {ErrorKind::Compilation, nullptr, "m", "compilation error: m", "Compilation(ErrString(\"m\"))"},
    {ErrorKind::RandomSampling, nullptr, "m", "random sampling failed due to: m",
     "RandomSampling(ErrString(\"m\"))"},
};

// The row's error through its kind's factory; the row's payload must fit the factory.
Error call(Error (*factory)(), const Row& row) {
  EXPECT_TRUE(row.name == nullptr && row.message == nullptr);
  return factory();
}
Error call(Error (*factory)(std::string), const Row& row) {
  EXPECT_TRUE(row.name == nullptr && row.message != nullptr);
  // EXPECT_TRUE records a failure but goes on, so the fallback keeps a std::string from being
  // built from a null pointer.
  return factory(row.message ? row.message : "");
}
Error call(Error (*factory)(std::string, std::string), const Row& row) {
  EXPECT_TRUE(row.name != nullptr && row.message != nullptr);
  return factory(row.name ? row.name : "", row.message ? row.message : "");
}

// The switch gets one case per entry of VK_ERROR_KINDS. The type of the factory's address selects
// the overload of call, so one macro body serves kinds with no payload, a message, or a name and a
// message.
Error make(const Row& row) {
  switch (row.kind) {
#define VK_ERROR_TEST_CASE(kind, factory, payload, text) \
  case ErrorKind::kind:                                  \
    return call(&vk::err::factory, row);
    VK_ERROR_KINDS(VK_ERROR_TEST_CASE)
#undef VK_ERROR_TEST_CASE
  }
  // Reached only for a value outside the listed kinds. FAIL cannot be used in a function that
  // returns a value, so the failure is recorded and some error is returned.
  ADD_FAILURE() << "no factory for kind " << static_cast<int>(row.kind);
  return vk::err::internal("none");
}

// A payload of another shape than the kind's does not compile.
static_assert(!std::is_invocable_v<decltype(vk::err::variable_exists)>);
static_assert(!std::is_invocable_v<decltype(vk::err::different_environments), std::string>);
// Unlike the other pass errors, this one carries no pass name.
static_assert(!std::is_invocable_v<decltype(vk::err::if_else_pass), std::string, std::string>);
static_assert(!std::is_invocable_v<decltype(vk::err::variable_name_invalid), std::string>);

}  // namespace

TEST(Error, EveryKindDisplaysAndDebugsAsTabled) {
  // A kind without a row stops the test here, before shifted positions can produce a string of
  // misleading mismatches.
  ASSERT_EQ(std::size(kRows), static_cast<std::size_t>(vk::kErrorKindCount));
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const Error e = make(kRows[i]);
    SCOPED_TRACE(kRows[i].debug);
    EXPECT_EQ(e.number(), static_cast<int>(i));
    EXPECT_EQ(e.display(), kRows[i].display);
    EXPECT_STREQ(e.what(), kRows[i].display);
    EXPECT_EQ(e.debug(), kRows[i].debug);
  }
}

TEST(Error, MessagesStandUnchangedAndDebugEscapes) {
  // This kind puts no text before its message, so an empty message gives an empty display.
  EXPECT_EQ(vk::err::variable_names("").display(), "");
  EXPECT_EQ(vk::err::variable_exists("").display(), "variable exists: ");
  // A hex escape takes in as many hex digits as follow it. The é is not one, so \x01 ends where it
  // should; a letter from a to f there would become part of the escape.
  const Error e = vk::err::variable_exists("a\"b\\c\nd\x01é");
  EXPECT_EQ(e.display(), "variable exists: a\"b\\c\nd\x01é");
  EXPECT_EQ(e.debug(), "VariableExists(ErrString(\"a\\\"b\\\\c\\nd\\u{1}é\"))");
  EXPECT_EQ(vk::err::variable_name_invalid("q\"", "m").debug(),
            "VariableNameInvalid(\"q\\\"\", ErrString(\"m\"))");
}

TEST(Error, Conversions) {
  EXPECT_EQ(vk::from_io_error("disk full").display(), "compression failed: disk full");
  EXPECT_EQ(vk::from_decode_error({}, "buffer underflow").display(),
            "decoding failed: failed to decode Protobuf message: buffer underflow");
  // The path is printed in the order given, each step as message.field. Here message() is
  // compared, which lacks the "decoding failed: " that display() puts in front.
  EXPECT_EQ(vk::from_decode_error({{"SerExpression", "linear"}, {"SerModel", "objective"}},
                                  "invalid wire type")
                .message(),
            "failed to decode Protobuf message: SerExpression.linear: SerModel.objective: "
            "invalid wire type");
  EXPECT_EQ(vk::from_random_error(vk::RandomErrorKind::EmptyRange).display(),
            "random sampling failed due to: low > high (or equal if exclusive) in uniform "
            "distribution");
  EXPECT_EQ(vk::from_random_error(vk::RandomErrorKind::NonFinite).message(),
            "Non-finite range in uniform distribution");
}

TEST(Fault, ReportsOnceAndThrowsTheText) {
  testing::internal::CaptureStderr();
  try {
    vk::fault("broken invariant");
    FAIL() << "fault returned";
  } catch (const vk::InternalFault& f) {
    EXPECT_EQ(f.text(), "broken invariant");
  }
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("broken invariant"), std::string::npos);
  // The report names the place that called fault.
  EXPECT_NE(report.find("error_test.cpp"), std::string::npos);
  // The first and last occurrence coincide only when the text was reported once.
  EXPECT_EQ(report.find("broken invariant"), report.rfind("broken invariant"));
}

TEST(Fault, InsistingOnSuccessCarriesTheDebugForm) {
  testing::internal::CaptureStderr();
  try {
    // The thrown text is the given context, a colon and the error's debug form, so the kind stays
    // visible in it.
    vk::fault_on_error("expected a registered variable", vk::err::variable_not_existing("4"));
  } catch (const vk::InternalFault& f) {
    EXPECT_EQ(f.text(), "expected a registered variable: VariableNotExisting(ErrString(\"4\"))");
  }
  // Read only to end the capture, which keeps the expected report out of the test output.
  testing::internal::GetCapturedStderr();
}

TEST(Fault, IndexOutOfBoundsNamesLengthAndIndexAndTheCaller) {
  testing::internal::CaptureStderr();
  try {
    vk::fault_index_out_of_bounds(3, 7);
    FAIL() << "fault returned";
  } catch (const vk::InternalFault& f) {
    EXPECT_EQ(f.text(), "index out of bounds: the len is 3 but the index is 7");
  }
  EXPECT_NE(testing::internal::GetCapturedStderr().find("error_test.cpp"), std::string::npos);
}

namespace {

// Counts the questions to the hook, which says stop once `stop_after` were asked.
std::atomic<int> g_loud{0};
// Far above the number of questions a test asks, so the hook says go on until a test lowers it. A
// plain int is enough because tests change it only while no helper thread is running.
int g_stop_after = 1 << 30;
// The count goes up before the comparison: with g_stop_after at 4, the fourth question is the
// first to be answered with stop, and so are all later ones.
bool loud_hook() { return ++g_loud >= g_stop_after; }

class Interrupts : public testing::Test {
 protected:
  void SetUp() override {
    g_loud = 0;
    g_stop_after = 1 << 30;
    vk::set_interrupt_hook(&loud_hook);
  }
  // Without this, later tests in the process would go on calling the hook.
  void TearDown() override { vk::set_interrupt_hook(nullptr); }
};

}  // namespace

TEST_F(Interrupts, ATickAsksForItsJobOncePerStrideAndThrowsOnAStop) {
  {
    vk::JobTick outside;  // no job: nothing is counted, nothing asks
    outside.tick(4 * vk::kInterruptStride);
    vk::check_interrupt();
  }
  EXPECT_EQ(g_loud, 0);
  vk::as_job([] {
    vk::JobTick poll;
    // One tick short of three strides, so two questions have been asked and the third is still
    // due.
    for (std::size_t k = 0; k < 3 * vk::kInterruptStride - 1; ++k) poll.tick();
    EXPECT_EQ(g_loud, 2);
    poll.tick(5 * vk::kInterruptStride);  // one big step asks once
    EXPECT_EQ(g_loud, 3);
    g_stop_after = 4;
    // This is the fourth question, the first that the hook answers with stop.
    EXPECT_THROW(poll.tick(vk::kInterruptStride), vk::Interrupted);
    // Zero work cannot complete a stride, so the exception comes from the stop the job remembers.
    EXPECT_THROW(vk::job_work(0), vk::Interrupted);  // the job stays stopped
  });
}

TEST_F(Interrupts, LoopsTooShortToAskAloneShareTheirJobsCounter) {
  vk::as_job([] {
    // Each loop ends below a batch and tells the job as its counter goes, without a question;
    // together they make a stride, so the job's next count asks.
    const std::size_t loops = vk::kInterruptStride / (vk::JobTick::kTickBatch - 1) + 1;
    for (std::size_t k = 0; k < loops; ++k) {
      vk::JobTick loop;
      loop.tick(vk::JobTick::kTickBatch - 1);
    }
    EXPECT_EQ(g_loud, 0);
    // Adds no work of its own, but finds the sum handed in by the loops already past a stride and
    // asks.
    vk::job_work(0);
    EXPECT_EQ(g_loud, 1);
  });
}

TEST_F(Interrupts, EveryOpenScopeIsSecuredOnceBeforeTheFirstQuestion) {
  std::vector<std::string> order;
  vk::as_job([&] {
    {
      // Each callback notes how many questions were asked before it ran, so the list shows both
      // the order and the timing.
      vk::BeforeHostCode outer([&] { order.push_back("outer at " + std::to_string(g_loud)); });
      {
        vk::BeforeHostCode inner([&] { order.push_back("inner at " + std::to_string(g_loud)); });
        // The first call runs the callbacks from the innermost scope outwards and only then asks.
        // The second finds both scopes secured and just asks, bringing the count to 2.
        vk::check_interrupt();
        vk::check_interrupt();
      }
      // Opened after two questions, so it is secured before the third; outer is not secured again.
      vk::BeforeHostCode later([&] { order.push_back("later at " + std::to_string(g_loud)); });
      vk::check_interrupt();
    }
    EXPECT_EQ(order, (std::vector<std::string>{"inner at 0", "outer at 0", "later at 2"}));
    EXPECT_EQ(g_loud, 3);
    // A question while securing (a copy that polls) asks nothing.
    {
      vk::BeforeHostCode polling([&] {
        // Asks nothing, since the scopes are being secured at this moment. The count therefore
        // still reads 3 in the next line, and only the outer call raises it to 4.
        vk::check_interrupt();
        order.push_back("polled at " + std::to_string(g_loud));
      });
      vk::check_interrupt();
    }
    EXPECT_EQ(order.back(), "polled at 3");
    EXPECT_EQ(g_loud, 4);
    // Back to three entries, so that the size check at the end shows whether the unasked callback
    // ran.
    order.pop_back();
    // A scope never asked is never secured; without a hook nothing is asked.
    vk::set_interrupt_hook(nullptr);
    {
      vk::BeforeHostCode unasked([&] { order.push_back("unasked"); });
      vk::check_interrupt();
    }
    EXPECT_EQ(order.size(), 3u);
  });
}

TEST_F(Interrupts, JobWorkCountsForTheJobOfItsScopeAndOutsideOneForNothing) {
  // Work done outside a job is dropped, not saved up: the first stride inside the scope below
  // brings the count to exactly 1.
  for (int k = 0; k < 4; ++k) vk::job_work(vk::kInterruptStride);
  EXPECT_EQ(g_loud, 0);
  vk::JobInterrupt outer;
  vk::JobInterrupt inner;
  {
    const vk::JobScope scope(outer);
    vk::job_work(vk::kInterruptStride);
    EXPECT_EQ(g_loud, 1);
    {
      const vk::JobScope nested(inner);
      // A nested scope replaces the current job, and its end brings the outer one back.
      EXPECT_EQ(vk::current_job(), &inner);
    }
    EXPECT_EQ(vk::current_job(), &outer);
    // A helper in the job never asks, and stops once the owner was told to.
    bool stopped = false;
    auto helper = [&] {
      // The helper enters a job created by the main thread, so it is not the owner and its eight
      // strides below raise no question.
      const vk::JobScope in_job(outer);
      try {
        for (int k = 0; k < 8; ++k) vk::job_work(vk::kInterruptStride);
      } catch (const vk::Interrupted&) {
        stopped = true;
      }
    };
    // The join comes before stopped is read, so the two threads never touch it at once.
    std::thread(helper).join();
    EXPECT_FALSE(stopped);
    EXPECT_EQ(g_loud, 1);
    // One question has been asked so far, so the owner's next one is the second and gets the stop.
    // The helper started afterwards finds it without asking.
    g_stop_after = 2;
    EXPECT_THROW(vk::job_work(vk::kInterruptStride), vk::Interrupted);
    std::thread(helper).join();
    EXPECT_TRUE(stopped);
  }
  EXPECT_EQ(vk::current_job(), nullptr);
  // The job that was stopped is no longer current, so the work neither throws nor asks.
  EXPECT_NO_THROW(vk::job_work(vk::kInterruptStride));
  EXPECT_EQ(g_loud, 2);
}

TEST_F(Interrupts, OnlyTheJobsOwnerAsksAndEveryThreadSeesTheStop) {
  vk::JobInterrupt stop;
  bool helper_went_on = false;
  std::thread([&] {
    // keep_going reports a stop through its result instead of throwing, so a thread can leave its
    // loop without an exception crossing the thread's end, which would terminate the program.
    for (int k = 0; k < 8; ++k) helper_went_on = stop.keep_going(vk::kInterruptStride);
  }).join();
  EXPECT_TRUE(helper_went_on);
  EXPECT_EQ(g_loud, 0);
  // Does nothing as long as the job has not been stopped.
  EXPECT_NO_THROW(stop.rethrow());
  g_stop_after = 2;
  EXPECT_TRUE(stop.keep_going(vk::kInterruptStride));
  // The second question gets the stop; the one before it was the first and was told to go on.
  EXPECT_FALSE(stop.keep_going(vk::kInterruptStride));
  EXPECT_EQ(g_loud, 2);
  // A count of 1 is refused too: a stopped job answers false however little work is reported.
  std::thread([&] { helper_went_on = stop.keep_going(1); }).join();
  EXPECT_FALSE(helper_went_on);
  EXPECT_FALSE(stop.keep_going(vk::kInterruptStride));
  EXPECT_EQ(g_loud, 2);  // stopped jobs ask no more
  EXPECT_THROW(stop.rethrow(), vk::Interrupted);
}

namespace {

// Answers stop to the first question. The sort test does not use the fixture, so it installs and
// removes this hook itself.
bool stop_at_once() { return true; }

// The sort of the builders' quadratic terms and of the codec's lists, which answers Ctrl-C:
// the order std::stable_sort gives, equal keys in their order, over sizes around its runs and
// with odd runs left over; keys that own memory are moved, not lost.
TEST(CheckedSort, KeepsTheOrderOfAStableSortAndCanBeStopped) {
  std::mt19937_64 rng(3);
  using Item = std::pair<std::uint32_t, std::uint32_t>;  // key, place in the input
  // Compares keys only, while the equality check below also compares places, so two equal keys
  // that were swapped show up as a difference.
  const auto by_key = [](const Item& a, const Item& b) { return a.first < b.first; };
  for (const std::size_t n :
       {0, 1, 2, 4095, 4096, 4097, 8192 + 5, 3 * 4096, 5 * 4096 + 1, 100000}) {
    // With one key the result must be the input itself; seven keys give long stretches of equals,
    // and the largest range almost none.
    for (const std::uint32_t keys : {1u, 7u, 1000u, 1u << 30}) {
      std::vector<Item> items(n);
      for (std::size_t k = 0; k < n; ++k) {
        items[k] = {static_cast<std::uint32_t>(rng() % keys), static_cast<std::uint32_t>(k)};
      }
      std::vector<Item> want = items;
      std::stable_sort(want.begin(), want.end(), by_key);
      // Made outside a job, so this counter never asks and the sort runs to its end.
      vk::JobTick poll;
      vk::checked_stable_sort(items, by_key, poll);
      EXPECT_EQ(items, want) << n << " items of " << keys << " keys";
    }
  }
  std::vector<std::string> texts(20000);
  // Twenty letters plus digits outgrow the in-object buffer of the common string implementations,
  // so the texts own heap memory. Drawing 20000 texts from 5000 endings ensures duplicates.
  for (std::string& t : texts) t = std::string(20, 'a') + std::to_string(rng() % 5000);
  std::vector<std::string> want = texts;
  std::stable_sort(want.begin(), want.end());
  vk::JobTick poll;
  vk::checked_stable_sort(texts, std::less<>(), poll);
  EXPECT_EQ(texts, want);

  std::vector<Item> big(1u << 16, Item{0, 0});
  // Installed only now, after the sorts that have to finish.
  vk::set_interrupt_hook(&stop_at_once);
  vk::as_job([&] {
    // Created inside the job so that its ticks count for that job; the poll above belongs to none.
    vk::JobTick in_job;
    EXPECT_THROW(vk::checked_stable_sort(big, by_key, in_job), vk::Interrupted);
  });
  // The hook is global and would stop the jobs of later tests.
  vk::set_interrupt_hook(nullptr);
}

}  // namespace
