#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "codec/content_image.h"
#include "codec/direct/out.h"
#include "codec/model_message.h"
#include "codec_test_util.h"
#include "util/siphash.h"

using namespace vk::codec;
using vk::Sense;
using vk::Vtype;

namespace {

TEST(CodecHash, EmptyModelImageAndHash) {
  ModelContent m;
  m.name = "unnamed";
  std::string image = content_image::encode_model(m);
  EXPECT_EQ(hex(image), "2207" + hex("unnamed") + "2a08" + hex("Minimize"));
  EXPECT_EQ(content_image::model_hash(m), 11681817232003527292ull);
}

TEST(CodecHash, ExpressionImageDiffersFromMessage) {
  // x0 + x1*x2: three linear elements and quad_size 3, where the message has one and 1.
  ExprContent e;
  e.linear = {{0, 1.0}};
  e.quadratic = std::vector<ExprContent::Neighborhood>{{1, {{2, 1.0}}}};
  SerExpression image = SerExpression::parse(content_image::encode_expression(e, kAllBinary), 0);
  EXPECT_EQ(image.linear, (std::vector<double>{1.0, 0.0, 0.0}));
  EXPECT_EQ(image.quad_size, 3u);
  EXPECT_EQ(image.active, (std::vector<std::uint8_t>{1, 1, 1}));
  SerExpression message = expression_message(e, kAllBinary);
  EXPECT_EQ(message.linear, std::vector<double>{1.0});
  EXPECT_EQ(message.quad_size, 1u);
  // An inverted variable with the largest index stays inside the vectors.
  ExprContent inv;
  inv.linear = {{0, 1.0}, {5, 2.0}};
  VtypeOf vt = [](std::uint32_t i) { return i == 5 ? Vtype::InvertedBinary : Vtype::Binary; };
  image = SerExpression::parse(content_image::encode_expression(inv, vt), 0);
  EXPECT_EQ(image.num_variables, 1u);
  EXPECT_EQ(image.linear.size(), 6u);
  EXPECT_EQ(image.linear[5], 2.0);
}

TEST(CodecHash, HigherOrderOrderDoesNotMatter) {
  ExprContent a;
  a.higher_order = std::vector<ExprContent::HigherOrderTerm>{{{0, 1, 2}, 1.0}, {{0, 1, 3}, 2.0}};
  ExprContent b;
  b.higher_order = std::vector<ExprContent::HigherOrderTerm>{{{0, 1, 3}, 2.0}, {{0, 1, 2}, 1.0}};
  EXPECT_EQ(content_image::encode_expression(a, kAllBinary),
            content_image::encode_expression(b, kAllBinary));
}

TEST(CodecHash, EnvironmentImageUsesPositions) {
  // Index 1 removed: later variables take positions one lower; ~x takes a position unlisted.
  EnvContent env{{var(0, "x", Vtype::Binary), var(2, "~x", Vtype::InvertedBinary),
                  var(3, "s", Vtype::Spin), var(4, "n", Vtype::Integer)},
                 5};
  SerEnvironment image = SerEnvironment::parse(content_image::encode_environment(env), 0);
  EXPECT_EQ(image.varcount, 4u);
  EXPECT_EQ(image.binary, std::vector<std::uint32_t>{0});
  EXPECT_EQ(image.spin, std::vector<std::uint32_t>{2});
  EXPECT_EQ(image.integer, std::vector<std::uint32_t>{3});
  EXPECT_TRUE(image.inverted_binary.empty());
  EXPECT_TRUE(image.inverted_binary_names.empty());
  EXPECT_EQ(image.variables_len, 0u);
}

TEST(CodecHash, ContentChangesTheHash) {
  ModelContent base;
  base.name = "m";
  base.environment.variables = {var(0, "x", Vtype::Binary), var(1, "y", Vtype::Binary)};
  base.objective.linear = {{0, 1.0}};
  const std::uint64_t h = content_image::model_hash(base);
  EXPECT_EQ(content_image::model_hash(base), h);
  ModelContent changed = base;
  changed.sense = Sense::Max;
  EXPECT_NE(content_image::model_hash(changed), h);
  changed = base;
  changed.name = "n";
  EXPECT_NE(content_image::model_hash(changed), h);
  changed = base;
  changed.environment.variables.push_back(var(2, "r", Vtype::Real));
  EXPECT_NE(content_image::model_hash(changed), h);
  // x0*x1 - x0*x2 keeps its neighbourhood.
  changed = base;
  changed.environment.variables.push_back(var(2, "z", Vtype::Binary));
  changed.objective.quadratic = std::vector<ExprContent::Neighborhood>{{0, {{1, 1.0}, {2, -1.0}}}};
  SerExpression image =
      SerExpression::parse(content_image::encode_expression(changed.objective, kAllBinary), 0);
  EXPECT_EQ(image.quad_neighborhoods, (std::vector<std::uint32_t>{1, 2}));
}

TEST(CodecHash, WhatDecodingDropsIsLeftOut) {
  // Entries whose bias is 0, the variables only they mention and a quadratic store without
  // another entry are gone after an encode and decode, so they leave the image as it was.
  ModelContent base;
  base.name = "m";
  base.environment.variables = {var(0, "x", Vtype::Binary), var(1, "y", Vtype::Binary),
                                var(2, "z", Vtype::Binary), var(3, "w", Vtype::Binary)};
  base.objective.linear = {{0, 1.0}};
  base.objective.higher_order = std::vector<ExprContent::HigherOrderTerm>{{{0, 1, 2}, 2.0}};
  const std::string image = content_image::encode_model(base);
  using Q = std::vector<ExprContent::Neighborhood>;
  std::vector<std::pair<const char*, ExprContent>> cases;
  auto add = [&](const char* what, auto change) {
    ExprContent e = base.objective;
    change(e);
    cases.emplace_back(what, e);
  };
  add("x + w - w", [](ExprContent& e) { e.linear.emplace_back(3, 0.0); });
  add("-0.0 y", [](ExprContent& e) { e.linear = {{0, 1.0}, {1, -0.0}}; });
  add("y*w - y*w", [](ExprContent& e) { e.quadratic = Q{{1, {{3, 0.0}}}}; });
  add("empty store", [](ExprContent& e) { e.quadratic = Q{}; });
  add("owner alone", [](ExprContent& e) { e.quadratic = Q{{3, {}}}; });
  add("x*y*w - x*y*w", [](ExprContent& e) { e.higher_order->push_back({{0, 1, 3}, 0.0}); });
  for (const auto& [what, objective] : cases) {
    ModelContent changed = base;
    changed.objective = objective;
    EXPECT_TRUE(same_bytes(content_image::encode_model(changed), image)) << what;
    // And the decoded copy images as the original.
    EXPECT_TRUE(same_bytes(content_image::encode_model(decode_model(encode_model(changed))), image))
        << what;
  }
  // The same for a left-hand side, and a constraint's key stands in for its name.
  ModelContent keyed = base;
  keyed.constraints = {{cases[0].second, vk::Comparator::Le, 1.0, "a", "b"}};
  ModelContent named = base;
  named.constraints = {{base.objective, vk::Comparator::Le, 1.0, "b"}};
  EXPECT_TRUE(same_bytes(content_image::encode_model(keyed), content_image::encode_model(named)));
  EXPECT_TRUE(same_bytes(content_image::encode_model(decode_model(encode_model(keyed))),
                         content_image::encode_model(named)));
}

// Writes `bytes` into the output by the write calls at random: cursor writes after reserve()
// or room(), append() and append_kept() of short and long runs, and zeros() where the bytes
// are 0.
void write_randomly(direct::HashOut& out, const std::string& bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t left = bytes.size() - at;
    const auto how = rng() % 5;
    if (how == 0) {
      out.reserve();
      const std::size_t k = std::min<std::size_t>(left, 1 + rng() % direct::HashOut::kRoom);
      std::memcpy(out.p, bytes.data() + at, k);
      out.p += k;
      at += k;
    } else if (how == 1) {
      const std::size_t k = std::min<std::size_t>(left, 1 + rng() % direct::HashOut::kMaxRoom);
      out.room(k);
      std::memcpy(out.p, bytes.data() + at, k);
      out.p += k;
      at += k;
    } else if (how == 2) {
      // Now and then a run longer than the pieces the output gathers.
      const std::size_t k =
          std::min<std::size_t>(left, rng() % 8 == 0 ? rng() % 700000 : rng() % 3000);
      out.append(bytes.data() + at, k);
      at += k;
    } else if (how == 3) {
      // The bytes stay put until the hash is done, so long runs may be hashed where they lie.
      const std::size_t k =
          std::min<std::size_t>(left, rng() % 4 == 0 ? rng() % 400000 : rng() % 9000);
      out.append_kept(bytes.data() + at, k);
      at += k;
    } else {
      std::size_t k = 0;
      while (k < left && k < 5000 && bytes[at + k] == 0) ++k;
      out.zeros(k);
      at += k;
    }
    ASSERT_EQ(out.size(), at);
  }
}

TEST(CodecHash, HashOutGivesTheHashOfItsBytesHoweverWritten) {
  // Long enough for the output to hash on a thread of its own, and short ones that do not;
  // runs of zeros among random bytes.
  std::mt19937 rng(7);
  for (const std::size_t n :
       {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{9} << 20}) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) bytes[i] = rng() % 3 == 0 ? '\0' : static_cast<char>(rng());
    const std::uint64_t want = vk::util::siphash13(3, 5, bytes);
    for (unsigned seed : {1u, 2u}) {
      for (const bool told : {false, true}) {
        auto out = told ? std::make_unique<direct::HashOut>(3, 5, n)
                        : std::make_unique<direct::HashOut>(3, 5);
        write_randomly(*out, bytes, seed);
        EXPECT_EQ(out->finish(), want) << n << " bytes, seed " << seed << (told ? ", told" : "");
      }
    }
  }
}

TEST(CodecHash, HashOutLeftUnfinishedStopsItsThread) {
  // As when a write fails halfway: the output is dropped without its hash.
  std::string bytes(std::size_t{6} << 20, 'x');
  for (const std::size_t written : {std::size_t{0}, std::size_t{100}, bytes.size() / 2}) {
    direct::HashOut out(0, 0, bytes.size());
    out.append(bytes.data(), written);
    EXPECT_EQ(out.size(), written);
  }
}

}  // namespace
