#include <gtest/gtest.h>

#include <string>

#include "codec/convert.h"
#include "codec_test_util.h"
#include "error/error.h"

using namespace vk;
using vk::codec::EncodeOptions;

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
  EXPECT_TRUE(Model::equal_contents(back, m));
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

}  // namespace
