#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <variant>

#include "codec/content_image.h"
#include "codec/convert.h"
#include "codec/envelope.h"
#include "codec/model_message.h"
#include "codec/solution_convert.h"
#include "codec_models.h"
#include "codec_test_util.h"
#include "error/error.h"
#include "error/fault.h"
#include "model_matchers.h"
#include "util/shared_heap.h"

using namespace vk;
using vk::codec::EncodeOptions;
using vk::test_support::EqualsModel;
using vk::test_support::random_model;

namespace {

const EncodeOptions kPlain{false, std::nullopt};

TEST(CodecConvert, ExpressionBytesAndRoundTrip) {
  ArcEnv env;
  VarRef x = env.add_variable("x", Vtype::Binary, BoundSpec::absent());
  Expression e = Expression::from_variable(x);
  e.mul_assign_scalar(2.0);
  e.add_assign_scalar(3.0);
  EXPECT_EQ(hex(codec::encode(e, kPlain)),
            "121a1218"
            "0801120101190000000000000840"
            "22080000000000000040");
  // x0*x1 - x0*x2 keeps both terms; a higher-order term with a repeated index survives.
  VarRef y = env.add_variable("y", Vtype::Binary, BoundSpec::absent());
  VarRef z = env.add_variable("z", Vtype::Integer, BoundSpec::absent());
  e.quadratic.emplace();
  e.quadratic->add_entry(0, 1, 1.0);
  e.quadratic->add_entry(0, 2, -1.0);
  e.higher_order.emplace();
  std::uint32_t key[] = {2, 1, 2};
  e.higher_order->add(key, 0.5);
  for (bool compress : {false, true}) {
    Expression back = codec::expression_from_bytes(codec::encode(e, {compress, 5}), env);
    EXPECT_EQ(codec::to_content(back), codec::to_content(e));
  }
  (void)y;
  (void)z;
  // Onto an environment that lacks the variables.
  ArcEnv other;
  try {
    codec::expression_from_bytes(codec::encode(e, kPlain), other);
    ADD_FAILURE();
  } catch (const Error& err) {
    EXPECT_EQ(err.kind(), ErrorKind::Decoding);
  }
}

TEST(CodecConvert, ContentThatBreaksStoreOrderIsRefusedOrNormalised) {
  ArcEnv env;
  env.add_variable("a", Vtype::Real, BoundSpec::absent());
  env.add_variable("b", Vtype::Real, BoundSpec::absent());
  env.add_variable("c", Vtype::Real, BoundSpec::absent());
  codec::ExprContent unordered;
  unordered.linear = {{1, 1.0}, {0, 2.0}};
  try {
    (void)codec::to_expression(unordered, env);
    ADD_FAILURE();
  } catch (const Error& err) {
    EXPECT_EQ(err.display(), "decoding failed: linear terms out of order at index 0");
  }
  // Owners and partners in any order still give sorted neighbourhoods.
  codec::ExprContent pairs;
  pairs.quadratic.emplace();
  pairs.quadratic->push_back({2, {}});
  pairs.quadratic->push_back({1, {{2, 3.0}, {0, 4.0}}});
  const Expression e = codec::to_expression(pairs, env);
  ASSERT_TRUE(e.quadratic.has_value());
  EXPECT_EQ(e.quadratic->get(0, 1), 4.0);
  EXPECT_EQ(e.quadratic->get(2, 1), 3.0);
  for (std::size_t k = 1; k < e.quadratic->adj().size(); ++k) {
    EXPECT_LT(e.quadratic->adj()[k - 1].idx, e.quadratic->adj()[k].idx);
  }

  codec::EnvContent dangling;
  dangling.variables.push_back({0, "x", Vtype::Binary, {}, 7});
  dangling.next_idx = 1;
  try {
    (void)codec::to_environment(dangling);
    ADD_FAILURE();
  } catch (const Error& err) {
    EXPECT_EQ(err.display(), "decoding failed: variable 0 is linked to unknown index 7");
  }
}

TEST(CodecConvert, EncodingAnExpressionOfARemovedVariableFails) {
  ArcEnv env;
  VarRef x = env.add_variable("x", Vtype::Real, BoundSpec::absent());
  const Expression e = Expression::from_variable(x);
  env.remove_variable(x);
  try {
    (void)codec::encode(e, kPlain);
    ADD_FAILURE();
  } catch (const Error& err) {
    EXPECT_EQ(err.display(), "variable does not exist: 0");
  }
}

TEST(CodecConvert, ModelRoundTripAndHash) {
  Model empty = Model::new_with_new_environment(std::nullopt, Sense::Min);
  EXPECT_EQ(codec::model_hash(empty), 11681817232003527292ull);

  ArcEnv env;
  VarRef x = env.add_variable("x", Vtype::Binary, BoundSpec::absent());
  env->invert(x.index());
  VarRef n = env.add_variable("n", Vtype::Integer,
                              BoundSpec::of(BoundSideSpec::of(-2), BoundSideSpec::unbounded()));
  Model m = Model::make("knap", Sense::Max, env);
  m.objective = Expression::from_variable(n);
  m.objective.add_assign_var(x);
  Expression lhs = Expression::from_variable(x);
  lhs.add_assign_scalar(1.0);
  m.add_constraint(Constraint::make(lhs, Comparator::Le, 3.0, std::string("first")));
  m.add_constraint(Constraint::make(Expression::from_variable(n), Comparator::Ge, 1.0));
  std::string bytes = codec::encode(m, {true, std::nullopt});
  Model back = codec::model_from_bytes(bytes);
  EXPECT_NE(back.environment.id(), m.environment.id());
  EXPECT_THAT(back, EqualsModel(m));
  EXPECT_EQ(back.name, "knap");
  ASSERT_EQ(back.constraints.size(), 2u);
  EXPECT_EQ(back.constraints.entries()[0].key, "first");
  EXPECT_EQ(back.constraints.entries()[0].constraint.rhs, 2.0);
  // The partner link is restored both ways.
  const VariableEntry* bx = back.environment->find(x.index());
  ASSERT_NE(bx, nullptr);
  ASSERT_TRUE(bx->inverse);
  EXPECT_EQ(back.environment->find(*bx->inverse)->inverse, x.index());
  // The hash ignores the environment id and compression.
  EXPECT_EQ(codec::model_hash(back), codec::model_hash(m));
  EXPECT_EQ(codec::model_from_bytes(codec::encode(m, kPlain)).name, "knap");
}

TEST(CodecConvert, StoreRoadMatchesContentRoad) {
  // The model's encoding and hash are written straight from the stores and decoded without
  // content structs where possible; the content road is the reference for both.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    Model m = random_model(rng);
    const std::string bytes = codec::encode(m, kPlain);
    const codec::ModelContent content = codec::to_content(m);
    // The direct writers against the message structs' own.
    const codec::VtypeOf vtype_of = codec::vtype_lookup(content.environment);
    ASSERT_TRUE(same_bytes(codec::encode_expression(content.objective, vtype_of),
                           codec::expression_message(content.objective, vtype_of).encode()));
    ASSERT_TRUE(same_bytes(codec::encode_environment(content.environment),
                           codec::environment_message(content.environment).encode()));
    ASSERT_TRUE(same_bytes(bytes, codec::encode_model_object(content, kPlain))) << round;
    EXPECT_EQ(codec::model_hash(m), codec::content_image::model_hash(content)) << round;
    Model back = codec::model_from_bytes(bytes);
    Model reference = codec::to_model(codec::decode_model_object(bytes));
    EXPECT_TRUE(same_bytes(codec::encode(back, kPlain), codec::encode(reference, kPlain))) << round;
    EXPECT_THAT(back, EqualsModel(m)) << round;
    EXPECT_EQ(codec::model_hash(back), codec::model_hash(m)) << round;
  }
}

}  // namespace

namespace {

// A model decoded by the store road and by the content road: the same model, or the same
// error text (an internal fault, for lists a length overruns).
void expect_roads_agree(const std::string& bytes) {
  auto decoded = [](auto&& decode) -> std::variant<Model, std::string> {
    try {
      return decode();
    } catch (const Error& error) {
      return error.display();
    } catch (const InternalFault& failure) {
      return "fault: " + failure.text();
    }
  };
  auto back = decoded([&] { return codec::model_from_bytes(bytes); });
  auto reference = decoded([&] { return codec::to_model(codec::decode_model_object(bytes)); });
  ASSERT_EQ(back.index(), reference.index()) << hex(bytes);
  if (const auto* text = std::get_if<std::string>(&reference)) {
    EXPECT_EQ(std::get<std::string>(back), *text) << hex(bytes);
    return;
  }
  const Model& got_model = std::get<Model>(back);
  const Model& want_model = std::get<Model>(reference);
  EXPECT_TRUE(same_bytes(codec::encode(got_model, kPlain), codec::encode(want_model, kPlain)));
  EXPECT_EQ(codec::to_content(got_model.objective), codec::to_content(want_model.objective))
      << hex(bytes);
  const Environment& got = got_model.environment.get();
  const Environment& want = want_model.environment.get();
  EXPECT_TRUE(same_bytes(codec::encode(got, kPlain), codec::encode(want, kPlain)));
  EXPECT_EQ(got.next_idx(), want.next_idx()) << hex(bytes);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    const VariableEntry& entry = want.entries()[k];
    EXPECT_EQ(got.indices()[k], want.indices()[k]);
    EXPECT_EQ(got.entries()[k], entry);
    EXPECT_EQ(got.index_of(entry.name), want.index_of(entry.name));
    EXPECT_TRUE(got.contains(want.indices()[k]));
  }
  EXPECT_FALSE(got.contains(want.next_idx()));
}

// Decoding a model reads the environment message our writer gives straight into a registry
// and every other one by the content road; both must build the same registry and refuse the
// same messages with the same texts.
TEST(CodecConvert, ModelEnvironmentsReadAsTheContentRoadReadsThem) {
  using codec::SerEnvironment;
  auto model_of = [](std::string environment) {
    codec::SerModel m;
    m.environment = std::move(environment);
    m.sense = "Minimize";
    return codec::encode_envelopes(m.encode(), 0, false, std::nullopt);
  };
  auto message = [](auto edit) {
    SerEnvironment e;
    edit(e);
    return e.encode();
  };
  auto model_bytes = [&](auto edit) { return model_of(message(edit)); };
  auto mixed = [](SerEnvironment& e) {
    e.binary = {0, 4};
    e.binary_names = {"b0", "b4"};
    e.spin = {2};
    e.spin_names = {"s2"};
    e.integer = {1, 5};
    e.integer_names = {"i1", "i5"};
    e.integer_bounds_has_lower = {1, 0};
    e.integer_bounds_has_upper = {0, 1};
    e.integer_bounds_lower = {-3};
    e.integer_bounds_upper = {7};
    e.real = {3};
    e.real_names = {"r3"};
    e.real_bounds_has_lower = {1};
    e.real_bounds_has_upper = {1};
    e.real_bounds_lower = {-0.5};
    e.real_bounds_upper = {2.25};
  };
  const std::string cases[] = {
      model_bytes(mixed),
      // Names past the indices; a list given in two records, an unknown field.
      model_bytes([&](SerEnvironment& e) {
        mixed(e);
        e.spin_names.push_back("extra");
      }),
      model_of(message([](SerEnvironment& e) {
                 e.binary = {0};
                 e.binary_names = {"a"};
               }) +
               unhex("1a0101"
                     "3a0162"
                     "f80605")),
      // Lists given in two records, or a flag in two bytes: read as one list each.
      model_of(message([](SerEnvironment& e) {
                 e.binary = {0};
                 e.binary_names = {"a", "b"};
               }) +
               unhex("1a0101")),
      model_of(message([](SerEnvironment& e) {
                 e.binary = {0, 1};
                 e.binary_names = {"a"};
               }) +
               unhex("5a0100"
                     "3a0162")),
      model_of(message([](SerEnvironment& e) {
                 e.integer = {0, 1};
                 e.integer_names = {"i", "j"};
                 e.integer_bounds_has_upper = {0, 0};
                 e.integer_bounds_lower = {-3, 4};
               }) +
               unhex("5a03810001")),
      model_bytes([](SerEnvironment& e) {
        e.real = {5000};  // too far from the others for a table: the content road
        e.real_names = {"far"};
        e.real_bounds_has_lower = {0};
        e.real_bounds_has_upper = {0};
      }),
      model_bytes([](SerEnvironment& e) {
        e.binary = {0, 1};
        e.binary_names = {"x", "y"};
        e.inverted_binary = {2};
        e.inverted_binary_names = {"~x"};
      }),
      model_bytes([](SerEnvironment&) {}),
      // Refused, each with the content road's text.
      model_bytes([](SerEnvironment& e) {
        e.spin = {3, 4};
        e.spin_names = {"a", "a"};
      }),
      // A name three times, listed out of index order, and two names twice each: the fault
      // names the same field and variable as the content road.
      model_bytes([](SerEnvironment& e) {
        e.binary = {5};
        e.binary_names = {"a"};
        e.spin = {0};
        e.spin_names = {"a"};
        e.real = {2};
        e.real_names = {"a"};
        e.real_bounds_has_lower = {0};
        e.real_bounds_has_upper = {0};
      }),
      model_bytes([](SerEnvironment& e) {
        e.binary = {7, 3};
        e.binary_names = {"b", "a"};
        e.spin = {1, 0};
        e.spin_names = {"a", "b"};
      }),
      model_bytes([](SerEnvironment& e) {
        e.binary = {1};
        e.binary_names = {"a"};
        e.spin = {1};
        e.spin_names = {"b"};
      }),
      model_bytes([](SerEnvironment& e) {
        e.binary = {0, 1};
        e.binary_names = {"a"};
      }),
      model_bytes([](SerEnvironment& e) {
        e.integer = {0};
        e.integer_names = {"a"};
        e.integer_bounds_has_lower = {1};
        e.integer_bounds_has_upper = {0};
        e.integer_bounds_lower = {0.5};
      }),
      model_bytes([](SerEnvironment& e) {
        e.real = {0};
        e.real_names = {"a"};
        e.real_bounds_has_lower = {1};
        e.real_bounds_has_upper = {0};
      }),
      model_bytes([](SerEnvironment& e) {
        e.real = {0, 1};
        e.real_names = {"a", "b"};
        e.real_bounds_has_lower = {0};
        e.real_bounds_has_upper = {0, 0};
      }),
      model_of(message([](SerEnvironment& e) {
                 e.real = {0};
                 e.real_names = {"a"};
                 e.real_bounds_has_lower = {1};
                 e.real_bounds_has_upper = {0};
               }) +
               unhex("8a0109000000000000f03f00")),
      model_bytes([](SerEnvironment& e) {
        e.spin = {4294967295u};
        e.spin_names = {"a"};
      }),
      model_bytes([](SerEnvironment& e) {
        e.binary = {0};
        e.binary_names = {"\xff"};
      }),
  };
  ASSERT_NO_THROW(codec::model_from_bytes(cases[0]));
  for (const std::string& bytes : cases) expect_roads_agree(bytes);
}

// The objective our writer gives goes from its bytes straight into the stores, any other
// by the content road; both must build the same terms and refuse with the same texts.
TEST(CodecConvert, ModelObjectivesReadAsTheContentRoadReadsThem) {
  codec::SerEnvironment environment;
  environment.real = {0, 1, 2, 3};
  environment.real_names = {"r0", "r1", "r2", "r3"};
  environment.real_bounds_has_lower = {0, 0, 0, 0};
  environment.real_bounds_has_upper = {0, 0, 0, 0};
  auto model_of = [&](const std::string& objective) {
    codec::SerModel m;
    m.objective = objective;
    m.environment = environment.encode();
    m.sense = "Minimize";
    return codec::encode_envelopes(m.encode(), 0, false, std::nullopt);
  };
  auto written = [&](auto edit) {
    codec::SerExpression e;
    e.num_variables = 4;
    e.active = {1, 1, 1, 1};
    e.linear = {1.0, 0.0, 2.5, 0.0};
    e.quad_size = 4;
    e.quad_neighborhood_indices = {0, 1};
    e.quad_neighborhoods = {1, 3, 1};
    e.quad_neighborhoods_values = {0.5, -1.0, 2.0};
    e.quad_neighborhoods_len = {2, 1};
    edit(e);
    return e.encode();
  };
  auto plain = [](codec::SerExpression&) {};
  const std::string cases[] = {
      model_of(written(plain)),
      model_of(written([](codec::SerExpression& e) { e.offset = 1.5; })),
      model_of(""),
      // Owners out of order, a partner below its owner, a pair given twice, zero biases.
      model_of(written([](codec::SerExpression& e) {
        e.quad_neighborhood_indices = {1, 0};
        e.quad_neighborhoods = {1, 1, 3};
        e.quad_neighborhoods_values = {2.0, 0.5, -1.0};
        e.quad_neighborhoods_len = {1, 2};
      })),
      model_of(written([](codec::SerExpression& e) {
        e.quad_neighborhood_indices = {1};
        e.quad_neighborhoods = {0};
        e.quad_neighborhoods_values = {1.0};
        e.quad_neighborhoods_len = {1};
      })),
      model_of(written([](codec::SerExpression& e) {
        e.quad_neighborhood_indices = {0};
        e.quad_neighborhoods = {1, 1};
        e.quad_neighborhoods_values = {0.5, 0.25};
        e.quad_neighborhoods_len = {2};
      })),
      model_of(written([](codec::SerExpression& e) {
        e.quad_neighborhoods_values = {0.0, -1.0, 0.0};
        e.linear = {0.0, -0.0, 2.5, 0.0};
      })),
      // Lists the counts leave unread, or that disagree with each other.
      model_of(written([](codec::SerExpression& e) { e.quad_size = 0; })),
      model_of(written([](codec::SerExpression& e) {
                 e.quad_size = 0;
                 e.quad_neighborhoods.clear();
               }) +
               unhex("3a0401030180")),
      model_of(written([](codec::SerExpression& e) {
        e.quad_neighborhood_indices = {0, 1, 2};
      })),
      model_of(written([](codec::SerExpression& e) {
        e.quad_neighborhoods = {1, 3, 1, 2};
        e.quad_neighborhoods_values = {0.5, -1.0, 2.0, 7.0};
      })),
      model_of(written([](codec::SerExpression& e) {
        e.quad_neighborhoods_len = {2, 2};
      })),
      model_of(written([](codec::SerExpression& e) {
        e.linear = {1.0, 0.0};
      })),
      // Higher-order terms, and their lists without a count.
      model_of(written([](codec::SerExpression& e) {
        e.ho_size = 1;
        e.ho_values = {3.0};
        e.ho_indices = {2, 0, 1};
        e.ho_lens = {3};
      })),
      model_of(written([](codec::SerExpression& e) {
        e.ho_values = {3.0};
        e.ho_indices = {0};
        e.ho_lens = {1};
      })),
      // A list in two records (a flag of two bytes; one more partner); bad bytes at a
      // list's end.
      model_of(written(plain) + unhex("12028100")),
      model_of(written(plain) + unhex("3a0102")),
      model_of(written([](codec::SerExpression& e) {
                 e.active.clear();
                 e.linear = {1.0, 2.0, 3.0, 4.0};
               }) +
               unhex("12058100010101")),
      model_of(written(plain) + unhex("3a0180")),
      model_of(written([](codec::SerExpression& e) { e.quad_neighborhoods.clear(); }) +
               unhex("3a0401030180")),
      model_of(written(plain) + unhex("220100")),
      model_of(written(plain) + unhex("4a03ffffff")),
      // Indices the environment lacks.
      model_of(written([](codec::SerExpression& e) {
        e.quad_neighborhoods = {1, 3, 9};
      })),
      model_of(written([](codec::SerExpression& e) {
        e.active = {1, 1, 1, 1, 0, 1};
        e.linear = {1.0, 0.0, 2.5, 0.0, 0.0, 4.0};
      })),
  };
  ASSERT_NO_THROW(codec::model_from_bytes(cases[0]));
  for (const std::string& bytes : cases) expect_roads_agree(bytes);
}

// Where a model holds several faults, both roads report the same one, in the content road's
// order: the environment, the objective, then the constraints; in each the faults of the bytes
// before those of the lists. So too for a model big enough to read its objective beside its
// registry.
TEST(CodecConvert, ModelFaultsAreReportedInOrder) {
  auto environment = [](auto edit) {
    codec::SerEnvironment e;
    e.real = {0, 1, 2, 3};
    e.real_names = {"r0", "r1", "r2", "r3"};
    e.real_bounds_has_lower = {0, 0, 0, 0};
    e.real_bounds_has_upper = {0, 0, 0, 0};
    edit(e);
    return e.encode();
  };
  const std::string good_environment = environment([](codec::SerEnvironment&) {});
  codec::SerExpression objective;
  objective.active = {1, 0, 1};
  objective.linear = {1.0, 0.0, 2.0};
  const std::string good_objective = objective.encode();
  objective.active = {1, 0, 0, 0, 0, 1};
  objective.linear = {1.0, 0.0, 0.0, 0.0, 0.0, 2.0};
  const std::string unheld_objective = objective.encode();
  codec::SerConstraintCollection collection;
  collection.lhsides = {good_objective, good_objective + unhex("2201")};
  collection.rhsides = {1.0, 2.0};
  collection.comparators = {7, 0};
  collection.names = {"[c0", "c1"};
  const std::string bad_constraints = collection.encode();
  collection.lhsides = {good_objective};
  collection.comparators = {0};
  const std::string bad_name = collection.encode();
  struct Case {
    std::string environment, objective, constraints, text;
  };
  const std::string prefix = "decoding failed: failed to decode Protobuf message: ";
  const Case cases[] = {
      {environment([](codec::SerEnvironment& e) { e.real_names[3] = "r0"; }), unhex("2201"),
       bad_constraints, prefix + "SerEnvironment.real: repeated variable name \"r0\""},
      {environment([](codec::SerEnvironment& e) {
         e.real = {0, 1, 2, 30000000};
         e.real_names[3] = "r0";
       }),
       good_objective, "", prefix + "SerEnvironment.real: repeated variable name \"r0\""},
      {environment([](codec::SerEnvironment& e) {
         e.integer = {4};
         e.integer_names = {"i"};
         e.integer_bounds_has_lower = {1};
         e.integer_bounds_has_upper = {0};
         e.integer_bounds_lower = {0.5};
       }),
       good_objective + unhex("1a0180"), "",
       "invalid bounds: Invalid lower bound for integer variable."},
      {good_environment + unhex("3a01ff") + unhex("1a020000"), good_objective, "",
       prefix + "SerEnvironment.binary_names: invalid string value: data is not UTF-8 encoded"},
      {good_environment, unheld_objective + unhex("0a00"), "",
       prefix +
           "SerExpression.num_variables: invalid wire type: LengthDelimited (expected Varint)"},
      {good_environment, unheld_objective, bad_constraints,
       prefix + "SerExpression.linear: variable index 5 not in the environment"},
      {good_environment, good_objective + unhex("1a0180"), bad_constraints,
       prefix + "SerExpression.offset: invalid wire type: LengthDelimited (expected SixtyFourBit)"},
      {good_environment, good_objective, bad_constraints,
       "decoding failed: undefined comparator '7'"},
      {good_environment, good_objective, bad_name,
       "constraint name invalid: constraint names must start with an alphabetical character, is ["},
  };
  for (const Case& c : cases) {
    codec::SerModel m;
    m.environment = c.environment;
    m.objective = c.objective;
    m.constraints = c.constraints;
    m.sense = "Minimize";
    for (const bool big : {false, true}) {
      // An unknown field makes the message big.
      const std::string padding =
          big ? unhex("fa01808040") + std::string(std::size_t{1} << 20, 'p') : "";
      const std::string bytes =
          codec::encode_envelopes(m.encode() + padding, 0, false, std::nullopt);
      try {
        (void)codec::model_from_bytes(bytes);
        ADD_FAILURE() << c.text;
      } catch (const Error& error) {
        EXPECT_EQ(error.display(), c.text) << big;
      }
      expect_roads_agree(bytes);
    }
  }
}

TEST(CodecConvert, SolutionRoundTrip) {
  Solution s(Sense::Max);
  std::vector<double> bin{1, 0, 1}, spin{-1, 1, 1}, ints{-5, 0, 7}, reals{0.5, -2.25, 1e300};
  s.add_binary_column("b", bin);
  s.add_spin_column("s", spin);
  s.add_integer_column("i", ints);
  s.add_real_column("r", reals);
  s.counts = {1, 2, 3};
  s.obj_values = std::vector<double>{1.0, 2.0, 3.0};
  s.constraints.insert_or_assign("c", std::vector<bool>{true, false, true});
  s.feasible = std::vector<bool>{true, false, true};
  auto t0 = vk::Instant(std::chrono::seconds(1700000000));
  s.timing = Timing{t0, t0 + std::chrono::milliseconds(1500), std::nullopt};
  for (bool compress : {false, true}) {
    std::string bytes = codec::encode(s, {compress, std::nullopt});
    EXPECT_EQ(bytes.substr(0, 2), "\x08\x01");
    Solution back = codec::solution_from_bytes(bytes);
    EXPECT_TRUE(back == s);
    EXPECT_EQ(back.timing, s.timing);
  }
  // A Binary value of 2 in a version-0 message is refused by the column check.
  std::string v0 = unhex(
      "0801"
      "1a0100"
      "220102"
      "7a0161");
  try {
    codec::solution_from_bytes(codec::encode_envelopes(v0, 0, false, std::nullopt));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::SampleIncompatibleVtype);
  }
}

TEST(CodecConvert, HashOfALargeModelMatchesItsImage) {
  // The model's hash is taken as its image is written, a piece at a time; models far larger
  // than a piece, with long names, gaps, zero biases, partner-less owners, inverted variables
  // and big left-hand sides, hash as their whole images do. Owners many and few: the pair
  // fields are kept by the plan for many owners, read again for few.
  ArcEnv env;
  const std::uint32_t n = 6000;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::string name =
        (i % 7 == 0 ? std::string(100 + i % 50, 'v') : "x") + std::to_string(i);
    env.add_variable(name, i % 3 == 0 ? Vtype::Binary : Vtype::Integer,
                     i % 3 == 0 ? BoundSpec::absent()
                                : BoundSpec::of(BoundSideSpec::of(-1.0), BoundSideSpec::of(i)));
  }
  env->remove_variable(17);
  env->invert(3);
  for (const std::uint32_t step : {2u, 97u}) {
    Model m = Model::make("big", Sense::Max, env);
    auto fill = [&](Expression& e, std::uint32_t seed) {
      for (std::uint32_t i = seed % 5; i < n; i += 3) {
        if (i != 17) e.linear.add(i, 0.25 * (i % 11) + 1.0);
      }
      e.quadratic.emplace();
      auto pair = [&](std::uint32_t a, std::uint32_t b, double bias) {
        if (a != 17 && b != 17) e.quadratic->set_entry(a, b, bias);
      };
      for (std::uint32_t i = 0; i + 40 < n; i += step) {
        pair(i, i + 1 + (i * seed) % 39, 1.5);
        pair(i, n - 1 - i / 2, -0.5);
        if (i % 10 == 0) pair(i, i + 40, 0.0);
      }
      e.quadratic->add_owner(n - 2);
      e.higher_order.emplace();
      std::uint32_t key[] = {4, 2, 9000 % n};
      e.higher_order->add(key, seed + 0.5);
    };
    fill(m.objective, 1);
    for (std::uint32_t c = 0; c < 3; ++c) {
      Expression lhs(env);
      fill(lhs, c + 2);
      m.add_constraint(Constraint::make(lhs, Comparator::Ge, 1.0));
    }
    const codec::ModelContent content = codec::to_content(m);
    ASSERT_GT(codec::content_image::encode_model(content).size(), 100000u);
    EXPECT_EQ(codec::model_hash(m), codec::content_image::model_hash(content)) << step;
  }
}

}  // namespace

namespace {

// Encoding and hashing both fail on the missing variable, with the same report.
void expect_missing_reported(const Model& m, const std::string& expected,
                             const std::string& where) {
  for (int hash = 0; hash < 2; ++hash) {
    try {
      if (hash == 0) {
        (void)codec::encode(m, kPlain);
      } else {
        (void)codec::model_hash(m);
      }
      ADD_FAILURE() << where << ", hash " << hash;
    } catch (const InternalFault& failure) {
      EXPECT_NE(failure.text().find(expected), std::string::npos)
          << where << ": " << failure.text();
    }
  }
}

// The store road's bytes (and compressed ones, when asked) and hash are the content road's.
void expect_content_road(const Model& m, bool compressed, const std::string& where) {
  const codec::ModelContent content = codec::to_content(m);
  EXPECT_TRUE(same_bytes(codec::encode(m, kPlain), codec::encode_model_object(content, kPlain)))
      << where;
  if (compressed) {
    EXPECT_EQ(codec::encode(m, EncodeOptions{true, std::nullopt}),
              codec::encode_model_object(content, EncodeOptions{true, std::nullopt}))
        << where;
  }
  EXPECT_EQ(codec::model_hash(m), codec::content_image::model_hash(content)) << where;
}

TEST(CodecConvert, BigModelsEncodeAndHashAsTheContentRoad) {
  // Big enough that the environment and the objective are planned and written at once, the
  // environment in two halves: the bytes and the hash are the content road's, with
  // InvertedBinary variables in both halves (the objective planned again) too, with a gap in
  // the registry's indices, and a missing variable fails as it does in turn.
  const std::uint32_t n = 70000;
  for (int variant = 0; variant < 4; ++variant) {
    ArcEnv env;
    for (std::uint32_t i = 0; i < n; ++i) {
      // Long names in one model, whose image is long enough to be hashed on a thread of its
      // own, the plan's contents lent to it where they lie.
      const std::string stem = variant == 0 ? "x" + std::string(56, 'n') : "x";
      env.add_variable(stem + std::to_string(i), i % 2 == 0 ? Vtype::Binary : Vtype::Integer,
                       i % 2 == 0 ? BoundSpec::absent()
                                  : BoundSpec::of(BoundSideSpec::of(0.0), BoundSideSpec::of(9.0)));
    }
    const std::uint32_t inverted = variant == 1 ? env->invert(4) : 0;
    const std::uint32_t inverted_later = variant == 1 ? env->invert(n - 4) : 0;
    const std::uint32_t gone = variant == 3 ? n / 2 + 1 : n;
    if (variant == 3) env->remove_variable(gone);
    Model m = Model::make("big", Sense::Min, env);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (i != gone) m.objective.linear.add(i, 1.0 + i % 7);
    }
    if (variant == 1) {
      m.objective.linear.add(inverted, 2.5);
      m.objective.linear.add(inverted_later, -1.5);
    }
    m.objective.quadratic.emplace();
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t j = (i * 7919u + 1) % n;
      if (j != i && i != gone && j != gone) m.objective.quadratic->add_entry(i, j, 0.5 + i % 3);
    }
    if (variant == 2) {
      env->remove_variable(n - 1);
      expect_missing_reported(m, "variable 69999 not in environment", "missing");
      continue;
    }
    expect_content_road(m, true, "variant " + std::to_string(variant));
  }
}

TEST(CodecConvert, BigObjectivesInTwoHalvesEncodeAndHashAsTheContentRoad) {
  // Big enough that the objective's owners are planned and written in two halves at once:
  // whatever falls on either side of the cut, the bytes and the hash are the content road's,
  // and an index missing from the second half only is reported as in one pass.
  static constexpr std::uint32_t n = 70000;
  struct Case {
    const char* name;
    void (*fill)(Expression&);
    std::uint32_t missing;  // removed from the environment after the fill; n for none
  };
  const Case cases[] = {
      {"every pair under the first owner",
       [](Expression& e) {
         for (std::uint32_t i = 0; i < n; ++i) e.linear.add(i, 1.0 + i % 3);
         for (std::uint32_t j = 1; j < n; ++j) e.quadratic->add_entry(0, j, 0.5 + j % 2);
       },
       n},
      {"empty and zero-bias neighbourhoods about the middle",
       [](Expression& e) {
         for (std::uint32_t i = 0; i < n; i += 2) e.linear.add(i, 1.0);
         for (std::uint32_t i = 0; i + 1 < n; ++i) {
           const std::uint32_t j = i + 1 + (i * 7919u) % (n - 1 - i);
           if (i < n / 4 || i > 3 * n / 4) {
             e.quadratic->set_entry(i, j, 1.0 + i % 5);
           } else if (i % 3 == 0) {
             e.quadratic->set_entry(i, j, 0.0);
           } else if (i % 3 == 1) {
             e.quadratic->add_owner(i);
           } else {
             e.quadratic->set_entry(i, j, 0.0);
             e.quadratic->set_entry(i, i + 1, -2.0);
           }
         }
       },
       n},
      {"zero biases in the second half only, an offset and higher-order terms",
       [](Expression& e) {
         e.offset = 2.5;
         for (std::uint32_t i = 0; i < n; ++i) e.linear.add(i, 1.0);
         for (std::uint32_t i = 0; i + 2 < n; ++i) {
           e.quadratic->add_entry(i, i + 1, 0.5);
           if (i > 3 * n / 4) e.quadratic->set_entry(i, i + 2, 0.0);
         }
         e.higher_order.emplace();
         const std::uint32_t keys[][3] = {{n - 1, 3, 5}, {1, 2, 4}, {7, 8, 9}};
         for (std::size_t k = 0; k < 3; ++k) e.higher_order->add(keys[k], k == 2 ? 0.0 : 1.5);
       },
       n},
      {"owners without partners only",
       [](Expression& e) {
         for (std::uint32_t i = 0; i < n; ++i) {
           e.linear.add(i, 1.0);
           e.quadratic->add_owner(i);
         }
       },
       n},
      {"an index only the second half mentions is missing",
       [](Expression& e) {
         for (std::uint32_t i = 0; i + 1 < n; ++i) e.linear.add(i, 1.0);
         for (std::uint32_t i = 0; i + 2 < n; ++i) e.quadratic->add_entry(i, i + 1, 1.0);
         e.quadratic->add_entry(n - 3, n - 1, 1.0);
       },
       n - 1},
  };
  // Every type, bounds, some long names and a gap in the indices, in the environment planned
  // and written beside the halves. With every name long, the image is long enough to be hashed
  // on a thread of its own, with the values written ahead.
  const Vtype types[] = {Vtype::Binary, Vtype::Spin, Vtype::Integer, Vtype::Real};
  for (const bool all_long : {false, true}) {
    for (const Case& c : cases) {
      ArcEnv env;
      for (std::uint32_t i = 0; i < n + 2; ++i) {
        const Vtype type = types[i % 4];
        const BoundSpec bounds =
            type == Vtype::Integer ? BoundSpec::of(BoundSideSpec::of(0.0), BoundSideSpec::of(9.0))
            : type == Vtype::Real
                ? BoundSpec::of(BoundSideSpec::of(-1.5), BoundSideSpec::unbounded())
                : BoundSpec::absent();
        const bool long_name = all_long || i % 1000 == 0;
        env.add_variable((long_name ? "a_rather_long_variable_name_" + std::string(40, 'n') : "x") +
                             std::to_string(i),
                         type, bounds);
      }
      env->remove_variable(n);
      Model m = Model::make("halves", Sense::Max, env);
      m.objective.quadratic.emplace();
      c.fill(m.objective);
      if (c.missing != n) {
        env->remove_variable(c.missing);
        expect_missing_reported(m, "variable " + std::to_string(c.missing) + " not in environment",
                                c.name);
        continue;
      }
      expect_content_road(m, false, std::string(c.name) + (all_long ? ", long names" : ""));
    }
  }
}

TEST(CodecConvert, BigModelsDecodeAsTheContentRoad) {
  // Big enough that the objective is read beside the registry, taking every index as held:
  // with every index held that read stands; with a gap in the indices it is made again
  // against the registry. Either way the model is the content road's.
  const std::uint32_t n = 70000;
  for (const bool gap : {false, true}) {
    ArcEnv env;
    for (std::uint32_t i = 0; i < n; ++i) {
      env.add_variable("x" + std::to_string(i), i % 2 == 0 ? Vtype::Binary : Vtype::Real,
                       BoundSpec::absent());
    }
    if (gap) env->remove_variable(5);
    Model m = Model::make("big", Sense::Max, env);
    m.objective.quadratic.emplace();
    for (std::uint32_t i = 0; i < n; ++i) {
      if (gap && i == 5) continue;
      m.objective.linear.add(i, 0.5 + i % 5);
      const std::uint32_t j = (i * 31u + 7) % n;
      if (j != i && !(gap && j == 5)) m.objective.quadratic->add_entry(i, j, -1.0 - i % 4);
    }
    const std::string bytes = codec::encode(m, kPlain);
    ASSERT_GT(bytes.size(), std::size_t{1} << 20);
    expect_roads_agree(bytes);
    EXPECT_THAT(codec::model_from_bytes(bytes), EqualsModel(m)) << gap;
    if (gap) continue;
    // The objective beside a registry without its largest index: the read taking every
    // index as held must not stand.
    ArcEnv fewer;
    for (std::uint32_t i = 0; i + 1 < n; ++i) {
      fewer.add_variable("x" + std::to_string(i), i % 2 == 0 ? Vtype::Binary : Vtype::Real,
                         BoundSpec::absent());
    }
    const codec::SerModelView whole =
        codec::SerModelView::read(codec::open_envelopes_view(bytes).payload());
    const std::string fewer_bytes = codec::encode(Model::make("", Sense::Max, fewer), kPlain);
    const codec::SerModelView small_env =
        codec::SerModelView::read(codec::open_envelopes_view(fewer_bytes).payload());
    auto field = [](char key, std::string_view v) {
      std::string out(1, key);
      for (std::uint64_t k = v.size();; k >>= 7) {
        if (k < 0x80) {
          out += static_cast<char>(k);
          break;
        }
        out += static_cast<char>((k & 0x7f) | 0x80);
      }
      out += v;
      return out;
    };
    const std::string spliced =
        field(0x0a, whole.objective) + field(0x1a, small_env.environment) + field(0x2a, "Maximize");
    const std::string bad = codec::encode_envelopes(spliced, 0, false, std::nullopt);
    ASSERT_GT(bad.size(), std::size_t{1} << 20);
    EXPECT_THROW((void)codec::model_from_bytes(bad), Error);
    expect_roads_agree(bad);
  }
}

TEST(CodecConvert, ASecondBigDecodeTakesTheTablesTheFirstLeft) {
  // The registry's and the collection's tables are big blocks of the shared heap: dropping a
  // decoded model keeps them, and decoding the next one takes them again instead of mapping
  // fresh pages.
  if (util::shared_big_kept_limit() == 0) GTEST_SKIP() << "no shared heap here";
  const std::uint32_t n = 20000;
  ArcEnv env;
  for (std::uint32_t i = 0; i < n; ++i) {
    env.add_variable("x" + std::to_string(i), Vtype::Real, BoundSpec::absent());
  }
  Model m = Model::make("big", Sense::Min, env);
  for (std::uint32_t i = 0; i < n; ++i) {
    m.objective.linear.add(i, 1.0 + i % 3);
    Expression lhs(env);
    lhs.linear.add(i % 64, 2.0);  // low indices: the wire form lists a row up to its largest
    m.add_constraint(
        Constraint::make(std::move(lhs), Comparator::Le, 1.0, "r" + std::to_string(i)));
  }
  const std::string bytes = codec::encode(m, kPlain);
  // The entries of the registry and of the collection, each beyond the heap's pooled sizes.
  const std::size_t tables = n * (sizeof(VariableEntry) + sizeof(ConstraintEntry));
  std::optional<Model> first(codec::model_from_bytes(bytes));
  const std::size_t before = util::shared_big_kept_bytes();
  first.reset();
  const std::size_t left = util::shared_big_kept_bytes();
  EXPECT_GE(left, before + tables);
  const Model second = codec::model_from_bytes(bytes);
  EXPECT_LE(util::shared_big_kept_bytes() + tables, left);
  EXPECT_THAT(second, EqualsModel(m));
}

}  // namespace
