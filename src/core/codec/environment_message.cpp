/*
 * Converts sets of variables, each with an index, a name, a type and bounds, to and from the
 * SerEnvironment message in its version 0 and version 1 layouts. EnvView::read sorts the message's
 * fields into lists, and build_content then turns list entries into variables through a Builder,
 * whose finish orders them by index and refuses bad ones. read_registry is a shortcut that merges
 * the lists of a plain version 0 message straight into a registry, and returns nothing where
 * environment_content has to do the work. Writing goes through environment_message, which fills a
 * SerEnvironment, or encode_environment, which writes the bytes from a plan.
 */
#include "codec/environment_message.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <type_traits>
#include <unordered_map>

#include "codec/direct/content_source.h"
#include "codec/direct/environment.h"
#include "codec/direct/job.h"
#include "codec/tags.h"
#include "codec/wire.h"
#include "error/checked_sort.h"
#include "error/error.h"
#include "error/fault.h"
#include "model/environment.h"
#include "util/shared_heap.h"
#include "util/unicode.h"

namespace vk::codec {

namespace {

constexpr wire::FieldNames kV0Names{tag::env::kVarcount,
                                    tag::env::kBinary,
                                    tag::env::kSpin,
                                    tag::env::kInteger,
                                    tag::env::kReal,
                                    tag::env::kBinaryNames,
                                    tag::env::kSpinNames,
                                    tag::env::kIntegerNames,
                                    tag::env::kRealNames,
                                    tag::env::kIntegerBoundsHasLower,
                                    tag::env::kIntegerBoundsHasUpper,
                                    tag::env::kIntegerBoundsLower,
                                    tag::env::kIntegerBoundsUpper,
                                    tag::env::kRealBoundsHasLower,
                                    tag::env::kRealBoundsHasUpper,
                                    tag::env::kRealBoundsLower,
                                    tag::env::kRealBoundsUpper,
                                    tag::env::kVariablesLen,
                                    tag::env::kGhosts,
                                    tag::env::kInvertedBinary,
                                    tag::env::kInvertedBinaryNames};
// Differs from version 0 after the bounds: kNextIdx stands in place of variables_len and ghosts,
// and a kBinaryIsInverted flag list in place of the names of the inverted variables.
constexpr wire::FieldNames kV1Names{tag::env_v1::kVarcount,
                                    tag::env_v1::kBinary,
                                    tag::env_v1::kSpin,
                                    tag::env_v1::kInteger,
                                    tag::env_v1::kReal,
                                    tag::env_v1::kBinaryNames,
                                    tag::env_v1::kSpinNames,
                                    tag::env_v1::kIntegerNames,
                                    tag::env_v1::kRealNames,
                                    tag::env_v1::kIntegerBoundsHasLower,
                                    tag::env_v1::kIntegerBoundsHasUpper,
                                    tag::env_v1::kIntegerBoundsLower,
                                    tag::env_v1::kIntegerBoundsUpper,
                                    tag::env_v1::kRealBoundsHasLower,
                                    tag::env_v1::kRealBoundsHasUpper,
                                    tag::env_v1::kRealBoundsLower,
                                    tag::env_v1::kRealBoundsUpper,
                                    tag::env_v1::kNextIdx,
                                    tag::env_v1::kInvertedBinary,
                                    tag::env_v1::kBinaryIsInverted};
const wire::MessageFields kV0Fields{"SerEnvironment", kV0Names.names};
const wire::MessageFields kV1Fields{"SerEnvironment", kV1Names.names};

// The field goes into the error beside the message name, so callers pass the list that holds the
// offending entry, not the one being compared against it.
[[noreturn]] void malformed(const char* field, std::string description) {
  throw from_decode_error({{"SerEnvironment", field}}, description);
}

// Indices are handed out one by one, so a held index beyond what so few variables could
// have left behind is forged; it is refused because every writer of expressions lists
// coefficients densely up to the largest index, and a tiny message could ask for gigabytes.
constexpr std::uint64_t kMinIndexLimit = std::uint64_t{1} << 24;
// The larger of the two limits counts, so this one takes over above 262144 variables, where 64
// times the count passes 2^24. With 300000 variables, indices must stay below 19200000.
constexpr std::uint64_t kIndicesPerVariable = 64;

// Refuses a repeated name among the variables listed at `order` (their places in the
// message), naming the later of the first pair met in the order of the names' hashes.
// Repeated names by sorted name hashes, comparing the names only where hashes meet: much
// faster than a hash set for big environments.
template <class NameOf>
void check_names_of(const std::vector<std::size_t>& order, const std::vector<const char*>& fields,
                    const NameOf& name_of) {
  // Pairs of name hash and place. Sorting them brings equal hashes together, and within one hash
  // the places ascend.
  std::vector<std::pair<std::size_t, std::size_t>> hashes;
  hashes.reserve(order.size());
  for (std::size_t k : order) hashes.emplace_back(std::hash<std::string>{}(name_of(k)), k);
  JobTick tick;
  checked_stable_sort(hashes, std::less<>(), tick);  // each k once: the order of any sort
  for (std::size_t a = 0; a < hashes.size();) {
    std::size_t b = a + 1;
    while (b < hashes.size() && hashes[b].first == hashes[a].first) ++b;
    // Different names can share a hash, so each pair within the run is compared by its text.
    // Comparing neighbours alone could miss a repeat: with a, b, a under one hash, the two equal
    // names are not adjacent.
    for (std::size_t i = a; i + 1 < b; ++i) {
      for (std::size_t j = i + 1; j < b; ++j) {
        // The places are those in the message, so the larger one is the entry that came second,
        // and its field is the one blamed.
        std::size_t later = std::max(hashes[i].second, hashes[j].second);
        if (name_of(hashes[i].second) == name_of(hashes[j].second)) {
          malformed(fields[later], "repeated variable name " + debug_quote(name_of(later)));
        }
      }
    }
    a = b;
  }
}

// Collects the variables and refuses a repeated index or name, so that registry and name
// index always agree. Duplicates are found by sorting, which is faster than hashing here.
class Builder {
 public:
  // The capacity must cover all later add calls, since add refuses to grow the vector.
  explicit Builder(std::size_t capacity) { vars_.reserve(capacity); }
  void add(EnvVariable v) {
    // The largest 32-bit index is refused because finish computes the next index as the last one
    // plus 1, which would wrap to 0 here.
    if (v.index == std::numeric_limits<std::uint32_t>::max()) {
      malformed(field_, "variable index 4294967295 out of range");
    }
    // Growing would move the entries, leaving the views in names_ and the pointers handed out by
    // by_name dangling. Short names are stored inside the string object itself, so even a move of
    // the entries would break their views.
    if (vars_.size() == vars_.capacity()) fault("environment builder capacity exceeded");
    fields_.push_back(field_);
    vars_.push_back(std::move(v));
  }
  // Applies to the variables added from now on, until the next call. Only the pointer is kept, so
  // the text has to outlive the Builder and an EnvBuild that takes its fields; string literals do.
  void set_field(const char* field) { field_ = field; }
  /// The variable added so far under the name; built once, before any later add. The
  /// reserved capacity keeps names and entries in place.
  EnvVariable* by_name(const std::string& name) {
    // Variables added after the first call are not found. Of several with the same name the first
    // wins, since emplace leaves an existing key alone; the repeat itself is left to the name
    // check.
    if (!names_built_) {
      for (std::size_t k = 0; k < vars_.size(); ++k) names_.emplace(vars_[k].name, k);
      names_built_ = true;
    }
    auto it = names_.find(name);
    return it == names_.end() ? nullptr : &vars_[it->second];
  }
  // `kept`, where given, takes what words a repeated name later, which is then left unchecked.
  EnvContent finish(std::optional<std::uint32_t> next_idx, EnvBuild* kept) {
    const bool check_names = kept == nullptr;
    // dense_order gives either a place for each variable or nothing, so a size that differs means
    // the general sort below is needed. With no variables both sizes are 0 and the sort is
    // skipped.
    std::vector<std::size_t> order = dense_order();
    if (order.size() != vars_.size()) {
      order.resize(vars_.size());
      for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
      auto by_index = [&](std::size_t a, std::size_t b) { return vars_[a].index < vars_[b].index; };
      // Writers list the variables in ascending index order already, mostly.
      if (!std::is_sorted(order.begin(), order.end(), by_index)) {
        JobTick tick;
        checked_stable_sort(order, by_index, tick);
      }
    }
    // Equal indices are neighbours once sorted. The sort is stable, so the second of the two is
    // the one added later, and the error names its field.
    for (std::size_t k = 1; k < order.size(); ++k) {
      if (vars_[order[k]].index == vars_[order[k - 1]].index) {
        malformed(fields_[order[k]],
                  "repeated variable index " + std::to_string(vars_[order[k]].index));
      }
    }
    // With few variables the floor of 2^24 applies, so ten variables may still use indices up to
    // 16777215.
    const std::uint64_t limit =
        std::max(kMinIndexLimit, kIndicesPerVariable * std::uint64_t{vars_.size()});
    const bool index_beyond = !order.empty() && vars_[order.back()].index >= limit;
    // A next index equal to the limit is accepted although a held index of that value is not: the
    // largest index allowed is limit - 1, and the next one after it is the limit.
    const bool next_beyond = next_idx && *next_idx > limit;
    // A caller that finds repeated names itself still has them found here ahead of the faults
    // below, which they precede.
    if (check_names || index_beyond || next_beyond) check_repeated_names(order);
    if (index_beyond) {
      malformed(fields_[order.back()],
                "variable index " + std::to_string(vars_[order.back()].index) + " out of range");
    }
    if (next_beyond) {
      malformed("next_idx", "next index " + std::to_string(*next_idx) + " out of range");
    }
    EnvContent out;
    out.variables.reserve(vars_.size());
    // Moves the names out of vars_, so the checks that read names or indices from there have to
    // come before this.
    for (std::size_t k : order) out.variables.push_back(std::move(vars_[k]));
    // Cannot wrap, as add refused the largest 32-bit value. Held indices 0 and 4 give 5; a stated
    // next index of 3 is then raised to 5, while a stated 9 stays 9.
    std::uint32_t next = out.variables.empty() ? 0 : out.variables.back().index + 1;
    // A stated next index below a held one would hand that index out twice.
    out.next_idx = std::max(next, next_idx.value_or(0));
    // Handed over only now, because the errors above still read both. The caller can use them to
    // word a repeated name after the names have moved on.
    if (kept != nullptr) {
      kept->listed_at = std::move(order);
      kept->fields = std::move(fields_);
    }
    return out;
  }

  // The variables in ascending index order by placing each at its index, when the indices
  // are dense enough for a table; empty when they are not, or when one repeats (the general
  // sort then finds and words it).
  std::vector<std::size_t> dense_order() const {
    // Stays empty until the table is complete, so that both early returns below give the empty
    // answer finish looks for.
    std::vector<std::size_t> order;
    std::uint32_t largest = 0;
    for (const auto& v : vars_) largest = std::max(largest, v.index);
    // Keeps the table in proportion to the input. Ten variables allow indices up to 1063, because
    // 4 * 10 + 1024 is 1064; from there on the sort takes over.
    if (vars_.empty() || std::size_t{largest} >= 4 * vars_.size() + 1024) return order;
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> at(std::size_t{largest} + 1, kNone);
    for (std::size_t k = 0; k < vars_.size(); ++k) {
      std::uint32_t& slot = at[vars_[k].index];
      if (slot != kNone) return order;
      slot = static_cast<std::uint32_t>(k);
    }
    order.reserve(vars_.size());
    // Slots are visited in index order and each holds a place, so indices 5, 2, 3 listed in that
    // order give the places 1, 2, 0.
    for (std::uint32_t k : at) {
      if (k != kNone) order.push_back(k);
    }
    return order;
  }

  void check_repeated_names(const std::vector<std::size_t>& order) const {
    check_names_of(order, fields_,
                   [this](std::size_t k) -> const std::string& { return vars_[k].name; });
  }

 private:
  std::vector<EnvVariable> vars_;
  // Parallel to vars_: entry k is the message list that vars_[k] came from, used to word errors
  // about it.
  std::vector<const char*> fields_;
  // The keys are views into the names held by vars_, so no entry may be moved or renamed while
  // lookups still follow.
  std::unordered_map<std::string_view, std::size_t> names_;
  bool names_built_ = false;
  const char* field_ = "";
};

// The name of the k-th variable of a type, read in turn.
std::string_view name_at(wire::StringCursor& names, const wire::StringRuns& all, std::size_t k,
                         const char* field, const char* of) {
  // The cursor only moves forward, so k has to be the number of names already taken from it. Names
  // left over past the last index are not complained about.
  if (k >= all.count()) malformed(field, std::string("fewer entries than ") + of);
  return names.next();
}

// The integer or real bounds: a flag per variable, a value per true flag, read in turn.
struct BoundLists {
  // Held by reference, so the view must outlive this. It and t are declared first because the
  // cursors below are initialised from them, and members are initialised in the order of
  // declaration.
  const EnvView& m;
  int t;  // 0 Integer, 1 Real
  // The names of the lower and upper flag lists, then those of the lower and upper value lists;
  // hence the 2 + upper_side for a missing value.
  const char* names[4];
  wire::RunCursor flags[2]{wire::RunCursor(m.has_lower[t]), wire::RunCursor(m.has_upper[t])};
  wire::DoubleCursor values[2]{wire::DoubleCursor(m.lower[t]), wire::DoubleCursor(m.upper[t])};
  // Values taken so far for each side. This lags behind the variable's position by the number of
  // unset flags.
  std::size_t next[2] = {0, 0};

  // Must be called once per side for each k in ascending order, since the cursors cannot go back.
  // Flags 1, 0, 1 with the values 7 and 9 give bounds of 7, none and 9 for the variables 0, 1 and
  // 2.
  Bound side(std::size_t k, int upper_side, const char* of) {
    const wire::Runs& flag_list = upper_side != 0 ? m.has_upper[t] : m.has_lower[t];
    const wire::Runs& value_list = upper_side != 0 ? m.upper[t] : m.lower[t];
    if (k >= flag_list.count()) {
      malformed(names[upper_side], std::string("fewer entries than ") + of);
    }
    if (flags[upper_side].next() == 0) return Bound::unbounded();
    if (next[upper_side] >= value_list.count()) {
      malformed(names[2 + upper_side], "fewer values than set flags");
    }
    ++next[upper_side];
    return Bound::of(values[upper_side].next());
  }
};

// Infinity equals its own truncation and so is not fractional. NaN is unequal to itself and so
// counts as fractional.
bool fractional(const Bound& s) { return !s.is_unbounded() && std::trunc(s.value) != s.value; }

Bounds read_bounds(BoundLists& lists, std::size_t k, const char* of, bool integer) {
  Bounds b{lists.side(k, 0, of), lists.side(k, 1, of)};
  if (integer) {
    // Both sides are tested before throwing, so that the error can say whether the lower bound,
    // the upper one or both are at fault.
    bool lo = fractional(b.lower), up = fractional(b.upper);
    if (lo || up) throw non_integral_bounds(lo, up);
  }
  return b;
}

}  // namespace

Bounds default_bounds(Vtype vtype) noexcept {
  switch (vtype) {
    case Vtype::Binary:
    case Vtype::InvertedBinary:
      return {Bound::of(0.0), Bound::of(1.0)};
    case Vtype::Spin:
      return {Bound::of(-1.0), Bound::of(1.0)};
    case Vtype::Integer:
    case Vtype::Real:
      break;
  }
  return {Bound::of(0.0), Bound::unbounded()};
}

std::string SerEnvironment::encode() const { return wire::encode_message(*this); }

// Checks only what the wire format requires. Lists of unequal length, repeated names and indices
// out of range pass here and are judged by build_content or read_registry.
EnvView EnvView::read(std::string_view bytes, int version) {
  EnvView m;
  m.version = version;
  using namespace tag::env;
  // The lists of the four types are laid out in type order, so that a tag picks its list.
  static_assert(kSpin == kBinary + 1 && kInteger == kBinary + 2 && kReal == kBinary + 3);
  static_assert(kSpinNames == kBinaryNames + 1 && kIntegerNames == kBinaryNames + 2 &&
                kRealNames == kBinaryNames + 3);
  const wire::TextField texts[] = {{&m.names[0], "binary_names"},
                                   {&m.names[1], "spin_names"},
                                   {&m.names[2], "integer_names"},
                                   {&m.names[3], "real_names"},
                                   {&m.inverted_binary_names, "inverted_binary_names"}};
  try {
    wire::read_message_texts(
        bytes, version == 1 ? kV1Fields : kV0Fields, texts,
        [&](std::uint32_t tag, wire::WireType t, wire::Reader& r, const char* key_at) {
          switch (tag) {
            case kVarcount:
              m.varcount = r.read_uint32(t);
              break;
            case kBinary:
            case kSpin:
            case kInteger:
            case kReal:
              // The difference of the tags is the type's slot in the order Binary, Spin, Integer,
              // Real, so kInteger fills indices[2]. The assertions above keep this arithmetic
              // valid.
              r.take_varints(t, m.indices[tag - kBinary]);
              break;
            case kBinaryNames:
            case kSpinNames:
            case kIntegerNames:
            case kRealNames:
              r.take_string(t, key_at, m.names[tag - kBinaryNames]);
              break;
            case kIntegerBoundsHasLower:
            case kRealBoundsHasLower:
              // Slot 0 holds the Integer bounds and slot 1 the Real ones, here and in the three
              // cases below; BoundLists relies on the same numbering.
              r.take_varints(t, m.has_lower[tag == kIntegerBoundsHasLower ? 0 : 1]);
              break;
            case kIntegerBoundsHasUpper:
            case kRealBoundsHasUpper:
              r.take_varints(t, m.has_upper[tag == kIntegerBoundsHasUpper ? 0 : 1]);
              break;
            case kIntegerBoundsLower:
            case kRealBoundsLower:
              r.take_doubles(t, m.lower[tag == kIntegerBoundsLower ? 0 : 1]);
              break;
            case kIntegerBoundsUpper:
            case kRealBoundsUpper:
              r.take_doubles(t, m.upper[tag == kIntegerBoundsUpper ? 0 : 1]);
              break;
            case kVariablesLen:
              m.variables_len = r.read_uint64(t);
              break;
            case kGhosts:  // tag::env_v1::kNextIdx
              // The two layouts share this tag, with a single number in version 1 and a list in
              // version 0, so the version has to decide how it is read.
              if (version == 1) {
                m.next_idx = r.read_uint32(t);
              } else {
                r.take_varints(t, m.ghosts);
              }
              break;
            case kInvertedBinary:
              r.take_varints(t, m.inverted_binary);
              break;
            case kInvertedBinaryNames:
              r.take_string(t, key_at, m.inverted_binary_names);
              break;
            case tag::env_v1::kBinaryIsInverted:
              r.take_varints(t, m.binary_is_inverted);
              break;
          }
        });
  } catch (const wire::DecodeFailure& failure) {
    throw wire::to_error(failure);
  }
  return m;
}

// Copies the lists over as they stand, without the checks of build_content, so the result can hold
// lists that do not match in length.
SerEnvironment SerEnvironment::parse(std::string_view bytes, int version) {
  const EnvView v = EnvView::read(bytes, version);
  SerEnvironment m;
  std::vector<std::uint32_t>* indices[4] = {&m.binary, &m.spin, &m.integer, &m.real};
  std::vector<std::string>* names[4] = {&m.binary_names, &m.spin_names, &m.integer_names,
                                        &m.real_names};
  for (int s = 0; s < 4; ++s) {
    wire::append(v.indices[s], *indices[s]);
    wire::append(v.names[s], *names[s]);
  }
  wire::append(v.has_lower[0], m.integer_bounds_has_lower);
  wire::append(v.has_upper[0], m.integer_bounds_has_upper);
  wire::append(v.lower[0], m.integer_bounds_lower);
  wire::append(v.upper[0], m.integer_bounds_upper);
  wire::append(v.has_lower[1], m.real_bounds_has_lower);
  wire::append(v.has_upper[1], m.real_bounds_has_upper);
  wire::append(v.lower[1], m.real_bounds_lower);
  wire::append(v.upper[1], m.real_bounds_upper);
  m.varcount = v.varcount;
  m.variables_len = v.variables_len;
  wire::append(v.ghosts, m.ghosts);
  m.next_idx = v.next_idx;
  wire::append(v.inverted_binary, m.inverted_binary);
  wire::append(v.inverted_binary_names, m.inverted_binary_names);
  wire::append(v.binary_is_inverted, m.binary_is_inverted);
  return m;
}

// Fills the version 0 fields only: next_idx and binary_is_inverted stay unset. Links between a
// variable and its inverse are not written either; build_content finds them again from the names
// that start with "~".
SerEnvironment environment_message(const EnvContent& content) {
  SerEnvironment m;
  auto push_bounds = [](const Bounds& b, std::vector<std::uint8_t>& has_lower,
                        std::vector<std::uint8_t>& has_upper, std::vector<double>& lower,
                        std::vector<double>& upper) {
    // One flag for each variable, but a value only for a bound that exists. A range from 0 without
    // an upper bound adds the flags 1 and 0 and the single value 0 to the lower list.
    has_lower.push_back(b.lower.is_unbounded() ? 0 : 1);
    if (!b.lower.is_unbounded()) lower.push_back(b.lower.value);
    has_upper.push_back(b.upper.is_unbounded() ? 0 : 1);
    if (!b.upper.is_unbounded()) upper.push_back(b.upper.value);
  };
  std::uint32_t largest = 0;
  for (const auto& v : content.variables) {
    largest = std::max(largest, v.index);
    switch (v.vtype) {
      case Vtype::Binary:
        m.binary.push_back(v.index);
        m.binary_names.push_back(v.name);
        break;
      case Vtype::InvertedBinary:
        m.inverted_binary.push_back(v.index);
        m.inverted_binary_names.push_back(v.name);
        break;
      case Vtype::Spin:
        m.spin.push_back(v.index);
        m.spin_names.push_back(v.name);
        break;
      case Vtype::Integer:
        m.integer.push_back(v.index);
        m.integer_names.push_back(v.name);
        push_bounds(v.bounds, m.integer_bounds_has_lower, m.integer_bounds_has_upper,
                    m.integer_bounds_lower, m.integer_bounds_upper);
        break;
      case Vtype::Real:
        m.real.push_back(v.index);
        m.real_names.push_back(v.name);
        push_bounds(v.bounds, m.real_bounds_has_lower, m.real_bounds_has_upper, m.real_bounds_lower,
                    m.real_bounds_upper);
        break;
    }
  }
  m.varcount = static_cast<std::uint32_t>(content.variables.size());
  // Widened to 64 bits before the addition, so the largest 32-bit index does not wrap to 0. An
  // empty set is written as 1, not 0.
  m.variables_len = content.variables.empty() ? 1 : std::uint64_t{largest} + 1;
  if (!content.variables.empty()) {
    std::vector<std::uint32_t> held;
    held.reserve(content.variables.size());
    for (const auto& v : content.variables) held.push_back(v.index);
    JobTick tick;
    checked_stable_sort(held, std::less<>(), tick);
    std::size_t k = 0;
    // Lists the unused indices strictly between 0 and the largest. Held indices 0, 2 and 5 give
    // the ghosts 1, 3 and 4; index 0 is not listed even when no variable holds it. Both i and held
    // ascend, so one pass is enough.
    for (std::uint32_t i = 1; i < largest; ++i) {
      while (k < held.size() && held[k] < i) ++k;
      if (k == held.size() || held[k] != i) m.ghosts.push_back(i);
    }
  }
  return m;
}

// The plan is made first, and the writer then follows that same plan over the same variables, with
// no SerEnvironment built in between.
std::string encode_environment(const EnvContent& content) {
  const direct::ContentVariables source{content.variables};
  const direct::EnvPlan plan = direct::plan_environment<direct::Target::Message>(source);
  return direct::written(plan, [&](char*& out) {
    direct::write_environment<direct::Target::Message>(out, source, plan);
  });
}

namespace {

EnvContent build_content(const EnvView& m, EnvBuild* kept) {
  // In version 1 a Binary entry can yield two variables, itself and its inverted partner, so the
  // capacity counts these entries twice there.
  const std::size_t binaries = m.indices[0].count();
  // Every variable comes from one list entry, so this bounds the count by the input.
  Builder b(binaries + m.indices[1].count() + m.indices[2].count() + m.indices[3].count() +
            (m.version == 1 ? binaries : m.inverted_binary.count()));
  // For the types whose bounds are not in the message: they take the default bounds of the type,
  // and names are matched to indices by place.
  auto plain = [&](int s, const char* index_field, const char* name_field, Vtype vtype) {
    b.set_field(index_field);
    wire::RunCursor indices(m.indices[s]);
    wire::StringCursor names(m.names[s]);
    for (std::size_t k = 0; k < m.indices[s].count(); ++k) {
      const std::string_view name = name_at(names, m.names[s], k, name_field, index_field);
      b.add({static_cast<std::uint32_t>(indices.next()), std::string(name), vtype,
             default_bounds(vtype), std::nullopt});
    }
  };

  if (m.version == 1) {
    b.set_field("binary");
    const wire::Runs& flags = m.binary_is_inverted;
    // No flags at all is accepted and means that nothing is inverted. A list that is present but
    // shorter than the Binary variables is refused, as it leaves some of them undecided.
    if (flags.count() != 0 && flags.count() < binaries) {
      malformed("binary_is_inverted", "fewer entries than binary");
    }
    wire::RunCursor indices(m.indices[0]), inverted(flags), partners(m.inverted_binary);
    wire::StringCursor names(m.names[0]);
    std::size_t next_partner = 0;
    for (std::size_t k = 0; k < binaries; ++k) {
      const std::string_view name = name_at(names, m.names[0], k, "binary_names", "binary");
      EnvVariable x{static_cast<std::uint32_t>(indices.next()), std::string(name), Vtype::Binary,
                    default_bounds(Vtype::Binary), std::nullopt};
      if (flags.count() != 0 && inverted.next() != 0) {
        // Partners are listed only for set flags, so they are counted apart from k. Binary indices
        // 4, 6, 8 with flags 0, 1, 1 and partners 7, 9 pair 6 with 7 and 8 with 9.
        if (next_partner++ >= m.inverted_binary.count()) {
          malformed("inverted_binary", "fewer entries than set binary_is_inverted flags");
        }
        const auto partner = static_cast<std::uint32_t>(partners.next());
        x.inverse = partner;
        b.set_field("inverted_binary");
        // Version 1 carries no names for the partners, so the name is made from the Binary one.
        // The field is switched around this call so that an error about the partner points to
        // inverted_binary.
        b.add({partner, "~" + x.name, Vtype::InvertedBinary, default_bounds(Vtype::InvertedBinary),
               x.index});
        b.set_field("binary");
      }
      b.add(std::move(x));
    }
  } else {
    // The Binary variables must go in before the inverted ones, because by_name indexes what is
    // there at its first call and would not see Binary variables added later.
    plain(0, "binary", "binary_names", Vtype::Binary);
    b.set_field("inverted_binary");
    wire::RunCursor indices(m.inverted_binary);
    wire::StringCursor names(m.inverted_binary_names);
    for (std::size_t k = 0; k < m.inverted_binary.count(); ++k) {
      const std::string name(
          name_at(names, m.inverted_binary_names, k, "inverted_binary_names", "inverted_binary"));
      EnvVariable nx{static_cast<std::uint32_t>(indices.next()), name, Vtype::InvertedBinary,
                     default_bounds(Vtype::InvertedBinary), std::nullopt};
      // The partner is the Binary variable whose inverted name this is; only an unlinked
      // Binary variable can take it, so links always pair one Binary with one partner.
      if (name.size() > 1 && name[0] == '~') {
        EnvVariable* x = b.by_name(name.substr(1));
        // The index of names can also contain inverted variables added before the first lookup, so
        // the type is tested too. A second "~a" finds "a" already linked and stays unlinked; the
        // check for repeated names deals with it.
        if (x != nullptr && x->vtype == Vtype::Binary && !x->inverse) {
          // Changes the entry already held by the Builder, so the link is set on both sides: "~a"
          // at index 5 and "a" at index 2 then point to each other.
          x->inverse = nx.index;
          nx.inverse = x->index;
        }
      }
      b.add(std::move(nx));
    }
  }
  plain(1, "spin", "spin_names", Vtype::Spin);

  const char* const of[2] = {"integer", "real"};
  const char* const name_fields[2] = {"integer_names", "real_names"};
  BoundLists bounds[2] = {{m,
                           0,
                           {"integer_bounds_has_lower", "integer_bounds_has_upper",
                            "integer_bounds_lower", "integer_bounds_upper"}},
                          {m,
                           1,
                           {"real_bounds_has_lower", "real_bounds_has_upper", "real_bounds_lower",
                            "real_bounds_upper"}}};
  for (int t = 0; t < 2; ++t) {
    const int s = 2 + t;
    const Vtype vtype = t == 0 ? Vtype::Integer : Vtype::Real;
    b.set_field(of[t]);
    wire::RunCursor indices(m.indices[s]);
    wire::StringCursor names(m.names[s]);
    for (std::size_t k = 0; k < m.indices[s].count(); ++k) {
      const std::string_view name = name_at(names, m.names[s], k, name_fields[t], of[t]);
      // Read exactly once per variable, also when both sides turn out unbounded, to keep the flag
      // cursors in step with the indices.
      const Bounds side = read_bounds(bounds[t], k, of[t], t == 0);
      b.add({static_cast<std::uint32_t>(indices.next()), std::string(name), vtype, side,
             std::nullopt});
    }
  }
  // Version 0 states no next index, so finish derives it from the largest index held. The ghosts,
  // varcount and variables_len of the message are not consulted.
  return b.finish(m.version == 1 ? m.next_idx : std::nullopt, kept);
}

}  // namespace

EnvContent environment_content(const EnvView& m) { return build_content(m, nullptr); }

// Leaves repeated names unchecked, except ahead of an index out of range. A caller that meets one
// while building its registry calls fail_repeated_name to have it worded.
EnvBuild environment_build(const EnvView& m) {
  EnvBuild out;
  out.content = build_content(m, &out);
  return out;
}

void EnvBuild::fail_repeated_name(const Environment& registry) const {
  // The names by place in the message, from the registry the content's names moved into.
  std::vector<std::size_t> at(listed_at.size());
  // Inverts listed_at, which maps index order to place in the message. The places 2, 0, 1 become
  // the positions 1, 2, 0, so a place leads to its entry in content.variables, whose index still
  // finds the name in the registry.
  for (std::size_t p = 0; p < listed_at.size(); ++p) at[listed_at[p]] = p;
  check_names_of(listed_at, fields, [&](std::size_t k) -> const std::string& {
    return registry.find(content.variables[at[k]].index)->name;
  });
  // Reached only when no two names are equal, so this must be called only after a repeat was
  // found.
  fault("repeated variable name left unreported");
}

EnvContent decode_environment(std::string_view bytes, int version) {
  return environment_content(EnvView::read(bytes, version));
}

// List lengths are tested once up front, so the merge can take names and flags without a check per
// entry. Bound values depend on how many flags are set and are counted as they are read.
std::optional<Environment> read_registry(const EnvView& m) {
  constexpr Vtype kTypes[4] = {Vtype::Binary, Vtype::Spin, Vtype::Integer, Vtype::Real};
  std::size_t n = 0;
  // The lists of the variables are long enough for them: names, and flags of bounds.
  bool ok = m.version == 0 && m.inverted_binary.count() == 0;
  for (int s = 0; s < 4; ++s) {
    n += m.indices[s].count();
    ok = ok && m.names[s].count() >= m.indices[s].count();
  }
  for (int t = 0; t < 2; ++t) {
    const std::size_t count = m.indices[2 + t].count();
    ok = ok && m.has_lower[t].count() >= count && m.has_upper[t].count() >= count;
  }
  // Empty environments take the general road.
  if (!ok || n == 0) return std::nullopt;

  // The four ascending index lists merge into registry order, each entry built in place from
  // its name's bytes. An index out of order or repeated, a set flag without its value or a
  // fractional integer bound leave the message to environment_content.
  util::SharedVector<std::uint32_t> order;
  util::SharedVector<VariableEntry> entries;
  util::SharedVector<std::uint32_t> hashes;
  order.reserve(n);
  entries.reserve(n);
  hashes.reserve(n);
  // One above the largest 32-bit index, so an exhausted list loses against one that still has
  // entries. When even the smallest head is kEnd, all four lists are used up.
  constexpr std::uint64_t kEnd = std::uint64_t{1} << 32;
  wire::RunCursor index_lists[4] = {wire::RunCursor(m.indices[0]), wire::RunCursor(m.indices[1]),
                                    wire::RunCursor(m.indices[2]), wire::RunCursor(m.indices[3])};
  wire::StringCursor name_lists[4] = {
      wire::StringCursor(m.names[0]), wire::StringCursor(m.names[1]),
      wire::StringCursor(m.names[2]), wire::StringCursor(m.names[3])};
  std::uint64_t head[4];
  std::size_t left[4];
  auto advance = [&](int s) {
    if (left[s] == 0) {
      head[s] = kEnd;
      return;
    }
    --left[s];
    head[s] = index_lists[s].next() & 0xffffffffu;
  };
  for (int s = 0; s < 4; ++s) {
    left[s] = m.indices[s].count();
    advance(s);
  }
  // Follows the same flag and value rule as BoundLists::side, but reports a missing value through
  // fits instead of throwing, so the general road can word the error.
  struct Sides {
    wire::RunCursor flags;
    wire::DoubleCursor values;
    std::size_t left;
    Bound next(bool& fits) {
      if (flags.next() == 0) return Bound::unbounded();
      fits = fits && left != 0;
      if (left == 0) return Bound::unbounded();
      --left;
      return Bound::of(values.next());
    }
  };
  Sides lower[2] = {
      {wire::RunCursor(m.has_lower[0]), wire::DoubleCursor(m.lower[0]), m.lower[0].count()},
      {wire::RunCursor(m.has_lower[1]), wire::DoubleCursor(m.lower[1]), m.lower[1].count()}};
  Sides upper[2] = {
      {wire::RunCursor(m.has_upper[0]), wire::DoubleCursor(m.upper[0]), m.upper[0].count()},
      {wire::RunCursor(m.has_upper[1]), wire::DoubleCursor(m.upper[1]), m.upper[1].count()}};
  const Bounds defaults[2] = {default_bounds(kTypes[0]), default_bounds(kTypes[1])};
  std::uint64_t previous = kEnd;
  JobTick work;
  for (;;) {
    work.tick(1);
    int s = 0;
    // Picks the smallest head. Binary indices 0, 3 and an Integer index 1 come out as 0, 1, 3. On
    // a tie the earlier type goes first, and the other then fails the ascending test in the next
    // round.
    for (int t = 1; t < 4; ++t) {
      if (head[t] < head[s]) s = t;
    }
    const std::uint64_t index = head[s];
    if (index == kEnd) break;
    // Assigning instead of combining loses nothing, since a false value has already returned at
    // the end of the previous round. kEnd in previous marks the first entry, which has nothing
    // before it.
    ok = previous == kEnd || index > previous;
    previous = index;
    advance(s);
    const std::string_view name = name_lists[s].next();
    // Filled in place: a built entry moved in would cost a second write of each.
    VariableEntry& e = entries.emplace_back();
    e.vtype = kTypes[s];
    e.name.assign(name.data(), name.size());
    if (s < 2) {
      e.bounds = defaults[s];
    } else {
      e.bounds.lower = lower[s - 2].next(ok);
      e.bounds.upper = upper[s - 2].next(ok);
      // Slot 2 is Integer; Real variables in slot 3 may have fractional bounds.
      ok = ok && !(s == 2 && (fractional(e.bounds.lower) || fractional(e.bounds.upper)));
    }
    if (!ok) return std::nullopt;
    order.push_back(static_cast<std::uint32_t>(index));
    hashes.push_back(Environment::name_hash(name));
  }
  // The indices were just proved ascending, so the last is the largest; n is not 0, so there is
  // one.
  const std::uint64_t largest = order.back();
  const std::uint64_t limit = std::max(kMinIndexLimit, kIndicesPerVariable * std::uint64_t{n});
  // The first two tests match what Builder would refuse. The last is the density rule of
  // dense_order: ten variables with an index of 1064 or more are valid but take the general road.
  if (largest == std::numeric_limits<std::uint32_t>::max() || largest >= limit ||
      largest >= 4 * std::uint64_t{n} + 1024) {
    return std::nullopt;
  }
  // The four plain types only: an InvertedBinary variable takes the general road.
  return Environment::from_sorted(std::move(order), std::move(entries), hashes, 0);
}

}  // namespace vk::codec
