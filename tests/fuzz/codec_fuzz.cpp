// Fuzz target for every codec reader. Built as a libFuzzer target with clang
// (-fsanitize=fuzzer), or with the replay driver below (VK_FUZZ_DRIVER) that mutates the
// seed inputs for a bounded number of rounds, so that any compiler can run it under the
// sanitizers. A reader may refuse its input only as the format prescribes (guard.h), never
// crash, hang or exhaust memory.

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "codec/codec.h"
#include "codec/content_image.h"
#include "codec/convert.h"
#include "codec/solution_convert.h"
#include "error/error.h"
#include "error/fault.h"
#include "guard.h"

namespace {

const vk::codec::HasIndex kBelow64 = [](std::uint32_t i) { return i < 64; };

// The decoders refuse with Decoding, with the compressor's failure, and with the checks of the
// core objects they build: bounds, variables of the given environment, constraint names, column
// values. The format names its faults: an envelope version it does not know, lists that run out
// before their lengths, codes and instants that cannot occur, and variables missing from their
// environment.
const vk::fuzz::Refusals kRefusals{
    {vk::ErrorKind::Decoding, vk::ErrorKind::Compression, vk::ErrorKind::InvalidBounds,
     vk::ErrorKind::VariableNotExisting, vk::ErrorKind::ConstraintNameInvalid,
     vk::ErrorKind::SampleIncompatibleVtype},
    {
        "unkown version",
        "partner list shorter than its lengths",
        "index list shorter than its lengths",
        "invalid vtype number",
        "column values past the end of their list",
        "column kind with fewer values than",
        "best sample index outside the objective values",
        "timing value is not a valid instant",
        "not in environment",
    },
};

const vk::fuzz::Refusals kReencoding{{vk::ErrorKind::SampleIncorrectLength}};

// What a decode ends in: the model's bytes, or the refusal's text.
template <class F>
std::string outcome(F&& decode) {
  try {
    return "model " + vk::codec::encode(decode(), {false, std::nullopt});
  } catch (const vk::Error& e) {
    return "error " + e.display();
  } catch (const vk::InternalFault& e) {
    return "fault " + e.text();
  } catch (const vk::codec::IoError& e) {
    return std::string("io error ") + e.what();
  }
}

template <class F>
void guarded(F&& f) {
  vk::fuzz::guarded(kRefusals, [&] {
    try {
      f();
    } catch (const vk::codec::IoError& e) {
      // What the module raises as OSError.
      throw vk::from_io_error(e.what());
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vk::codec;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  guarded([&] { (void)decode_expression_object(input, kBelow64); });
  guarded([&] { (void)decode_environment_object(input); });
  guarded([&] { (void)decode_constraints_object(input, kBelow64); });
  guarded([&] {
    ModelContent m = decode_model_object(input);
    // What decodes must encode and hash again.
    (void)encode_model(m);
    (void)content_image::model_hash(m);
  });
  guarded([&] { (void)decode_solution_object(input); });
  // The readers without envelopes, each version.
  for (int version : {0, 1}) {
    guarded([&] { (void)decode_expression(input, version, kBelow64); });
    guarded([&] { (void)decode_environment(input, version); });
  }
  guarded([&] { (void)decode_solution_v0(input); });
  guarded([&] { (void)decode_solution_v1(input); });
  guarded([&] { (void)decode_timing(input); });
  // The whole road to core objects, as the module takes it.
  guarded([&] {
    vk::Model m = model_from_bytes(input);
    (void)encode(m, {true, 1});
    (void)model_hash(m);
  });
  // The store road takes shortcuts for messages as our writer gives them; it must end where
  // the content road ends, with the same model or the same refusal.
  guarded([&] {
    const std::string store = outcome([&] { return model_from_bytes(input); });
    const std::string content = outcome([&] { return to_model(decode_model_object(input)); });
    if (store != content) {
      vk::fuzz::finding("the model roads disagree: " + store.substr(0, 120) + " | " +
                        content.substr(0, 120));
    }
  });
  guarded([&] {
    vk::ArcEnv env = environment_from_bytes(input);
    (void)encode(env.get(), {false, std::nullopt});
  });
  guarded([&] {
    vk::ArcEnv env;
    for (int i = 0; i < 4; ++i) {
      (void)env.add_variable("x" + std::to_string(i), vk::Vtype::Binary, vk::BoundSpec::absent());
    }
    guarded([&] { (void)expression_from_bytes(input, env); });
    guarded([&] { (void)collection_from_bytes(input, env); });
  });
  guarded([&] {
    vk::Solution s = solution_from_bytes(input);
    // A solution without columns keeps flag lists as long as the message's sample count, which
    // its writer cannot give again; it refuses with the length error. Any other solution encodes.
    const bool encoded = vk::fuzz::guarded(kReencoding, [&] {
      (void)encode(s, {false, std::nullopt});
    });
    if (!encoded && !s.samples.empty())
      vk::fuzz::finding("a solution with columns does not encode");
  });
  return 0;
}

#ifdef VK_FUZZ_DRIVER

#include <cstdio>
#include <random>
#include <vector>

#include "replay.h"

// Seeds: small valid encodings of every object.
std::vector<std::string> seeds() {
  using namespace vk::codec;
  std::vector<std::string> out;
  ExprContent e;
  e.offset = 1.5;
  e.linear = {{0, 2.0}, {3, -1.0}};
  e.quadratic = std::vector<ExprContent::Neighborhood>{{0, {{1, 1.0}, {2, -1.0}}}};
  e.higher_order = std::vector<ExprContent::HigherOrderTerm>{{{0, 1, 1}, 0.5}};
  VtypeOf binary = [](std::uint32_t) { return vk::Vtype::Binary; };
  out.push_back(encode_expression(e, binary));
  ModelContent m;
  m.name = "m";
  for (std::uint32_t i = 0; i < 4; ++i) {
    m.environment.variables.push_back(
        {i, "x" + std::to_string(i), vk::Vtype::Integer, default_bounds(vk::Vtype::Integer), {}});
  }
  m.objective = e;
  m.constraints = {{e, vk::Comparator::Le, 1.0, "c0"}};
  out.push_back(encode_model(m));
  out.push_back(encode_model_object(m, {true, 1}));
  // A model as the store road reads it: no higher-order terms, mixed types and bounds.
  ModelContent q;
  q.name = "q";
  for (std::uint32_t i = 0; i < 6; ++i) {
    const vk::Vtype vtype =
        i % 3 == 0 ? vk::Vtype::Binary : (i % 3 == 1 ? vk::Vtype::Integer : vk::Vtype::Real);
    vk::Bounds bounds = default_bounds(vtype);
    if (vtype != vk::Vtype::Binary) bounds.upper = vk::Bound::of(4.0);
    q.environment.variables.push_back({i, "v" + std::to_string(i), vtype, bounds, {}});
  }
  q.objective.offset = -2.0;
  q.objective.linear = {{0, 1.0}, {2, -3.5}, {5, 0.25}};
  q.objective.quadratic = std::vector<ExprContent::Neighborhood>{
      {0, {{1, 1.0}, {4, -2.0}}}, {1, {{1, 0.5}}}, {2, {{3, 3.0}, {5, 1.5}}}};
  out.push_back(encode_model_object(q, {false, std::nullopt}));
  SolutionContent s;
  s.columns = {{"a", ColumnKind::Binary, {}, {1, 0}}, {"b", ColumnKind::Real, {0.5, 2}, {}}};
  s.counts = {1, 1};
  s.constraints = {{"c", {1, 0}}};
  s.timing = TimingContent{{1, 0}, {2, 0}, 0.5};
  out.push_back(encode_solution_object(s, {false, std::nullopt}));
  out.push_back(encode_solution_object(s, {true, std::nullopt}));
  // Refusals the guard once missed: constraints under a key and a name that break the name
  // rules, and a solution that decodes without columns but with flags for two samples, which
  // its writer refuses.
  ModelContent bad = m;
  bad.constraints.push_back({e, vk::Comparator::Ge, 0.0, "c1", "[k"});
  out.push_back(encode_model_object(bad, {false, std::nullopt}));
  bad.constraints.back() = {e, vk::Comparator::Ge, 0.0, "[n"};
  out.push_back(encode_model_object(bad, {false, std::nullopt}));
  const char kFlagsOnly[] =
      "\x08\x01\x12\x5b\x12\x59\x08\x02\x12\x01\x61\x12\x01\x62\x1a\x08\x4d\x69\x6e\x69\x6d"
      "\x69\x7a\x65\x22\x1b\x09\x00\x00\x00\x00\x00\x00\xf0\x3f\x11\x00\x00\x00\x00\x00\x00"
      "\x00\x40\x19\x00\x00\x00\x00\x00\x00\xe0\xc1\xd5\xfe\x02\x03\x32\x01\x01\x38\x01\x5a"
      "\x10\x00\x00\x00\x00\x00\x00\xe0\x3f\x00\x00\x00\x00\x00\x00\x00\x40\x62\x02\x01\x01"
      "\x8a\x01\x01\x01\x90\x01\x01\x8a\x01\x01\x63";
  out.emplace_back(kFlagsOnly, sizeof kFlagsOnly - 1);
  return out;
}

int main(int argc, char** argv) {
  if (argc > 2 && std::string_view(argv[1]) == "--write-seeds") {
    // The seeds as files, for a libFuzzer corpus.
    int k = 0;
    for (const std::string& seed : seeds()) {
      std::string path = std::string(argv[2]) + "/seed" + std::to_string(k++);
      std::FILE* f = std::fopen(path.c_str(), "wb");
      if (f == nullptr || std::fwrite(seed.data(), 1, seed.size(), f) != seed.size()) return 1;
      std::fclose(f);
    }
    return 0;
  }
  return vk::fuzz::replay(
      argc, argv, seeds(), {64, 4096},
      [](std::string& input, std::mt19937_64& rng, const std::vector<std::string>& corpus) {
        namespace mutate = vk::fuzz::mutate;
        switch (rng() % 4) {
          case 0:
            mutate::replace_bytes(input, rng, mutate::any_byte(rng));
            break;
          case 1:
            mutate::cut_short(input, rng);
            break;
          case 2:
            mutate::insert_run(input, rng, mutate::any_byte(rng));
            break;
          default:
            mutate::splice(input, rng, corpus, 16);
            break;
        }
      });
}

#endif
