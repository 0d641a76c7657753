/*
 * Compares every writer of a model's hash image with a deliberately simple reference, the
 * functions in namespace plain, which fill the message structs field by field and encode them.
 * expect_image_roads() takes one model in two forms, as contents and as a store, checks the
 * content writers byte for byte and then checks both hash functions against the hash of the
 * reference image. It is fed random models, long hand-built ones with zero biases, and a table of
 * named models. That table also pins fixed hash and digest values, which catch a change that moves
 * the reference and the codec together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "codec/content_image.h"
#include "codec/convert.h"
#include "codec/model_message.h"
#include "codec_models.h"
#include "codec_test_util.h"
#include "util/siphash.h"

using namespace vk;
using vk::codec::ConstraintContent;
using vk::codec::EnvContent;
using vk::codec::ExprContent;
using vk::codec::ModelContent;
using vk::codec::var;
using vk::test_support::big_model;
using vk::test_support::bounds;
using vk::test_support::kInf;

namespace {

// The hash image built the plain way: the message structs filled field by field from the
// contents, then written by the structs' own encoders. The writers the codec uses are
// compared with it, so that no change to them can move a stored hash unnoticed.
namespace plain {

// What a decoded copy holds: entries whose bias is 0 are dropped, and so is a quadratic
// store without another entry.
ExprContent restorable(const ExprContent& content) {
  ExprContent out;
  out.offset = content.offset;
  for (const auto& t : content.linear) {
    // The comparison drops -0.0 as well as 0.0, since the two compare equal.
    if (t.second != 0.0) out.linear.push_back(t);
  }
  if (content.quadratic) {
    std::vector<ExprContent::Neighborhood> kept;
    for (const auto& n : *content.quadratic) {
      ExprContent::Neighborhood k{n.owner, {}};
      for (const auto& p : n.partners) {
        if (p.second != 0.0) k.partners.push_back(p);
      }
      if (!k.partners.empty()) kept.push_back(std::move(k));
    }
    // Left unset when no owner keeps a partner: expression() writes quad_size for any store that
    // is set, even an empty one, so an empty store would change the image.
    if (!kept.empty()) out.quadratic = std::move(kept);
  }
  if (content.higher_order) {
    out.higher_order.emplace();
    for (const auto& t : *content.higher_order) {
      if (t.bias != 0.0) out.higher_order->push_back(t);
    }
  }
  return out;
}

// Two counts come from the mentioned variables: num_variables skips InvertedBinary ones, while len
// is the largest index plus 1 whatever the type. With x0, x1 and the inverted index 2 mentioned,
// num_variables is 2 and len is 3. Zero entries go first, so a variable that only they mention
// affects neither count.
std::string expression(const ExprContent& full, const codec::VtypeOf& vtype_of) {
  const ExprContent content = restorable(full);
  codec::SerExpression m;
  std::size_t len = 0;
  for (std::uint32_t v : codec::content_variables(content)) {
    if (vtype_of(v) != Vtype::InvertedBinary) ++m.num_variables;
    len = std::max(len, std::size_t{v} + 1);
  }
  m.offset = content.offset;
  m.active.assign(len, 0);
  // Dense over every mentioned index, when some variable counts: the coefficients of an
  // expression of InvertedBinary variables only are left out.
  if (m.num_variables != 0) m.linear.assign(len, 0.0);
  for (const auto& [i, b] : content.linear) {
    m.active[i] = 1;
    // The guard is needed because linear stays empty when only InvertedBinary variables are
    // mentioned. A lone term on inverted index 2 gives num_variables 0, no coefficients and active
    // {0, 0, 1}.
    if (!m.linear.empty()) m.linear[i] = b;
  }
  if (content.quadratic) {
    // The size is the dense length, not the number of owners. Pairs 0:{1, 2} and 1:{2} with no
    // higher index give quad_size 3, owner indices {0, 1}, lengths {2, 1} and the flat partner
    // list {1, 2, 2}; the lengths are what splits that list again.
    m.quad_size = static_cast<std::uint32_t>(len);
    for (const auto& n : *content.quadratic) {
      m.active[n.owner] = 1;
      m.quad_neighborhood_indices.push_back(n.owner);
      m.quad_neighborhoods_len.push_back(static_cast<std::uint32_t>(n.partners.size()));
      for (const auto& [j, b] : n.partners) {
        m.active[j] = 1;
        m.quad_neighborhoods.push_back(j);
        m.quad_neighborhoods_values.push_back(b);
      }
    }
  }
  if (content.higher_order) {
    std::vector<ExprContent::HigherOrderTerm> terms = *content.higher_order;
    // Sorting by key makes the image independent of the order in which the terms were given. Keys
    // have to be distinct for this, as std::sort leaves the order of equal ones open.
    std::sort(terms.begin(), terms.end(),
              [](const auto& a, const auto& b) { return a.key < b.key; });
    m.ho_size = static_cast<std::uint32_t>(terms.size());
    for (const auto& t : terms) {
      m.ho_values.push_back(t.bias);
      // Keys differ in length, so each term records how many of the flat ho_indices are its own.
      // An index repeated within a key is written, and counted, each time.
      m.ho_lens.push_back(static_cast<std::uint32_t>(t.key.size()));
      for (std::uint32_t v : t.key) {
        m.active[v] = 1;
        m.ho_indices.push_back(v);
      }
    }
  }
  return m.encode();
}

// The four lists run in parallel, one entry per constraint in the order given. Each left-hand side
// is a complete expression image nested as bytes, so zero entries are dropped there too.
std::string constraints(const std::vector<ConstraintContent>& constraints,
                        const codec::VtypeOf& vtype_of) {
  codec::SerConstraintCollection m;
  for (const auto& c : constraints) {
    m.lhsides.push_back(expression(c.lhs, vtype_of));
    m.rhsides.push_back(c.rhs);
    // The wire codes spelled here, apart from the writer's: Le 0, Eq 1, Ge 2.
    m.comparators.push_back(c.comparator == vk::Comparator::Le   ? 0u
                            : c.comparator == vk::Comparator::Eq ? 1u
                                                                 : 2u);
    // A constraint stored under a key other than its name is written with the key: name "a" under
    // key "b" gives "b".
    m.names.push_back(c.key_or_name());
  }
  return m.encode();
}

// Tags 2 to 18 of the environment message, each variable under its position in registry
// order; InvertedBinary ones take a position but are not listed.
std::string environment(const EnvContent& environment) {
  EnvContent positioned;
  std::uint32_t position = 0;
  for (const auto& v : environment.variables) {
    codec::EnvVariable p = v;
    // The position advances before the type is looked at, so an InvertedBinary variable leaves a
    // gap. Indices 0, 2 (inverted), 3 and 4 take positions 0 to 3, and 0, 2 and 3 are listed.
    p.index = position++;
    if (p.vtype != Vtype::InvertedBinary) positioned.variables.push_back(std::move(p));
  }
  codec::SerEnvironment m = codec::environment_message(positioned);
  // Counted from the full environment, because positioned lacks the InvertedBinary variables,
  // which still count here.
  m.varcount = static_cast<std::uint32_t>(environment.variables.size());
  // Tags 19 to 22 are never written.
  m.variables_len = 0;
  m.ghosts.clear();
  m.inverted_binary.clear();
  m.inverted_binary_names.clear();
  return m.encode();
}

std::string model(const ModelContent& model) {
  // Types are looked up by the variables' own indices, which the expressions also write. Only the
  // environment part is renumbered by position, so after a removal the two numberings differ: with
  // index 1 gone, index 3 stays 3 in the objective and is position 2 in the environment.
  const codec::VtypeOf vtype_of = codec::vtype_lookup(model.environment);
  codec::SerModel m;
  m.objective = expression(model.objective, vtype_of);
  m.constraints = constraints(model.constraints, vtype_of);
  m.environment = environment(model.environment);
  m.name = model.name;
  m.sense = model.sense == Sense::Min ? "Minimize" : "Maximize";
  return m.encode();
}

// The image is prefixed with its size as 8 little-endian bytes, so 300 (0x012C) gives 2C 01 and
// six zero bytes. Widening to 64 bits first keeps the shift by 56 defined for any width of size_t.
std::uint64_t hash(const std::string& image) {
  std::string message(8, '\0');
  for (int i = 0; i < 8; ++i) {
    message[static_cast<std::size_t>(i)] =
        static_cast<char>(std::uint64_t{image.size()} >> (8 * i));
  }
  return util::siphash13(0, 0, message + image);
}

}  // namespace plain

// Each road of the image against the plain one: the content writers byte for byte, the
// store's hash against the hash of the plain image.
void expect_image_roads(const ModelContent& content, const Model& model, const std::string& what) {
  // The content and the model must describe the same thing. The parts are compared before the
  // whole, so a mismatch is reported at the part that causes it; a failed ASSERT leaves only this
  // function, and the caller goes on.
  const std::string image = plain::model(content);
  const codec::VtypeOf vtype_of = codec::vtype_lookup(content.environment);
  ASSERT_TRUE(same_bytes(codec::content_image::encode_expression(content.objective, vtype_of),
                         plain::expression(content.objective, vtype_of)))
      << what;
  ASSERT_TRUE(same_bytes(codec::content_image::encode_constraints(content.constraints, vtype_of),
                         plain::constraints(content.constraints, vtype_of)))
      << what;
  ASSERT_TRUE(same_bytes(codec::content_image::encode_environment(content.environment),
                         plain::environment(content.environment)))
      << what;
  ASSERT_TRUE(same_bytes(codec::content_image::encode_model(content), image)) << what;
  EXPECT_EQ(codec::content_image::model_hash(content), plain::hash(image)) << what;
  // The store's road returns a hash and no bytes, so the hash is all that can be compared.
  EXPECT_EQ(codec::model_hash(model), plain::hash(image)) << what;
}

// The seed is fixed, so a failing round can be met again by running the loop from its start.
TEST(CodecImage, EveryRoadWritesThePlainImage) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    const Model m = test_support::random_model(rng);
    expect_image_roads(codec::to_content(m), m, "round " + std::to_string(round));
  }
}

using Hoods = std::vector<ExprContent::Neighborhood>;
using H = std::vector<ExprContent::HigherOrderTerm>;

// Variables x0, x1, ... of the types in turn.
EnvContent variables(std::initializer_list<Vtype> types) {
  EnvContent env;
  std::uint32_t i = 0;
  for (const Vtype t : types) {
    env.variables.push_back(var(i, "x" + std::to_string(i), t));
    ++i;
  }
  // One past the last index, which is the index a variable added later takes.
  env.next_idx = i;
  return env;
}

TEST(CodecImage, LongStoresKeptByThePlanWriteThePlainImage) {
  // Enough owners for the hash's plan to keep the pair fields and the linear coefficients:
  // zero biases (also -0.0) among them, an owner whose partners are all 0, gaps in the
  // linear terms and indices past the last linear one.
  auto content = [](auto change) {
    // Builds the common model afresh for each case and then applies the case's change, so changes
    // do not pile up.
    ModelContent m;
    m.name = "kept";
    for (std::uint32_t i = 0; i < 1500; ++i) {
      m.environment.variables.push_back(
          var(i, "v" + std::to_string(i), i % 3 == 0 ? Vtype::Integer : Vtype::Binary));
    }
    m.environment.next_idx = 1500;
    // The step depends on i, giving indices 0, 1, 3, 7, 11 and then every fourth up to 899. The
    // bias is 0 wherever i % 7 is 2, as at index 23, so the unchanged model already holds zeros.
    for (std::uint32_t i = 0; i < 900; i += 1 + i % 4) {
      m.objective.linear.emplace_back(i, 0.5 * static_cast<double>(i % 7) - 1.0);
    }
    Hoods q;
    for (std::uint32_t i = 0; i < 1200; i += 3) {
      ExprContent::Neighborhood nb{i, {}};
      // Owner i gets 1 to 4 partners, all above it: owner 3 gets 24, 44, 64 and 84 with biases 2
      // to 5. The largest partner is 1272, which stays below the 1500 variables.
      for (std::uint32_t k = 1; k <= 1 + i % 4; ++k) {
        nb.partners.emplace_back(i + 20 * k + 1, 1.0 + static_cast<double>(k));
      }
      q.push_back(std::move(nb));
    }
    m.objective.quadratic = std::move(q);
    change(m);
    return m;
  };
  const std::pair<const char*, std::function<void(ModelContent&)>> cases[] = {
      {"no zeros",
       [](ModelContent& m) {
         // Needed because the common model has zero biases of its own.
         std::erase_if(m.objective.linear, [](auto& t) { return t.second == 0.0; });
       }},
      {"zeros",
       [](ModelContent& m) {
         m.objective.linear.front().second = 0.0;
         // Entry 7 is index 23, whose bias is already 0.0; here only its sign changes.
         m.objective.linear[7].second = -0.0;
         auto& q = *m.objective.quadratic;
         // Owner 0 has a single partner, so zeroing the last one removes that owner altogether,
         // while owners with more partners lose just one.
         for (std::size_t k = 0; k < q.size(); k += 13) q[k].partners.back().second = 0.0;
         // Entry 100 is owner 300, which vanishes with its only partner; entry 101, owner 303,
         // keeps three of its four.
         for (auto& p : q[100].partners) p.second = -0.0;
         q[101].partners.front().second = 0.0;
       }},
      {"no linear terms", [](ModelContent& m) { m.objective.linear.clear(); }},
  };
  for (const auto& [what, change] : cases) {
    const ModelContent c = content(change);
    expect_image_roads(c, codec::to_model(c), what);
  }
}

struct Pinned {
  const char* what;
  ModelContent model;
  std::uint64_t hash;    // of the image
  std::uint64_t digest;  // SipHash-1-3, key (0, 0), of the uncompressed encoding
};

std::vector<Pinned> pinned_models() {
  std::vector<Pinned> out;
  auto add = [&](const char* what, std::initializer_list<Vtype> types, auto build,
                 std::uint64_t hash, std::uint64_t digest) {
    ModelContent m;
    // The label is also the model's name and so part of the image: rewording it changes both
    // pinned values.
    m.name = what;
    m.environment = variables(types);
    build(m);
    out.push_back({what, std::move(m), hash, digest});
  };
  const auto B = Vtype::Binary, S = Vtype::Spin, I = Vtype::Integer, R = Vtype::Real;
  add(
      "binary linear", {B, B},
      [](ModelContent& m) {
        m.objective.offset = 3.0;
        m.objective.linear = {{0, 1.0}, {1, 2.0}};
      },
      5717577451276534349u, 9402135391052899714u);
  add(
      "spin pairs", {S, S, S},
      [](ModelContent& m) {
        m.sense = Sense::Max;
        m.objective.linear = {{0, -0.5}};
        m.objective.quadratic = Hoods{{0, {{1, 1.0}, {2, -2.0}}}, {1, {{2, 0.75}}}};
      },
      11353973094748420561u, 4638849836615640106u);
  add(
      "integer and real bounds", {I, R, I, R},
      [](ModelContent& m) {
        // The bounds cover a finite pair, no lower limit and no upper limit. Index 2 keeps what
        // var() gives it and appears in no expression.
        m.environment.variables[0].bounds = bounds(-2.0, 7.0);
        m.environment.variables[1].bounds = bounds(-kInf, 4.5);
        m.environment.variables[3].bounds = bounds(-1.0, kInf);
        m.objective.linear = {{0, 1.0}, {1, 1.0}, {3, -3.0}};
        m.constraints = {
            {{0.0, {{0, 1.0}, {1, 1.0}}, std::nullopt, std::nullopt}, Comparator::Le, 3.0, "cap"}};
      },
      9483462982717084691u, 16764870747775591393u);
  add(
      "higher order", {B, B, I, S},
      [](ModelContent& m) {
        m.objective.linear = {{3, 1.0}};
        // The keys are out of order and of unequal length, and one names index 0 twice.
        m.objective.higher_order = H{{{1, 2, 3}, 2.0}, {{0, 1, 2}, -1.0}, {{0, 0, 2, 3}, 0.5}};
      },
      886896697516616929u, 5385700725071593418u);
  add(
      "inverted binary", {B, B},
      [](ModelContent& m) {
        m.environment.variables.push_back(var(2, "~x0", Vtype::InvertedBinary));
        // x0 and ~x0 point at each other by index. The constraint below mentions only ~x0, which
        // is the case where an expression's coefficients are left out.
        m.environment.variables[0].inverse = 2;
        m.environment.variables[2].inverse = 0;
        m.environment.next_idx = 3;
        m.objective.linear = {{0, 1.0}, {2, 1.0}};
        m.objective.quadratic = Hoods{{1, {{2, -1.0}}}};
        m.constraints = {
            {{0.0, {{2, 1.0}}, std::nullopt, std::nullopt}, Comparator::Eq, 1.0, "inv"}};
      },
      2300967594834471808u, 159548855523058112u);
  add(
      "removed variable", {B, R, B, S},
      [](ModelContent& m) {
        // next_idx stays 4, and the remaining indices 0, 2 and 3 are not renumbered, so index and
        // position part ways from here on.
        m.environment.variables.erase(m.environment.variables.begin() + 1);
        m.objective.linear = {{0, 1.0}, {3, 2.0}};
        m.objective.quadratic = Hoods{{0, {{2, 1.5}}}};
      },
      11623657431748603781u, 10719260380426768260u);
  add(
      "constraint under another key", {B, B, B},
      [](ModelContent& m) {
        ConstraintContent a{
            {0.0, {{0, 1.0}}, std::nullopt, std::nullopt}, Comparator::Ge, 1.0, "a", "b"};
        ConstraintContent c{
            {0.0, {{1, 1.0}, {2, 1.0}}, std::nullopt, std::nullopt}, Comparator::Le, 2.0, "c"};
        m.constraints = {a, c};
      },
      15107522572643140788u, 509304074722212174u);
  add(
      "zero entries", {B, S, I, R},
      [](ModelContent& m) {
        // After the zeros are dropped, 1.0 on index 1, the pair 1:{2} and the term {1, 2, 3}
        // remain. Index 0 is then unmentioned but still inside the dense length of 4: active is
        // {0, 1, 1, 1} and linear {0, 1, 0, 0}.
        m.objective.linear = {{0, 0.0}, {1, 1.0}, {3, -0.0}};
        m.objective.quadratic = Hoods{{0, {{2, 0.0}}}, {1, {{2, 3.0}, {3, 0.0}}}, {2, {}}};
        m.objective.higher_order = H{{{0, 1, 2}, 0.0}, {{1, 2, 3}, 1.0}};
      },
      12206963546735970196u, 13264344127785445141u);
  out.push_back({"big", big_model(1u << 17), 7900449046456953612u, 11712999237159867640u});
  // The same with an InvertedBinary variable, and with a removed one: neither is planned in
  // halves.
  ModelContent inverted = big_model(1u << 17);
  inverted.name = "big inverted";
  const std::uint32_t last = inverted.environment.next_idx;
  // The new variable takes the next free index, so it stands last in the registry and its linear
  // term can be appended at the end.
  inverted.environment.variables.push_back(var(last, "~v0", Vtype::InvertedBinary));
  inverted.environment.variables[0].inverse = last;
  inverted.environment.variables.back().inverse = 0;
  inverted.environment.next_idx = last + 1;
  inverted.objective.linear.emplace_back(last, 2.0);
  out.push_back({"big inverted", std::move(inverted), 3279887438343973485u, 17176423231322183336u});
  ModelContent removed = big_model(1u << 17);
  removed.name = "big removed";
  removed.environment.variables.erase(removed.environment.variables.begin() + 5);
  // Terms on the removed variable have to go with it, since an objective may not mention an index
  // the environment does not hold.
  std::erase_if(removed.objective.linear, [](const auto& t) { return t.first == 5; });
  for (auto& nb : *removed.objective.quadratic) {
    std::erase_if(nb.partners, [](const auto& t) { return t.first == 5; });
  }
  out.push_back({"big removed", std::move(removed), 4730452611110388569u, 3292690750738705809u});
  return out;
}

TEST(CodecImage, PinnedHashesAndEncodings) {
  // Hashes users have stored: a change of any of them is a break, not a refactoring.
  const codec::EncodeOptions plain_bytes{false, std::nullopt};
  for (const Pinned& p : pinned_models()) {
    const Model m = codec::to_model(p.model);
    expect_image_roads(p.model, m, p.what);
    // The big ones are long enough for the hash to run on a thread of its own.
    if (p.model.environment.variables.size() > 1000) {
      // Guards the case itself: if big_model() shrank, the pinned values could be renewed without
      // the threaded road being run at all.
      EXPECT_GT(codec::content_image::encode_model(p.model).size(), std::size_t{1} << 22) << p.what;
    }
    EXPECT_EQ(codec::model_hash(m), p.hash) << p.what;
    // The digest covers the encoded message alone, without the size prefix the image hash has.
    // Encoding from the store and from the contents must give the same bytes, so both are held to
    // one value.
    EXPECT_EQ(util::siphash13(0, 0, codec::encode(m, plain_bytes)), p.digest) << p.what;
    EXPECT_EQ(util::siphash13(0, 0, codec::encode_model_object(p.model, plain_bytes)), p.digest)
        << p.what;
  }
}

}  // namespace
