// Pipelines and if-else passes: default names, requirement bookkeeping, nested runs and
// their logs and caches, and backwards translation through nested pass lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "transform/nesting.h"
#include "transform/pass_manager.h"
#include "transform/pipeline.h"
#include "transform/text.h"
#include "transform_fixtures.h"

namespace vk::transform {
namespace {

using namespace fixtures;
using test_support::error_text;

using Strings = std::vector<std::string>;

// Checks how pipelines and if-else passes are named, collect requirements, run nested and
// translate solutions back. A typical test builds passes from the fixtures, runs them on
// small_model through a PassManager and inspects the resulting IR: model, cache and execution log.
// The shared trace records which pass ran, and clearing it between run and backwards separates the
// two directions. Backwards needs the IR of an earlier run, because the log and the cached
// IfElseInfo decide which nested passes are visited. The two helpers supply the number in a
// default name and one-row solutions.
std::uint64_t number_after(const std::string& name, const std::string& prefix) {
  // Searching backwards from position 0 can match just at the front, so this is a starts-with
  // test. ASSERT macros need a void function, hence EXPECT.
  EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
  return std::stoull(name.substr(prefix.size()));
}

// Each named column gets one row with value 1, and the single count matches that one row. Columns
// keep the order of the argument, which the variable_names checks rely on.
Solution one_sample(const Strings& binary_columns) {
  Solution s;
  for (const auto& name : binary_columns) s.add_binary_column(name, std::vector<double>{1});
  s.counts = {1};
  return s;
}

TEST(TransformPipeline, DefaultNamesCountEveryPipelineButOnlyUnnamedIfElsePasses) {
  Pipeline first({});
  Pipeline named({}, "named");
  Pipeline second({});
  std::uint64_t n = number_after(first.name(), "pipeline-");
  EXPECT_EQ(named.name(), "named");
  // The pipeline with an explicit name used up a number as well: if first is pipeline-7, named
  // takes 8 unseen and second is pipeline-9.
  EXPECT_EQ(number_after(second.name(), "pipeline-"), n + 2);

  // The branch pipelines are named, and they advance the pipeline counter, not the if-else one, so
  // they cannot disturb the numbers compared here.
  IfElsePass a(Strings{}, std::make_unique<FixedCondition>(true), pipeline({}, "t"),
               pipeline({}, "e"));
  IfElsePass b(Strings{}, std::make_unique<FixedCondition>(true), pipeline({}, "t"),
               pipeline({}, "e"), "b");
  IfElsePass c(Strings{}, std::make_unique<FixedCondition>(true), pipeline({}, "t"),
               pipeline({}, "e"));
  std::uint64_t m = number_after(a.name(), "if-else-");
  EXPECT_EQ(b.name(), "b");
  // Unlike pipelines, an if-else pass with its own name takes no number, so b leaves no gap
  // between a and c.
  EXPECT_EQ(number_after(c.name(), "if-else-"), m + 1);
}

TEST(TransformPipeline, CountersHandOutDistinctNumbersAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  // Sized before the threads start, so the outer vector does not reallocate while they run and
  // each thread appends to its own inner list without a lock.
  std::vector<Strings> names(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&names, t] {
      for (int i = 0; i < kEach; ++i)
        names[static_cast<std::size_t>(t)].push_back(Pipeline({}).name());
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& list : names) all.insert(list.begin(), list.end());
  // A number handed out twice would collapse in the set and leave fewer than 4 * 50 = 200 names.
  EXPECT_EQ(all.size(), std::size_t{kThreads * kEach});
}

TEST(TransformPipeline, RequiredAndSatisfiedFollowThePassOrder) {
  struct Case {
    const char* what;
    std::vector<PassKind> passes;
    Strings required;
    Strings satisfied;
  };
  std::vector<Case> cases;
  // The name a is already satisfied when t asks for it, so it does not become a requirement of the
  // whole pipeline.
  cases.push_back({"analysis before its user",
                   {count("a"), add_var("t", "y", nullptr, false, {"a"})},
                   {},
                   {"a", "t"}});
  // Here t comes first and a is still open, so it is recorded as required. Providing it afterwards
  // does not take it back.
  cases.push_back({"user before the analysis",
                   {add_var("t", "y", nullptr, false, {"a"}), count("a")},
                   {"a"},
                   {"t", "a"}});
  // Satisfying a later does not clear the requirement that b left, and c, which finds a satisfied,
  // adds no second entry.
  cases.push_back({"required stays after being satisfied",
                   {count("b", {"a"}), count("a"), count("c", {"a"})},
                   {"a"},
                   {"b", "a", "c"}});
  // The transformation invalidates specs, so a pass after this pipeline may not count on it
  // although count ran inside.
  cases.push_back({"invalidation removes an earlier name",
                   {count("specs"), add_var("t", "y", nullptr, false, {}, {"specs"})},
                   {},
                   {"t"}});
  // Invalidations are applied before the pass's own name is added, so t survives.
  // PassManager::check_requirements treats the same pass the other way round and regards t as
  // unsatisfied afterwards.
  cases.push_back({"self invalidation is undone by the own name",
                   {add_var("t", "y", nullptr, false, {}, {"t"})},
                   {},
                   {"t"}});
  // The inner passes' names come first and the nested pipeline's own name last. The unmet r of in1
  // surfaces as a requirement of the outer pipeline.
  cases.push_back({"nested pipeline adds what it satisfies",
                   {PassKind(pipeline({count("in1", {"r"}), count("in2")}, "inner"))},
                   {"r"},
                   {"in1", "in2", "inner"}});
  // Which branch runs is not known beforehand, so x and y are not promised, just ie. The p needed
  // by both branches shows up once, because the pipeline drops the duplicates that the if-else
  // pass itself reports.
  cases.push_back({"if-else contributes its requirements and its name",
                   {PassKind(if_else(std::make_unique<FixedCondition>(true), {count("x", {"p"})},
                                     {count("y", {"p", "q"})}, "ie", {"o"}))},
                   {"o", "p", "q"},
                   {"ie"}});
  // Not const, because each case's passes are moved into the pipeline.
  for (auto& c : cases) {
    Pipeline p(std::move(c.passes), "p");
    EXPECT_EQ(p.requirements(), c.required) << c.what;
    EXPECT_EQ(p.satisfies().keys(), c.satisfied) << c.what;
  }
}

TEST(TransformPipeline, AddRecordsLikeConstructionAndClearKeepsTheSets) {
  Pipeline built({count("specs"), add_var("t", "y", nullptr, false, {"q"}, {"specs"})}, "p");
  Pipeline grown({}, "p");
  grown.add(count("specs"));
  grown.add(add_var("t", "y", nullptr, false, {"q"}, {"specs"}));
  // Both pipelines carry the name p, since a default name would hold a different number and make
  // the texts differ.
  EXPECT_EQ(grown.debug_text(), built.debug_text());

  grown.add(count("plain"));
  EXPECT_EQ(grown.satisfies().keys(), (Strings{"t", "plain"}));
  // The requirement q and the satisfied names describe passes that are now gone, but clear leaves
  // both sets as they were.
  grown.clear();
  EXPECT_EQ(grown.len(), 0u);
  EXPECT_EQ(grown.requirements(), Strings{"q"});
  EXPECT_EQ(grown.satisfies().keys(), (Strings{"t", "plain"}));
}

TEST(TransformPipeline, CopiesAreDeep) {
  Pipeline p({count("a")}, "p");
  // The clone is taken before the second add, so its length of 1 shows that it does not share the
  // pass list with p.
  std::unique_ptr<PipelinePass> copy = p.clone_box();
  p.add(count("b"));
  EXPECT_EQ(copy->len(), 1u);
  EXPECT_EQ(copy->name(), "p");
  std::vector<PassKind> passes = p.passes();
  EXPECT_EQ(passes.size(), 2u);
  // passes() hands out cloned nodes, whereas pass_list() shows the pipeline's own. The same
  // analysis therefore lives at two addresses.
  EXPECT_NE(passes[0].analysis(), p.pass_list()[0].analysis());
}

TEST(TransformIfElse, RequirementsConcatenateWithDuplicates) {
  IfElsePass ie(Strings{"a", "b"}, std::make_unique<FixedCondition>(true),
                pipeline({count("x", {"b", "c"})}, "t"), pipeline({count("y", {"a"})}, "e"), "ie");
  // Own requirements come first, then those of the then branch, then the else branch: a, b + b, c
  // + a. Duplicates stay, in contrast to a pipeline's requirement list.
  EXPECT_EQ(ie.requirements(), (Strings{"a", "b", "b", "c", "a"}));
}

TEST(TransformIfElse, RunsOneBranchAndRecordsIt) {
  for (bool answer : {true, false}) {
    Trace trace = make_trace();
    PassManager pm;
    pm.add(count("before"));
    // The branches differ in length and in whether their transformation returns info, so the log
    // and cache checks below can tell them apart.
    pm.add(if_else(std::make_unique<FixedCondition>(answer),
                   {add_var("then-pass", "y", trace, true), count("then-count")},
                   {add_var("else-pass", "z", trace)}, "ie"));
    IR ir = pm.run(small_model());
    EXPECT_EQ(*trace, Strings{answer ? "run:then-pass" : "run:else-pass"});

    // Entry 0 belongs to the count named before. The branch's own passes do not appear at this
    // level but in the components.
    const LogElement& entry = ir.execution_log.at(1);
    EXPECT_EQ(entry.pass_name, "ie");
    EXPECT_EQ(entry.kind, ActionType::DidIfElse);
    ASSERT_TRUE(entry.components.has_value());
    EXPECT_EQ(entry.components->size(), answer ? 2u : 1u);
    EXPECT_EQ(entry.components->at(0).pass_name, answer ? "then-pass" : "else-pass");
    ASSERT_NE(ir.cache.get_as<IfElseInfo>("ie"), nullptr);
    EXPECT_EQ(ir.cache.get_as<IfElseInfo>("ie")->fulfilled_condition, answer);
    // The if-else entry precedes the results of its branch. The else pass returns no info, so that
    // branch adds nothing to the cache.
    EXPECT_EQ(cache_names(ir.cache), answer ? (Strings{"before", "ie", "then-pass", "then-count"})
                                            : (Strings{"before", "ie"}));
    EXPECT_TRUE(ir.model.environment.contains_name(answer ? "y" : "z"));

    trace->clear();
    pm.backwards(one_sample({"x", answer ? "y" : "z"}), ir);
    // The bracketed part is the info the pass finds in the cache on the way back, so it appears
    // for the then pass and not for the else pass.
    EXPECT_EQ(*trace, Strings{answer ? "back:then-pass[y]" : "back:else-pass"});
  }
}

TEST(TransformIfElse, ConditionAndBranchErrorsAreWrapped) {
  struct Case {
    // An empty answer makes the fixture condition itself fail, true leads to the failing
    // transformation and false to the nested if-else.
    std::optional<bool> answer;
    std::string expected;
  };
  std::vector<Case> cases = {
      {std::nullopt, "error in IfElse pass: error during computation: TypeError: not a bool"},
      {true, "error in IfElse pass: error in Transformation pass 'bad': it broke"},
      {false,
       "error in IfElse pass: error in IfElse pass: error in Analysis pass 'deep': "
       "inner"},
  };
  for (const auto& c : cases) {
    // Overrides clone_box as well as run: copying a PassKind clones the pass it holds, and the
    // inherited clone would be a plain CountVariables that no longer fails.
    class FailingAnalysis : public CountVariables {
     public:
      using CountVariables::CountVariables;
      std::unique_ptr<AnalysisPass> clone_box() const override {
        return std::make_unique<FailingAnalysis>(*this);
      }
      std::optional<AnalysisValue> run(const Model&, const AnalysisCache&) const override {
        throw error("inner");
      }
    };
    // Sits in the else branch of the outer pass, so its error is wrapped once per if-else level.
    // That explains the doubled prefix in the last case.
    PassKind nested = if_else(std::make_unique<FixedCondition>(true),
                              {PassKind(std::make_unique<FailingAnalysis>("deep"))}, {}, "nested");
    PassManager pm;
    pm.add(if_else(std::make_unique<FixedCondition>(c.answer),
                   {PassKind(std::make_unique<Failing>("bad", "it broke"))}, {nested}, "ie"));
    Error e = test_support::catch_error([&] { pm.run(small_model()); });
    EXPECT_EQ(e.kind(), ErrorKind::IfElsePass);
    EXPECT_EQ(e.display(), c.expected);
  }
}

TEST(TransformIfElse, SameNamedPassesFollowTheLastRecordedBranch) {
  Trace trace = make_trace();
  PassManager pm;
  pm.add(if_else(std::make_unique<FixedCondition>(true), {add_var("t1", "y1", trace)},
                 {add_var("e1", "z1", trace)}, "ie"));
  pm.add(if_else(std::make_unique<FixedCondition>(false), {add_var("t2", "y2", trace)},
                 {add_var("e2", "z2", trace)}, "ie"));
  IR ir = pm.run(small_model());
  EXPECT_EQ(*trace, (Strings{"run:t1", "run:e2"}));
  // Both passes store their outcome under ie, and the second one's false replaces the first one's
  // true.
  EXPECT_FALSE(ir.cache.get_as<IfElseInfo>("ie")->fulfilled_condition);
  trace->clear();
  pm.backwards(one_sample({"x", "z2"}), ir);
  // Backwards looks up the branch by name, so both passes read false. The first takes its else
  // branch and calls e1, although t1 was the pass that ran.
  EXPECT_EQ(*trace, (Strings{"back:e2", "back:e1"}));
}

TEST(TransformIfElse, BackwardsWithoutItsCacheEntryPassesTheSolutionThrough) {
  Trace trace = make_trace();
  PassManager pm;
  pm.add(if_else(std::make_unique<FixedCondition>(true), {add_var("t", "y", trace)}, {}, "ie"));
  IR ir = pm.run(small_model());
  for (AnalysisValue other : {AnalysisValue(MaxBias{1}), AnalysisValue(Names{})}) {
    for (bool present : {false, true}) {
      // The two empty fields mean there is no input record, so no final evaluation follows and the
      // returned columns show just what the pass list did.
      IR changed{ir.model, AnalysisCache{}, ir.execution_log, std::nullopt, std::nullopt};
      if (present) changed.cache.insert("ie", other);
      trace->clear();
      Solution back = pm.backwards(one_sample({"x", "y"}), changed);
      EXPECT_TRUE(trace->empty());
      EXPECT_EQ(back.variable_names(), (Strings{"x", "y"}));
    }
  }
}

TEST(TransformPipeline, NestedRunsMergeCachesLogAndTranslateBackInReverse) {
  Trace trace = make_trace();
  // The condition asks for an entry made by the top-level list, two levels further out, so i2 runs
  // just if the cache is passed down into nested runs.
  std::vector<PassKind> inner = {
      add_var("i1", "a", trace, true), PassKind(std::make_unique<ListPasses>("meta")),
      if_else(std::make_unique<HasEntry>("outer-count"), {add_var("i2", "b", trace)}, {}, "ie")};
  PassManager pm;
  pm.add(count("outer-count"));
  pm.add(PassKind(pipeline(
      {PassKind(pipeline(std::move(inner), "inner")), add_var("o1", "c", trace)}, "outer")));
  pm.add(add_var("last", "d", trace));
  IR ir = pm.run(small_model());

  EXPECT_EQ(*trace, (Strings{"run:i1", "run:i2", "run:o1", "run:last"}));
  // Results of nested passes land in the same flat cache. The pipelines have no entry of their
  // own, and the transformations without info add none.
  EXPECT_EQ(cache_names(ir.cache), (Strings{"outer-count", "i1", "meta", "ie"}));
  // Meta-analyses see the top-level list, also from inside pipelines.
  EXPECT_EQ(ir.cache.get_as<Names>("meta")->names, (Strings{"outer-count", "outer", "last"}));

  const LogElement& outer = ir.execution_log.at(1);
  EXPECT_EQ(outer.pass_name, "outer");
  EXPECT_EQ(outer.kind, ActionType::DidPipeline);
  // ASSERT instead of EXPECT, because the lines below dereference the components.
  ASSERT_TRUE(outer.components && outer.components->size() == 2);
  const LogElement& nested = outer.components->at(0);
  EXPECT_EQ(nested.pass_name, "inner");
  ASSERT_TRUE(nested.components && nested.components->size() == 3);
  EXPECT_EQ(nested.components->at(2).kind, ActionType::DidIfElse);
  EXPECT_EQ(nested.components->at(2).components->at(0).pass_name, "i2");
  for (const auto& name : {"a", "b", "c", "d"}) {
    EXPECT_TRUE(ir.model.environment.contains_name(name)) << name;
  }

  trace->clear();
  Solution back = pm.backwards(one_sample({"x", "a", "b", "c", "d"}), ir);
  // The order is reversed at each level: last, then outer with o1 before inner, and inside inner
  // the if-else branch before i1.
  EXPECT_EQ(*trace, (Strings{"back:last", "back:o1", "back:i2", "back:i1[a]"}));
  EXPECT_EQ(back.variable_names(), Strings{"x"});

  // The pipeline passed as a node is unchanged by the run, and runs again the same way.
  trace->clear();
  IR again = pm.run(small_model());
  // One entry for each of the four transformations.
  EXPECT_EQ(trace->size(), 4u);
  EXPECT_EQ(cache_names(again.cache), cache_names(ir.cache));
}

TEST(TransformPipeline, PipelineRunStartsFromACopyOfTheCache) {
  AnalysisCache cache;
  cache.insert("given", MaxBias{1});
  Pipeline p({count("inside")}, "p");
  // The last argument is the top-level list that meta-analyses see; it may be empty here because p
  // contains none.
  IR ir = p.run(small_model(), cache, {});
  EXPECT_EQ(cache_names(cache), Strings{"given"});
  EXPECT_EQ(cache_names(ir.cache), (Strings{"given", "inside"}));
  // The input is recorded by the pass manager's run, not by a pipeline run on its own.
  EXPECT_FALSE(ir.input_model.has_value());
}

TEST(TransformPipeline, ErrorsInsidePipelinesComeBackUnchanged) {
  PassManager pm;
  pm.add(PassKind(
      pipeline({PassKind(pipeline({PassKind(std::make_unique<Failing>("bad", "deep"))}, "inner"))},
               "outer")));
  // Two pipeline levels add no prefix, unlike if-else passes, which wrap an error at each level.
  EXPECT_EQ(error_text([&] { pm.run(small_model()); }), "error in Transformation pass 'bad': deep");

  PassManager back;
  // The third argument moves the failure to backwards, so the run below succeeds and yields the IR
  // needed for the way back.
  back.add(PassKind(
      pipeline({PassKind(std::make_unique<Failing>("bad", "no way back", true))}, "outer")));
  IR ir = back.run(small_model());
  EXPECT_EQ(error_text([&] { back.backwards(one_sample({"x"}), ir); }),
            "error in Transformation pass 'bad': no way back");
}

/// A pipeline that holds itself, as a pipeline kept by reference can.
class SelfHolding : public PipelinePass {
 public:
  std::string debug_text() const override { return "SelfHolding"; }
  std::string name() const override { return "self"; }
  // Creates a fresh object without filling any list, so cloning ends at once despite the endless
  // nesting.
  std::unique_ptr<PipelinePass> clone_box() const override {
    return std::make_unique<SelfHolding>();
  }
  // Goes through the shared execution function with its own passes, which leads back here one
  // level deeper until the nesting limit throws.
  IR run(Model model, const AnalysisCache& cache, const std::vector<PassKind>& top) const override {
    return execution::run_passes(passes(), std::move(model), cache, top);
  }
  Solution backwards(Solution solution, const IR& top,
                     const std::vector<LogElement>& components) const override {
    return execution::run_backwards(passes(), std::move(solution), top, &components);
  }
  void clear() override {}
  void add(PassKind) override {}
  NameSet satisfies() const override { return {}; }
  // Qualified, because the member of the same name hides the namespace function.
  std::string format_passes() const override { return transform::format_passes(passes()); }
  std::size_t len() const override { return 1; }
  // Builds one level per call. The endless structure thus exists just as far as somebody walks it,
  // and the depth check can stop the walk.
  std::vector<PassKind> passes() const override {
    std::vector<PassKind> out;
    out.emplace_back(clone_box());
    return out;
  }
};

TEST(TransformPipeline, APipelineInsideItselfFailsInsteadOfOverflowingTheStack) {
  const std::string expected =
      "internal VeskModel error: 'pass lists nested more than 200 levels deep (does a pipeline "
      "contain itself?)'";
  PassManager pm;
  pm.add(PassKind(std::make_unique<SelfHolding>()));
  EXPECT_EQ(error_text([&] { pm.run(small_model()); }), expected);
  EXPECT_EQ(error_text([&] { pm.display_text(); }), expected);

  // A log nested as deeply as such a run would have made it.
  LogElement entry{"self", std::vector<LogElement>{}, ActionType::DidPipeline, {}};
  for (int i = 0; i < kMaxNesting + 5; ++i) {
    // The old entry is moved into a new parent first and the parent then takes its place, so each
    // round adds one level around the log.
    LogElement outer{
        "self", std::vector<LogElement>{std::move(entry)}, ActionType::DidPipeline, {}};
    entry = std::move(outer);
  }
  IR ir{small_model(), AnalysisCache{}, {}, std::nullopt, std::nullopt};
  // The single top-level entry pairs with the manager's single pass; backwards then descends
  // through both together.
  ir.execution_log.push_back(std::move(entry));
  EXPECT_EQ(error_text([&] { pm.backwards(Solution{}, ir); }), expected);

  // Afterwards the depth count is back at zero: ordinary nesting works again.
  std::vector<PassKind> nested = {count("leaf")};
  // Makes kMaxNesting - 2 pipelines. With the manager's own list that is kMaxNesting - 1 nested
  // lists, just inside the limit, so a depth count left over from the failures above would show.
  for (int i = 0; i < kMaxNesting - 2; ++i) {
    nested = {PassKind(pipeline(std::move(nested), "p" + std::to_string(i)))};
  }
  PassManager deep(std::move(nested));
  // small_model has one variable, and the leaf's count of it has to come up through all the
  // levels.
  EXPECT_EQ(deep.run(small_model()).cache.get_as<MaxBias>("leaf")->val, 1);
  EXPECT_NO_THROW(deep.display_text());
}

}  // namespace
}  // namespace vk::transform
