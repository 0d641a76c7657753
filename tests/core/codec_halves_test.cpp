#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "codec/content_image.h"
#include "codec/convert.h"
#include "codec/direct/job.h"
#include "codec/direct/store_roads.h"
#include "codec/model_roads.h"
#include "codec_models.h"
#include "error/fault.h"
#include "error/interrupt.h"
#include "util/siphash.h"
#include "util/workers.h"

using namespace vk;
using vk::codec::direct::Target;

namespace {

// The road in halves against the road in turn, its reference: the same bytes into a buffer
// and the same hash into a HashOut, on both the message and the image.

struct Written {
  std::string bytes;
  std::uint64_t hash = 0;  // of LE64(size) and the bytes, hashed as written
};

template <Target target, class Plan, class Write>
Written write_both_ways(const Plan& plan, Write&& write) {
  Written w;
  w.bytes = codec::direct::written(plan, write);
  codec::direct::HashOut out(0, 0, 8 + plan.size);
  char length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<char>(std::uint64_t{plan.size} >> (8 * i));
  out.append(length, 8);
  write(out);
  EXPECT_EQ(out.size(), 8 + plan.size);
  w.hash = out.finish();
  return w;
}

template <Target target>
Written in_turn(const Model& m) {
  const codec::direct::StoreModel source{m};
  const codec::direct::ModelVtypes vtype_of{m.environment.get()};
  codec::direct::Marks marks;
  const auto plan = codec::direct::plan_model<target>(source, vtype_of, marks, true);
  return write_both_ways<target>(plan, [&](auto& out) {
    codec::direct::write_model<target>(out, source, vtype_of, plan, marks);
  });
}

template <Target target>
Written in_halves(const Model& m, bool split) {
  const codec::direct::StoreModel source{m};
  const codec::direct::ModelVtypes vtype_of{m.environment.get()};
  codec::direct::Marks marks;
  const auto plan =
      codec::direct::plan_model_in_halves<target>(source, vtype_of, marks, true, split);
  return write_both_ways<target>(plan, [&](auto& out) {
    codec::direct::write_model_in_halves<target>(out, source, vtype_of, plan, marks);
  });
}

// The first byte where two long strings differ, or their common length.
std::size_t first_difference(const std::string& a, const std::string& b) {
  std::size_t k = 0;
  while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
  return k;
}

template <Target target>
void expect_roads_agree(const Model& m, const std::string& what) {
  const Written reference = in_turn<target>(m);
  std::string image(8, '\0');
  for (int i = 0; i < 8; ++i) {
    image[static_cast<std::size_t>(i)] =
        static_cast<char>(std::uint64_t{reference.bytes.size()} >> (8 * i));
  }
  EXPECT_EQ(reference.hash, util::siphash13(0, 0, image + reference.bytes)) << what;
  for (const bool split : {false, true}) {
    const Written halves = in_halves<target>(m, split);
    EXPECT_EQ(halves.bytes.size(), reference.bytes.size()) << what << ", split " << split;
    EXPECT_EQ(first_difference(halves.bytes, reference.bytes), reference.bytes.size())
        << what << ", split " << split;
    EXPECT_EQ(halves.hash, reference.hash) << what << ", split " << split;
  }
}

TEST(CodecHalves, WriteWhatTheRoadInTurnWrites) {
  using Q = codec::ExprContent::Neighborhood;
  std::vector<std::pair<const char*, codec::ModelContent>> cases;
  cases.emplace_back("big", test_support::big_model(1u << 17));
  // Partners of bias 0, which the image leaves out, in both halves; higher-order terms, which
  // the first half carries; a left-hand side long enough for its pair fields to be kept.
  codec::ModelContent zeros = test_support::big_model(1u << 17);
  for (std::size_t k = 0; k < zeros.objective.quadratic->size(); k += 97) {
    (*zeros.objective.quadratic)[k].partners.front().second = 0.0;
  }
  zeros.objective.higher_order =
      std::vector<codec::ExprContent::HigherOrderTerm>{{{5, 9, 700}, 2.0}, {{1, 2, 3}, 0.0}};
  codec::ConstraintContent lhs;
  lhs.lhs.quadratic.emplace();
  for (std::uint32_t i = 0; i < 600; i += 2) lhs.lhs.quadratic->push_back(Q{i, {{i + 1, 1.5}}});
  lhs.name = "pairs";
  zeros.constraints.push_back(lhs);
  cases.emplace_back("zeros, higher order, kept left-hand side", std::move(zeros));
  // No quadratic store: nothing to split.
  codec::ModelContent linear = test_support::big_model(1u << 17);
  linear.objective.quadratic.reset();
  cases.emplace_back("linear", std::move(linear));
  for (const auto& [what, content] : cases) {
    const Model m = codec::to_model(content);
    expect_roads_agree<Target::Message>(m, what);
    expect_roads_agree<Target::Image>(m, what);
  }
}

// Ctrl-C: the host is asked only on the calling thread, also while it waits for a helper,
// and a request ends the road on every thread.
std::atomic<int> g_asked{0};
std::atomic<int> g_asked_elsewhere{0};
std::atomic<int> g_stop_at{0};
std::thread::id g_caller;
bool ask() {
  if (std::this_thread::get_id() != g_caller) ++g_asked_elsewhere;
  return ++g_asked >= g_stop_at;
}

struct AskingHook {
  AskingHook() {
    g_caller = std::this_thread::get_id();
    set_interrupt_hook(&ask);
  }
  ~AskingHook() { set_interrupt_hook(nullptr); }
  void reset(int stop_at) {
    g_asked = 0;
    g_stop_at = stop_at;
  }
};

TEST(CodecHalves, TheCallingThreadAsksWhileItsHelperWorks) {
  AskingHook hook;
  hook.reset(3);
  JobInterrupt stop;
  const JobScope scope(stop);
  // The helper's part ends only on a stop, which only the waiting caller can hear of.
  EXPECT_THROW(util::run_both(
                   true, [] {},
                   [] {
                     for (;;) job_work(1);
                   }),
               Interrupted);
  EXPECT_EQ(g_asked, 3);
  EXPECT_EQ(g_asked_elsewhere, 0);
}

TEST(CodecHalves, CtrlCEndsEveryRoadOfAModel) {
  const Model m = codec::to_model(test_support::big_model(1u << 18));
  const std::string bytes = codec::encode(m, {false, std::nullopt});
  const std::uint64_t hash = codec::model_hash(m);
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"encode",
       [&] {
         (void)codec::encode(m, {false, std::nullopt});
       }},
      {"encode, compressed",
       [&] {
         (void)codec::encode(m, {true, std::nullopt});
       }},
      {"hash", [&] { (void)codec::model_hash(m); }},
      {"decode", [&] { (void)codec::model_from_bytes(bytes); }},
  };
  AskingHook hook;
  for (const auto& [what, call] : calls) {
    hook.reset(1 << 30);
    call();
    EXPECT_GT(g_asked, 0) << what;
    hook.reset(1);
    EXPECT_THROW(call(), Interrupted) << what;
    EXPECT_EQ(g_asked, 1) << what;
    EXPECT_EQ(g_asked_elsewhere, 0) << what;
  }
  hook.reset(1 << 30);
  EXPECT_EQ(codec::encode(m, {false, std::nullopt}), bytes);
  EXPECT_EQ(codec::model_hash(m), hash);
}

TEST(CodecHalves, TheHashSortsManyHigherOrderTermsAsTheImageDoesAndCanBeStopped) {
  // Enough terms for the sort's merge rounds, given in an order far from the sorted one.
  codec::ModelContent content = test_support::big_model(1u << 12);
  std::vector<codec::ExprContent::HigherOrderTerm> terms;
  for (std::uint32_t i = (1u << 12) - 4; i-- > 0;) {
    for (std::uint32_t k = 1; k <= 3; ++k) {
      terms.push_back({{i, i + k, i + k + 1}, 1.0 + static_cast<double>((i * 7 + k) % 5)});
    }
  }
  content.objective.higher_order = terms;
  const Model m = codec::to_model(content);
  EXPECT_EQ(codec::model_hash(m), codec::content_image::model_hash(content));
  AskingHook hook;
  hook.reset(1);
  EXPECT_THROW((void)codec::model_hash(m), Interrupted);
  EXPECT_EQ(g_asked_elsewhere, 0);
}

TEST(CodecHalves, AMissingIndexIsReportedAsInTurn) {
  // A broken invariant: the objective mentions a variable the environment no longer holds.
  Model m = codec::to_model(test_support::big_model(1u << 17));
  m.environment->remove_variable(70000);
  auto report = [](auto&& write) -> std::string {
    try {
      write();
    } catch (const InternalFault& failure) {
      return failure.text();
    }
    return "no fault";
  };
  const std::string want = report([&] { (void)in_turn<Target::Message>(m); });
  EXPECT_EQ(want, "variable 70000 not in environment");
  for (const bool split : {false, true}) {
    EXPECT_EQ(report([&] { (void)in_halves<Target::Message>(m, split); }), want);
    EXPECT_EQ(report([&] { (void)in_halves<Target::Image>(m, split); }), want);
  }
}

TEST(CodecHalves, AnInvertedBinaryVariableIsAFaultNotAWrongCount) {
  // The road is chosen only without such variables; taken anyway, it must not write.
  Model m = codec::to_model(test_support::big_model(1u << 17));
  m.environment->invert(2);
  EXPECT_THROW((void)in_halves<Target::Message>(m, true), InternalFault);
  EXPECT_EQ(m.environment->num_inverted(), 1u);
}

}  // namespace
