// Analysis values and the cache, pass nodes, the requirement check, forward runs and the
// backwards translation of the pass manager.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "evaluation/evaluation.h"
#include "model_matchers.h"
#include "test_support.h"
#include "transform/analysis.h"
#include "transform/pass_manager.h"
#include "transform/passes/change_sense.h"
#include "transform/passes/equality_penalty.h"
#include "transform/pipeline.h"
#include "transform_fixtures.h"

namespace vk::transform {
namespace {

using namespace fixtures;
using test_support::EqualsModel;
using test_support::error_text;

/// Counts live instances, so that sharing and release can be seen.
class Counted : public ForeignValue {
 public:
  // The count rises here and falls in the destructor, which writes through the pointer, so the int
  // has to outlive the last handle. Sharing a handle creates no instance and leaves the count
  // alone.
  explicit Counted(int* live) : live_(live) { ++*live_; }
  ~Counted() override { --*live_; }
  std::string debug_text() const override { return "Py(0x1)"; }

 private:
  int* live_;
};

/// A transformation standing for a foreign object, as the Python adapters do.
class ForeignPass : public TransformationPass {
 public:
  // The handle may be null, as in the self_contained tests below. In that case debug_text, which
  // dereferences it, must not be called.
  explicit ForeignPass(ForeignHandle object) : object_(std::move(object)) {}
  std::string debug_text() const override { return object_->debug_text(); }
  std::string name() const override { return "foreign"; }
  // Copies the handle and not the object behind it: the clone is a new pass that shares the
  // foreign value.
  std::unique_ptr<TransformationPass> clone_box() const override {
    return std::make_unique<ForeignPass>(*this);
  }
  // Reports DidNothing, so a run logs the pass without a transformation and backwards skips it.
  TransformationOutcome run(Model model, const AnalysisCache&) const override {
    return {std::move(model), ActionType::DidNothing, std::nullopt};
  }
  Solution backwards(Solution solution, const AnalysisCache&) const override { return solution; }
  // Lends the raw pointer; ownership stays with object_. Comparing this address shows whether two
  // passes share one object.
  const ForeignValue* as_any() const noexcept override { return object_.get(); }

 private:
  ForeignHandle object_;
};

// Gives -1 when the name is absent or holds another variant, so a failed lookup shows up as a
// wrong value instead of a null dereference.
double cached_max_bias(const AnalysisCache& cache, std::string_view name) {
  const auto* v = cache.get_as<MaxBias>(name);
  return v ? v->val : -1.0;
}

// Keeps the log's order and covers the given level alone; entries inside components are not
// visited.
std::vector<ActionType> kinds(const std::vector<LogElement>& log) {
  std::vector<ActionType> out;
  for (const auto& e : log) out.push_back(e.kind);
  return out;
}

std::vector<std::string> log_names(const std::vector<LogElement>& log) {
  std::vector<std::string> out;
  for (const auto& e : log) out.push_back(e.pass_name);
  return out;
}

TEST(TransformCache, InsertReplacesInPlaceAndExtendKeepsTheOtherOrder) {
  AnalysisCache cache;
  cache.insert("a", MaxBias{1});
  cache.insert("b", MaxBias{2});
  // Replaces the value but not the position, so a still comes before b.
  cache.insert("a", MaxBias{3});
  EXPECT_EQ(cache_names(cache), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(cached_max_bias(cache, "a"), 3);

  AnalysisCache other;
  other.insert("c", MaxBias{4});
  other.insert("b", MaxBias{5});
  other.insert("d", IfElseInfo{true});
  // The existing b keeps its place and takes the value 5, while c and d are appended in the other
  // cache's order: a, b + c, b, d gives a, b, c, d.
  cache.extend(std::move(other));
  EXPECT_EQ(cache_names(cache), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(cached_max_bias(cache, "b"), 5);
  EXPECT_EQ(cache.get("d")->index(), 0u);
  // A name that exists with a different variant gives null, just like a missing one.
  EXPECT_EQ(cache.get_as<MaxBias>("d"), nullptr);  // another variant
}

TEST(TransformCache, GetIsExactAndCopiesAreIndependent) {
  AnalysisCache cache;
  Names names{{"s1", "s2"}};
  cache.insert("le-to-eq", names);
  EXPECT_EQ(cache.get("never"), nullptr);
  // Lookup neither folds case nor trims blanks; the next check adds a trailing space.
  EXPECT_EQ(cache.get("LE-TO-EQ"), nullptr);
  EXPECT_EQ(cache.get("le-to-eq "), nullptr);
  ASSERT_NE(cache.get("le-to-eq"), nullptr);

  AnalysisCache copy = cache.clone();
  // Replacing and adding in the copy must leave the original with its old names and a size of 1.
  copy.insert("le-to-eq", Names{{"other"}});
  copy.insert("new", MaxBias{0});
  EXPECT_EQ(cache.get_as<Names>("le-to-eq")->names, names.names);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(variant_number(*copy.get("le-to-eq")), 5u);
}

TEST(TransformCache, ForeignValuesAreSharedByCopiesAndReleasedWithTheLast) {
  int live = 0;
  {
    // The block ends the life of both caches before the last count is read.
    AnalysisCache cache;
    cache.insert("py", ForeignHandle(std::make_shared<Counted>(&live)));
    AnalysisCache copy = cache.clone();
    // Two caches hold the value, but one instance is alive: clone copied the handle.
    EXPECT_EQ(live, 1);
    EXPECT_EQ(std::get<ForeignHandle>(*cache.get("py")).get(),
              std::get<ForeignHandle>(*copy.get("py")).get());
    EXPECT_EQ(variant_number(*copy.get("py")), 7u);
    // Dropping the original's contents must not release the value, because the copy still holds a
    // handle to it.
    cache = AnalysisCache{};
    EXPECT_EQ(live, 1);
  }
  EXPECT_EQ(live, 0);
}

TEST(TransformPassKind, CopiesCloneBoxedPassesAndShareForeignObjects) {
  // Declared before the object that points to it, so it is destroyed after it.
  int live = 0;
  auto object = std::make_shared<Counted>(&live);
  PassKind node(std::make_unique<ForeignPass>(object));
  PassKind copy = node;
  ASSERT_EQ(copy.tag(), PassKind::Tag::Transformation);
  // The copy has its own boxed pass, but the next check finds the same foreign object behind both.
  EXPECT_NE(copy.transformation(), node.transformation());
  EXPECT_EQ(copy.transformation()->as_any(), object.get());
  // A pass that does not override as_any stands for no foreign object and gives null.
  EXPECT_EQ(count("a").analysis()->as_any(), nullptr);

  PassKind ie = if_else(std::make_unique<FixedCondition>(true), {count("a")}, {}, "ie", {"r"});
  PassKind ie_copy = ie;
  EXPECT_EQ(ie_copy.name(), "ie");
  EXPECT_EQ(ie_copy.requirements(), (std::vector<std::string>{"r"}));
  // Different addresses mean the copy owns its branches; the check after it shows that their
  // contents came along.
  EXPECT_NE(&ie_copy.if_else()->then_branch(), &ie.if_else()->then_branch());
  EXPECT_EQ(ie_copy.if_else()->then_branch().len(), 1u);
}

TEST(TransformPassKind, DispatchesNamesRequirementsAndInvalidations) {
  PassKind t = add_var("t", "y", nullptr, false, {"a"}, {"specs", "t"});
  // The inner u invalidates s, so the pipeline satisfies u alone, and its unmet q becomes a
  // requirement.
  PassKind p(pipeline({count("s"), add_var("u", "z", nullptr, false, {"q"}, {"s"})}, "p"));
  EXPECT_EQ(t.name(), "t");
  EXPECT_EQ(t.requirements(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(t.invalidates(), (std::vector<std::string>{"specs", "t"}));
  // A transformation does not list its own name here. Whoever holds the pass, a pipeline or the
  // requirement check, adds the name itself.
  EXPECT_TRUE(t.satisfies().empty());
  // What a pipeline's passes invalidate is settled within its own satisfied set and not reported
  // outwards.
  EXPECT_TRUE(p.invalidates().empty());
  EXPECT_EQ(p.requirements(), (std::vector<std::string>{"q"}));
  EXPECT_EQ(p.satisfies().keys(), (std::vector<std::string>{"u"}));
  EXPECT_EQ(count("a", {"b"}).invalidates(), std::vector<std::string>{});
}

// The helper fills in family and name, so a pass passes just the message. The three base classes
// differ in the family word and in the error kind.
TEST(TransformPasses, ErrorHelpersCarryTheFamilyAndName) {
  AddVariable t("t-name", "y");
  CountVariables a("a-name");
  ListPasses m("m-name");
  EXPECT_EQ(t.error("bad").display(), "error in Transformation pass 't-name': bad");
  EXPECT_EQ(a.error("bad").display(), "error in Analysis pass 'a-name': bad");
  EXPECT_EQ(m.error("bad").display(), "error in MetaAnalysis pass 'm-name': bad");
  EXPECT_EQ(m.error("bad").kind(), ErrorKind::MetaAnalysisPass);
}

TEST(TransformRequirements, FirstMissingNameOfTheFirstFailingPass) {
  auto pipe_with = [](std::vector<PassKind> passes) {
    return PassKind(pipeline(std::move(passes), "p"));
  };
  struct Case {
    const char* what;
    std::vector<PassKind> passes;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, "ok"});
  cases.push_back({"met in order", {count("a"), count("b", {"a"}), count("c", {"a", "b"})}, "ok"});
  // Both a and z are missing. The message names a, the first in the requirement list, and that a
  // later pass provides it does not help.
  cases.push_back({"only a later pass provides it",
                   {count("b", {"a", "z"}), count("a")},
                   "compilation error: Dependency issue: Pass 'b' requires 'a', which is not "
                   "satisfied."});
  // A pass's requirements are checked before its own name is added.
  cases.push_back({"own name does not count",
                   {count("a", {"a"})},
                   "compilation error: Dependency issue: Pass 'a' requires 'a', which is not "
                   "satisfied."});
  cases.push_back(
      {"invalidated",
       {count("specs"), add_var("t", "y", nullptr, false, {}, {"specs"}), count("n", {"specs"})},
       "compilation error: Dependency issue: Pass 'n' requires 'specs', which is "
       "not satisfied."});
  // A second run of the same analysis makes the name available again, so invalidation is not
  // permanent.
  cases.push_back({"invalidated, then provided again",
                   {count("specs"), add_var("t", "y", nullptr, false, {}, {"specs"}),
                    count("specs"), count("n", {"specs"})},
                   "ok"});
  // The name is added first and the invalidations are applied after it, so t is gone by the time n
  // asks. A pipeline's own satisfied set handles this in the opposite order.
  cases.push_back({"a transformation invalidating itself",
                   {add_var("t", "y", nullptr, false, {}, {"t"}), count("n", {"t"})},
                   "compilation error: Dependency issue: Pass 'n' requires 't', which is not "
                   "satisfied."});
  // Later passes may rely both on the names of the passes inside and on the name p of the
  // pipeline.
  cases.push_back({"a pipeline satisfies its passes' names",
                   {pipe_with({count("inner")}), count("n", {"inner", "p"})},
                   "ok"});
  cases.push_back({"a pipeline's requirements are checked",
                   {pipe_with({count("inner", {"outside"})})},
                   "compilation error: Dependency issue: Pass 'p' requires 'outside', which is "
                   "not satisfied."});
  // The outer specs stays satisfied, because the check asks the pipeline node for its
  // invalidations and gets an empty list.
  cases.push_back({"a pipeline's invalidations stay inside it",
                   {count("specs"), pipe_with({add_var("t", "y", nullptr, false, {}, {"specs"})}),
                    count("n", {"specs"})},
                   "ok"});
  cases.push_back(
      {"if-else branches contribute nothing",
       {PassKind(if_else(std::make_unique<FixedCondition>(true), {count("inner")}, {}, "ie")),
        count("n", {"inner"})},
       "compilation error: Dependency issue: Pass 'n' requires 'inner', which is "
       "not satisfied."});
  // Both given and needed are unmet. The pass's own requirements precede those of its branches, so
  // given is the one reported.
  cases.push_back({"if-else requirements include the branches'",
                   {PassKind(if_else(std::make_unique<FixedCondition>(true), {},
                                     {count("x", {"needed"})}, "ie", {"given"}))},
                   "compilation error: Dependency issue: Pass 'ie' requires 'given', which is "
                   "not satisfied."});
  for (const auto& c : cases) {
    // The helper yields ok when nothing is thrown, which lets passing and failing cases share one
    // comparison.
    EXPECT_EQ(error_text([&] { PassManager::check_requirements(c.passes); }), c.expected) << c.what;
  }
}

TEST(TransformManager, FailedCheckRunsNoPass) {
  Trace trace = make_trace();
  PassManager pm;
  // Its own requirements are met and it comes first, so an empty trace shows that the whole list
  // is checked before anything runs.
  pm.add(add_var("t", "y", trace));
  pm.add(count("n", {"missing"}));
  Error e = test_support::catch_error([&] { pm.run(small_model()); });
  EXPECT_EQ(e.kind(), ErrorKind::Compilation);
  EXPECT_TRUE(trace->empty());
}

TEST(TransformManager, EmptyManagerKeepsTheModelAndCopiesTheInput) {
  Model m = small_model();
  PassManager pm;
  IR ir = pm.run(m);
  EXPECT_THAT(ir.model, EqualsModel(m));
  EXPECT_TRUE(ir.cache.empty());
  EXPECT_TRUE(ir.execution_log.empty());
  // ASSERT, because the following lines dereference the optional.
  ASSERT_TRUE(ir.input_model.has_value());
  EXPECT_THAT(*ir.input_model, EqualsModel(m));
  // Equal contents are not enough: the recorded input needs an environment of its own, or later
  // changes to the caller's model would alter it.
  EXPECT_FALSE(ir.input_model->environment.same_record(m.environment));
}

TEST(TransformManager, RunLogsKindsAndCachesResultsUnderPassNames) {
  Trace trace = make_trace();
  PassManager pm;
  pm.add(add_var("plain", "y", trace));
  pm.add(add_var("with-info", "z", trace, true));
  // Returns a value together with DidNothing. The value is dropped, so nothing has no cache entry
  // below.
  pm.add(PassKind(std::make_unique<FixedAction>("nothing", ActionType::DidNothing,
                                                AnalysisValue(MaxBias{9}), trace)));
  pm.add(count("vars"));
  // The last argument makes the analysis return no value, which is logged as DidNothing and leaves
  // the cache untouched.
  pm.add(PassKind(std::make_unique<CountVariables>("silent", std::vector<std::string>{}, true)));
  pm.add(PassKind(std::make_unique<ListPasses>("meta")));
  Model m = small_model();
  IR ir = pm.run(m);

  EXPECT_EQ(log_names(ir.execution_log),
            (std::vector<std::string>{"plain", "with-info", "nothing", "vars", "silent", "meta"}));
  // A transformation that also returns info is logged as DidAnalysisTransform, one without info as
  // DidTransform.
  EXPECT_EQ(kinds(ir.execution_log),
            (std::vector<ActionType>{ActionType::DidTransform, ActionType::DidAnalysisTransform,
                                     ActionType::DidNothing, ActionType::DidAnalysis,
                                     ActionType::DidNothing, ActionType::DidAnalysis}));
  // Entries appear for the three passes whose value was kept; the other three ran and were logged
  // without one.
  EXPECT_EQ(cache_names(ir.cache), (std::vector<std::string>{"with-info", "vars", "meta"}));
  EXPECT_EQ(ir.cache.get_as<Names>("with-info")->names, std::vector<std::string>{"z"});
  EXPECT_EQ(cached_max_bias(ir.cache, "vars"), 3);  // x, y, z
  // The meta-analysis sees the full list, itself included, and not just the passes that ran before
  // it.
  EXPECT_EQ(ir.cache.get_as<Names>("meta")->names,
            (std::vector<std::string>{"plain", "with-info", "nothing", "vars", "silent", "meta"}));
  for (const auto& e : ir.execution_log) {
    // Components belong to pipelines and if-else passes, and this run has neither.
    EXPECT_FALSE(e.components.has_value());
    EXPECT_LE(e.timing.start, e.timing.end);
    EXPECT_FALSE(e.timing.qpu.has_value());
  }
  // The model went through the transformations; the input copy, taken first, did not.
  EXPECT_EQ(ir.model.environment.num_variables(), 3u);
  EXPECT_EQ(ir.input_model->environment.num_variables(), 1u);

  // Backwards skips the pass that did nothing and reads the transformations in reverse.
  Solution s;
  s.add_binary_column("x", std::vector<double>{1});
  s.add_binary_column("y", std::vector<double>{0});
  s.add_binary_column("z", std::vector<double>{1});
  s.counts = {1};
  trace->clear();
  Solution back = pm.backwards(s, ir);
  // The info in brackets comes from the cache entry of the run, which plain does not have.
  EXPECT_EQ(*trace, (std::vector<std::string>{"back:with-info[z]", "back:plain"}));
  EXPECT_EQ(back.variable_names(), std::vector<std::string>{"x"});
}

TEST(TransformManager, PassErrorsAndFaultsEndTheRun) {
  Trace trace = make_trace();
  PassManager failing;
  // Comes first, so the empty trace shows that the run stopped at the error and did not reach the
  // next pass.
  failing.add(PassKind(std::make_unique<Failing>("bad", "it broke")));
  failing.add(add_var("after", "y", trace));
  EXPECT_EQ(error_text([&] { failing.run(small_model()); }),
            "error in Transformation pass 'bad': it broke");
  EXPECT_TRUE(trace->empty());

  // None of these is accepted as the outcome of a transformation here, not even
  // DidAnalysisTransform, which the fixture returns without a value.
  for (ActionType action : {ActionType::DidAnalysis, ActionType::DidAnalysisTransform,
                            ActionType::DidIfElse, ActionType::DidPipeline}) {
    PassManager pm;
    pm.add(PassKind(std::make_unique<FixedAction>("odd", action, std::nullopt)));
    EXPECT_EQ(error_text([&] { pm.run(small_model()); }),
              "fault: unexpected action type from TransformationPass!")
        << action_type_name(action);
  }
}

TEST(TransformManager, SameNamedTransformationsShareTheLaterInfo) {
  Trace trace = make_trace();
  PassManager pm;
  pm.add(add_var("same", "y", trace, true));
  pm.add(add_var("same", "z", trace, true));
  IR ir = pm.run(small_model());
  // Both passes write their info under one name, so the entry for y is replaced by the one for z.
  EXPECT_EQ(cache_names(ir.cache), std::vector<std::string>{"same"});
  trace->clear();
  Solution s;
  // Running an empty list gives a record with the full cache but no log entries, so backwards has
  // nothing to pair the passes with.
  pm.backwards(s, execution::run_passes({}, small_model(), ir.cache, {}));  // empty log
  EXPECT_TRUE(trace->empty());
  // Has the real log but no input record, which keeps the empty solution from being evaluated.
  IR nested{ir.model, ir.cache, ir.execution_log, std::nullopt, std::nullopt};
  pm.backwards(s, nested);
  // The pass that added y reads z too, since the cache is looked up by name and not by position.
  EXPECT_EQ(*trace, (std::vector<std::string>{"back:same[z]", "back:same[z]"}));
}

TEST(TransformManager, BackwardsPairsOnlyTheLoggedPasses) {
  Trace trace = make_trace();
  PassManager pm;
  pm.add(add_var("first", "y", trace));
  IR ir = pm.run(small_model());
  // Added after the run, so the list is longer than the log. Entry 0 pairs with pass 0, and the
  // extra pass has no entry.
  pm.add(add_var("added-later", "z", trace));
  Solution s;
  s.add_binary_column("x", std::vector<double>{1});
  s.add_binary_column("y", std::vector<double>{1});
  s.counts = {1};
  trace->clear();
  pm.backwards(s, ir);
  EXPECT_EQ(*trace, std::vector<std::string>{"back:first"});
}

TEST(TransformManager, BackwardsFillsRawEnergiesThenEvaluatesAgainstTheInput) {
  PassManager pm;
  pm.add(add_var("t", "y"));
  IR ir = pm.run(small_model());

  // Two samples with x = 1 and x = 0. The objective values 7 and 8 differ from what evaluation
  // would give, so it is visible which numbers end up where.
  auto solution = [](std::vector<std::uint64_t> counts, bool obj, bool raw) {
    Solution s;
    s.add_binary_column("x", std::vector<double>{1, 0});
    s.add_binary_column("y", std::vector<double>{1, 1});
    s.counts = std::move(counts);
    if (obj) s.obj_values = std::vector<double>{7, 8};
    if (raw) s.raw_energies = std::vector<double>{-1, -2};
    return s;
  };
  struct Case {
    const char* what;
    Solution input;
    std::optional<std::vector<double>> raw;
  };
  std::vector<Case> cases;
  // The given 7 and 8 are saved as raw energies before evaluation overwrites the objective values
  // with 1 and 0.
  cases.push_back(
      {"filled from objective values", solution({1, 2}, true, false), std::vector<double>{7, 8}});
  cases.push_back({"no objective values", solution({1, 2}, false, false), std::nullopt});
  // Objective values are present, but without a single counted sample they are not copied to the
  // raw energies.
  cases.push_back({"all counts zero", solution({0, 0}, true, false), std::nullopt});
  // Raw energies that are already set win over the objective values.
  cases.push_back({"raw energies kept", solution({1, 2}, true, true), std::vector<double>{-1, -2}});
  for (auto& c : cases) {
    Solution back = pm.backwards(std::move(c.input), ir);
    EXPECT_EQ(back.raw_energies, c.raw) << c.what;
    // Evaluated against the input model: the objective is x alone, and y is gone.
    EXPECT_EQ(back.obj_values, (std::vector<double>{1, 0})) << c.what;
    EXPECT_EQ(back.variable_names(), std::vector<std::string>{"x"}) << c.what;
    EXPECT_EQ(back.feasible, (std::vector<bool>{true, true})) << c.what;
  }

  // A record without an input model is not evaluated.
  IR nested{ir.model, ir.cache, ir.execution_log, std::nullopt, std::nullopt};
  // Without objective values in the input, a set value afterwards could have come just from an
  // evaluation.
  Solution back = pm.backwards(solution({1, 1}, false, false), nested);
  EXPECT_FALSE(back.obj_values.has_value());
}

// Native passes only: the record of the input is taken after the passes, from the source when
// one transformed, else as the output model read in a copy of the working environment. Either
// way it is the model as the run found it, whatever happens to the source or the output later.
TEST(TransformManager, RunOnACloneRecordsTheInputAfterSelfContainedPasses) {
  // The sense decides whether ChangeSensePass has anything to do, and the foreign flag hides one
  // more pass inside the nested pipeline, so the manager has to look into nested lists.
  auto manager = [](Sense sense, bool foreign) {
    std::vector<PassKind> inner;
    inner.emplace_back(std::make_unique<ChangeSensePass>(sense));
    if (foreign) inner.emplace_back(std::make_unique<ForeignPass>(nullptr));
    PassManager pm;
    pm.add(PassKind(std::make_unique<MaxBiasAnalysis>()));
    pm.add(PassKind(std::unique_ptr<PipelinePass>(new Pipeline(std::move(inner), "p"))));
    return pm;
  };
  Solution s;
  s.add_binary_column("x", std::vector<double>{1, 0});
  s.counts = {1, 1};

  struct Case {
    const char* what;
    Sense sense;
    bool foreign;
    bool shares_output;
  };
  for (const Case& c : {Case{"nothing changed", Sense::Min, false, true},
                        Case{"a pass transformed", Sense::Max, false, false},
                        Case{"a foreign pass inside", Sense::Max, true, false}}) {
    PassManager pm = manager(c.sense, c.foreign);
    // A single foreign pass in the nested pipeline is enough to make the whole manager not
    // self-contained.
    EXPECT_EQ(pm.self_contained(), !c.foreign) << c.what;
    Model source = small_model();
    // Taken before the id is drawn below, so that the clone does not use up a number within the
    // counted range.
    const Model before = source.deep_clone();
    // Drawing uses up an id, so the run's first one is the next. If 10 is drawn here, first is 11.
    const std::uint64_t first = Environment::draw_id() + 1;
    IR ir = pm.run_clone_of(source);
    // The run has to draw exactly two ids. With first = 11 the working environment gets 11, the
    // input record 12, and this draw returns 13.
    EXPECT_EQ(Environment::draw_id(), first + 2) << c.what;
    EXPECT_EQ(ir.model.environment.id(), first) << c.what;
    EXPECT_EQ(ir.model.sense, c.sense) << c.what;
    // Exactly one of the two fields is set: the environment copy if the output model still serves
    // as the input, otherwise a full model.
    ASSERT_EQ(ir.input_environment.has_value(), c.shares_output) << c.what;
    ASSERT_EQ(ir.input_model.has_value(), !c.shares_output) << c.what;
    if (c.shares_output) {
      // The record gets the second id in each case, whichever form it takes.
      EXPECT_EQ(ir.input_environment->id(), first + 1) << c.what;
    } else {
      EXPECT_EQ(ir.input_model->environment.id(), first + 1) << c.what;
      EXPECT_THAT(*ir.input_model, EqualsModel(before)) << c.what;
    }

    // Neither the source nor the output's environment reaches the record.
    source.add_to_objective(Expression::constant(source.environment, 5.0));
    // Changes the output's environment in both directions, adding a variable and removing the
    // first one. The environment copy in the record must keep the old state for the evaluation
    // below.
    ir.model.environment.add_variable("late", Vtype::Binary, BoundSpec::absent());
    ir.model.environment->remove_variable(0);
    Solution back = pm.backwards(s, ir);
    // The objective is still x alone. The constant 5 added to the source would have given 6 and 5.
    EXPECT_EQ(back.obj_values, (std::vector<double>{1, 0})) << c.what;
    EXPECT_EQ(back.feasible, (std::vector<bool>{true, true})) << c.what;
  }
}

TEST(TransformManager, SelfContainedOnlyWhenEveryNodeSaysSo) {
  // Builds a new list per call, because each holder below takes over its own.
  auto natives = [] {
    std::vector<PassKind> passes;
    passes.emplace_back(std::make_unique<ChangeSensePass>(Sense::Min));
    return passes;
  };
  // With no pass to object, an empty manager counts as self-contained.
  EXPECT_TRUE(PassManager().self_contained());
  EXPECT_TRUE(PassManager(natives()).self_contained());
  // Test passes and conditions keep the default.
  EXPECT_FALSE(PassManager({count("n")}).self_contained());
  // Both branches are native, so the false result comes from the condition, which is asked as
  // well.
  EXPECT_FALSE(PassKind(if_else(std::make_unique<FixedCondition>(true), natives(), natives(), "ie"))
                   .self_contained());
  // A pipeline has no say of its own and answers for the passes it holds, as the native list in
  // the next check confirms.
  EXPECT_FALSE(PassKind(pipeline({add_var("t", "y")}, "p")).self_contained());
  EXPECT_TRUE(PassKind(pipeline(natives(), "p")).self_contained());
}

TEST(TransformManager, BackwardsErrorsComeBackUnchanged) {
  PassManager pm;
  pm.add(PassKind(std::make_unique<Failing>("bad", "no way back", true)));
  IR ir = pm.run(small_model());
  // An empty solution is enough, because the pass fails before the evaluation would look for x.
  EXPECT_EQ(error_text([&] { pm.backwards(Solution{}, ir); }),
            "error in Transformation pass 'bad': no way back");

  // A solution lacking a variable of the input model fails the final evaluation.
  PassManager empty;
  IR ir2 = empty.run(small_model());
  Solution s;
  s.add_binary_column("other", std::vector<double>{1});
  s.counts = {1};
  // With no passes the solution reaches the evaluation as it is, and its one column, other, does
  // not supply the x of the input model.
  EXPECT_EQ(error_text([&] { empty.backwards(s, ir2); }),
            "error in evaluation: variable 'x' is not contained in sample");
}

}  // namespace
}  // namespace vk::transform
