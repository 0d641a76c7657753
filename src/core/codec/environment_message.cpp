#include "codec/environment_message.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "codec/direct/content.h"
#include "codec/direct/environment.h"
#include "codec/wire.h"
#include "error/error.h"
#include "error/fault.h"
#include "model/environment.h"
#include "util/unicode.h"

namespace vk::codec {

namespace {

const char* const kV0Names[] = {nullptr,
                                nullptr,
                                "varcount",
                                "binary",
                                "spin",
                                "integer",
                                "real",
                                "binary_names",
                                "spin_names",
                                "integer_names",
                                "real_names",
                                "integer_bounds_has_lower",
                                "integer_bounds_has_upper",
                                "integer_bounds_lower",
                                "integer_bounds_upper",
                                "real_bounds_has_lower",
                                "real_bounds_has_upper",
                                "real_bounds_lower",
                                "real_bounds_upper",
                                "variables_len",
                                "ghosts",
                                "inverted_binary",
                                "inverted_binary_names"};
const char* const kV1Names[] = {nullptr,
                                nullptr,
                                "varcount",
                                "binary",
                                "spin",
                                "integer",
                                "real",
                                "binary_names",
                                "spin_names",
                                "integer_names",
                                "real_names",
                                "integer_bounds_has_lower",
                                "integer_bounds_has_upper",
                                "integer_bounds_lower",
                                "integer_bounds_upper",
                                "real_bounds_has_lower",
                                "real_bounds_has_upper",
                                "real_bounds_lower",
                                "real_bounds_upper",
                                nullptr,
                                "next_idx",
                                "inverted_binary",
                                nullptr,
                                "binary_is_inverted"};
const wire::MessageFields kV0Fields{"SerEnvironment", kV0Names};
const wire::MessageFields kV1Fields{"SerEnvironment", kV1Names};

[[noreturn]] void malformed(const char* field, std::string description) {
  throw from_decode_error({{"SerEnvironment", field}}, description);
}

// Indices are handed out one by one, so a held index beyond what so few variables could
// have left behind is forged; it is refused because every writer of expressions lists
// coefficients densely up to the largest index, and a tiny message could ask for gigabytes.
constexpr std::uint64_t kMinIndexLimit = std::uint64_t{1} << 24;
constexpr std::uint64_t kIndicesPerVariable = 64;

// Collects the variables and refuses a repeated index or name, so that registry and name
// index always agree. Duplicates are found by sorting, which is faster than hashing here.
class Builder {
 public:
  explicit Builder(std::size_t capacity) { vars_.reserve(capacity); }
  void add(EnvVariable v) {
    if (v.index == std::numeric_limits<std::uint32_t>::max()) {
      malformed(field_, "variable index 4294967295 out of range");
    }
    if (vars_.size() == vars_.capacity()) fault("environment builder capacity exceeded");
    fields_.push_back(field_);
    vars_.push_back(std::move(v));
  }
  void set_field(const char* field) { field_ = field; }
  /// The variable added so far under the name; built once, before any later add. The
  /// reserved capacity keeps names and entries in place.
  EnvVariable* by_name(const std::string& name) {
    if (!names_built_) {
      for (std::size_t k = 0; k < vars_.size(); ++k) names_.emplace(vars_[k].name, k);
      names_built_ = true;
    }
    auto it = names_.find(name);
    return it == names_.end() ? nullptr : &vars_[it->second];
  }
  EnvContent finish(std::optional<std::uint32_t> next_idx, bool check_names) {
    std::vector<std::size_t> order = dense_order();
    if (order.size() != vars_.size()) {
      order.resize(vars_.size());
      for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
      auto by_index = [&](std::size_t a, std::size_t b) { return vars_[a].index < vars_[b].index; };
      // Writers list the variables in ascending index order already, mostly.
      if (!std::is_sorted(order.begin(), order.end(), by_index)) {
        std::stable_sort(order.begin(), order.end(), by_index);
      }
    }
    for (std::size_t k = 1; k < order.size(); ++k) {
      if (vars_[order[k]].index == vars_[order[k - 1]].index) {
        malformed(fields_[order[k]],
                  "repeated variable index " + std::to_string(vars_[order[k]].index));
      }
    }
    // Repeated names by sorted name hashes, comparing the names only where hashes meet:
    // much faster than a hash set for big environments.
    if (check_names) check_repeated_names(order);
    EnvContent out;
    out.variables.reserve(vars_.size());
    for (std::size_t k : order) out.variables.push_back(std::move(vars_[k]));
    const std::uint64_t limit =
        std::max(kMinIndexLimit, kIndicesPerVariable * std::uint64_t{out.variables.size()});
    if (!out.variables.empty() && out.variables.back().index >= limit) {
      malformed(fields_[order.back()],
                "variable index " + std::to_string(out.variables.back().index) + " out of range");
    }
    if (next_idx && *next_idx > limit) {
      malformed("next_idx", "next index " + std::to_string(*next_idx) + " out of range");
    }
    std::uint32_t next = out.variables.empty() ? 0 : out.variables.back().index + 1;
    // A stated next index below a held one would hand that index out twice.
    out.next_idx = std::max(next, next_idx.value_or(0));
    return out;
  }

  // The variables in ascending index order by placing each at its index, when the indices
  // are dense enough for a table; empty when they are not, or when one repeats (the general
  // sort then finds and words it).
  std::vector<std::size_t> dense_order() const {
    std::vector<std::size_t> order;
    std::uint32_t largest = 0;
    for (const auto& v : vars_) largest = std::max(largest, v.index);
    if (vars_.empty() || std::size_t{largest} >= 4 * vars_.size() + 1024) return order;
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> at(std::size_t{largest} + 1, kNone);
    for (std::size_t k = 0; k < vars_.size(); ++k) {
      std::uint32_t& slot = at[vars_[k].index];
      if (slot != kNone) return order;
      slot = static_cast<std::uint32_t>(k);
    }
    order.reserve(vars_.size());
    for (std::uint32_t k : at) {
      if (k != kNone) order.push_back(k);
    }
    return order;
  }

  void check_repeated_names(const std::vector<std::size_t>& order) const {
    std::vector<std::pair<std::size_t, std::size_t>> hashes;
    hashes.reserve(vars_.size());
    for (std::size_t k : order) hashes.emplace_back(std::hash<std::string>{}(vars_[k].name), k);
    std::sort(hashes.begin(), hashes.end());
    for (std::size_t a = 0; a < hashes.size();) {
      std::size_t b = a + 1;
      while (b < hashes.size() && hashes[b].first == hashes[a].first) ++b;
      for (std::size_t i = a; i + 1 < b; ++i) {
        for (std::size_t j = i + 1; j < b; ++j) {
          std::size_t later = std::max(hashes[i].second, hashes[j].second);
          if (vars_[hashes[i].second].name == vars_[hashes[j].second].name) {
            malformed(fields_[later], "repeated variable name " + debug_quote(vars_[later].name));
          }
        }
      }
      a = b;
    }
  }

 private:
  std::vector<EnvVariable> vars_;
  std::vector<const char*> fields_;
  std::unordered_map<std::string_view, std::size_t> names_;
  bool names_built_ = false;
  const char* field_ = "";
};

const std::string& name_at(const std::vector<std::string>& names, std::size_t k, const char* field,
                           const char* of) {
  if (k >= names.size()) malformed(field, std::string("fewer entries than ") + of);
  return names[k];
}

// The integer and real bounds: a flag per variable, a value per true flag.
struct BoundLists {
  const std::vector<std::uint8_t>& has_lower;
  const std::vector<std::uint8_t>& has_upper;
  const std::vector<double>& lower;
  const std::vector<double>& upper;
  const char* names[4];
  std::size_t next_lower = 0;
  std::size_t next_upper = 0;

  Bound side(std::size_t k, bool upper_side, const char* of) {
    const auto& flags = upper_side ? has_upper : has_lower;
    const auto& values = upper_side ? upper : lower;
    std::size_t& next = upper_side ? next_upper : next_lower;
    const char* flag_field = names[upper_side ? 1 : 0];
    const char* value_field = names[upper_side ? 3 : 2];
    if (k >= flags.size()) malformed(flag_field, std::string("fewer entries than ") + of);
    if (flags[k] == 0) return Bound::unbounded();
    if (next >= values.size()) malformed(value_field, "fewer values than set flags");
    return Bound::of(values[next++]);
  }
};

Bounds read_bounds(BoundLists& lists, std::size_t k, const char* of, bool integer) {
  Bounds b{lists.side(k, false, of), lists.side(k, true, of)};
  if (integer) {
    auto fractional = [](const Bound& s) {
      return !s.is_unbounded() && std::trunc(s.value) != s.value;
    };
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

SerEnvironment SerEnvironment::parse(std::string_view bytes, int version) {
  SerEnvironment m;
  const auto& fields = version == 1 ? kV1Fields : kV0Fields;
  try {
    wire::read_message(bytes, fields, [&](std::uint32_t tag, wire::WireType t, wire::Reader& r) {
      switch (tag) {
        case 2:
          m.varcount = r.read_uint32(t);
          break;
        case 3:
          r.read_repeated_uint32(t, m.binary);
          break;
        case 4:
          r.read_repeated_uint32(t, m.spin);
          break;
        case 5:
          r.read_repeated_uint32(t, m.integer);
          break;
        case 6:
          r.read_repeated_uint32(t, m.real);
          break;
        case 7:
          m.binary_names.emplace_back(r.read_string(t));
          break;
        case 8:
          m.spin_names.emplace_back(r.read_string(t));
          break;
        case 9:
          m.integer_names.emplace_back(r.read_string(t));
          break;
        case 10:
          m.real_names.emplace_back(r.read_string(t));
          break;
        case 11:
          r.read_repeated_bool(t, m.integer_bounds_has_lower);
          break;
        case 12:
          r.read_repeated_bool(t, m.integer_bounds_has_upper);
          break;
        case 13:
          r.read_repeated_double(t, m.integer_bounds_lower);
          break;
        case 14:
          r.read_repeated_double(t, m.integer_bounds_upper);
          break;
        case 15:
          r.read_repeated_bool(t, m.real_bounds_has_lower);
          break;
        case 16:
          r.read_repeated_bool(t, m.real_bounds_has_upper);
          break;
        case 17:
          r.read_repeated_double(t, m.real_bounds_lower);
          break;
        case 18:
          r.read_repeated_double(t, m.real_bounds_upper);
          break;
        case 19:
          m.variables_len = r.read_uint64(t);
          break;
        case 20:
          if (version == 1) {
            m.next_idx = r.read_uint32(t);
          } else {
            r.read_repeated_uint32(t, m.ghosts);
          }
          break;
        case 21:
          r.read_repeated_uint32(t, m.inverted_binary);
          break;
        case 22:
          m.inverted_binary_names.emplace_back(r.read_string(t));
          break;
        case 23:
          r.read_repeated_bool(t, m.binary_is_inverted);
          break;
      }
    });
  } catch (const wire::DecodeFailure& failure) {
    throw wire::to_error(failure);
  }
  return m;
}

SerEnvironment environment_message(const EnvContent& content) {
  SerEnvironment m;
  auto push_bounds = [](const Bounds& b, std::vector<std::uint8_t>& has_lower,
                        std::vector<std::uint8_t>& has_upper, std::vector<double>& lower,
                        std::vector<double>& upper) {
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
  m.variables_len = content.variables.empty() ? 1 : std::uint64_t{largest} + 1;
  if (!content.variables.empty()) {
    std::vector<std::uint32_t> held;
    held.reserve(content.variables.size());
    for (const auto& v : content.variables) held.push_back(v.index);
    std::sort(held.begin(), held.end());
    std::size_t k = 0;
    for (std::uint32_t i = 1; i < largest; ++i) {
      while (k < held.size() && held[k] < i) ++k;
      if (k == held.size() || held[k] != i) m.ghosts.push_back(i);
    }
  }
  return m;
}

std::string encode_environment(const EnvContent& content) {
  const direct::ContentVariables source{content.variables};
  const direct::EnvPlan plan = direct::plan_environment<direct::Form::Message>(source);
  return direct::written(plan, [&](char*& out) {
    direct::write_environment<direct::Form::Message>(out, source, plan);
  });
}

EnvContent environment_content(const SerEnvironment& m, int version, bool check_names) {
  // Every variable comes from one list entry, so this bounds the count by the input.
  Builder b(m.binary.size() + m.spin.size() + m.integer.size() + m.real.size() +
            (version == 1 ? m.binary.size() : m.inverted_binary.size()));
  auto plain = [&](const std::vector<std::uint32_t>& indices, const std::vector<std::string>& names,
                   const char* index_field, const char* name_field, Vtype vtype) {
    b.set_field(index_field);
    for (std::size_t k = 0; k < indices.size(); ++k) {
      const std::string& name = name_at(names, k, name_field, index_field);
      b.add({indices[k], name, vtype, default_bounds(vtype), std::nullopt});
    }
  };

  if (version == 1) {
    b.set_field("binary");
    if (!m.binary_is_inverted.empty() && m.binary_is_inverted.size() < m.binary.size()) {
      malformed("binary_is_inverted", "fewer entries than binary");
    }
    std::size_t next_partner = 0;
    for (std::size_t k = 0; k < m.binary.size(); ++k) {
      const std::string& name = name_at(m.binary_names, k, "binary_names", "binary");
      EnvVariable x{m.binary[k], name, Vtype::Binary, default_bounds(Vtype::Binary), std::nullopt};
      if (!m.binary_is_inverted.empty() && m.binary_is_inverted[k] != 0) {
        if (next_partner >= m.inverted_binary.size()) {
          malformed("inverted_binary", "fewer entries than set binary_is_inverted flags");
        }
        std::uint32_t partner = m.inverted_binary[next_partner++];
        x.inverse = partner;
        b.set_field("inverted_binary");
        b.add({partner, "~" + name, Vtype::InvertedBinary, default_bounds(Vtype::InvertedBinary),
               x.index});
        b.set_field("binary");
      }
      b.add(std::move(x));
    }
  } else {
    plain(m.binary, m.binary_names, "binary", "binary_names", Vtype::Binary);
    b.set_field("inverted_binary");
    for (std::size_t k = 0; k < m.inverted_binary.size(); ++k) {
      const std::string& name =
          name_at(m.inverted_binary_names, k, "inverted_binary_names", "inverted_binary");
      EnvVariable nx{m.inverted_binary[k], name, Vtype::InvertedBinary,
                     default_bounds(Vtype::InvertedBinary), std::nullopt};
      // The partner is the Binary variable whose inverted name this is; only an unlinked
      // Binary variable can take it, so links always pair one Binary with one partner.
      if (name.size() > 1 && name[0] == '~') {
        EnvVariable* x = b.by_name(name.substr(1));
        if (x != nullptr && x->vtype == Vtype::Binary && !x->inverse) {
          x->inverse = nx.index;
          nx.inverse = x->index;
        }
      }
      b.add(std::move(nx));
    }
  }
  plain(m.spin, m.spin_names, "spin", "spin_names", Vtype::Spin);

  BoundLists ints{m.integer_bounds_has_lower,
                  m.integer_bounds_has_upper,
                  m.integer_bounds_lower,
                  m.integer_bounds_upper,
                  {"integer_bounds_has_lower", "integer_bounds_has_upper", "integer_bounds_lower",
                   "integer_bounds_upper"}};
  b.set_field("integer");
  for (std::size_t k = 0; k < m.integer.size(); ++k) {
    const std::string& name = name_at(m.integer_names, k, "integer_names", "integer");
    Bounds bounds = read_bounds(ints, k, "integer", true);
    b.add({m.integer[k], name, Vtype::Integer, bounds, std::nullopt});
  }
  BoundLists reals{
      m.real_bounds_has_lower,
      m.real_bounds_has_upper,
      m.real_bounds_lower,
      m.real_bounds_upper,
      {"real_bounds_has_lower", "real_bounds_has_upper", "real_bounds_lower", "real_bounds_upper"}};
  b.set_field("real");
  for (std::size_t k = 0; k < m.real.size(); ++k) {
    const std::string& name = name_at(m.real_names, k, "real_names", "real");
    Bounds bounds = read_bounds(reals, k, "real", false);
    b.add({m.real[k], name, Vtype::Real, bounds, std::nullopt});
  }
  return b.finish(version == 1 ? m.next_idx : std::nullopt, check_names);
}

EnvContent decode_environment(std::string_view bytes, int version, bool check_names) {
  return environment_content(SerEnvironment::parse(bytes, version), version, check_names);
}

namespace {

// The names of a variable type in our writer's messages: one run of fields, back to back.
struct NameRun {
  std::size_t begin = 0, end = 0, count = 0;
};

}  // namespace

std::optional<Environment> read_registry(std::string_view bytes) {
  // Binary, Spin, Integer, Real; the bounds of the last two.
  wire::FieldOnce indices[4];
  NameRun names[4];
  wire::FieldOnce has_lower[2], has_upper[2], lower[2], upper[2];
  constexpr Vtype kTypes[4] = {Vtype::Binary, Vtype::Spin, Vtype::Integer, Vtype::Real};
  constexpr std::uint64_t kEnd = std::uint64_t{1} << 32;
  std::vector<std::uint32_t> order;
  std::vector<VariableEntry> entries;
  std::vector<std::uint32_t> hashes;
  try {
    // The first pass takes the fields as views under the general reader's reading rules;
    // a field our writer does not give, or gives otherwise, leaves the message to it.
    std::vector<std::uint32_t> unused;
    wire::Reader r(bytes, 0);
    while (r.remaining() > 0) {
      const std::size_t at = bytes.size() - r.remaining();
      const auto [tag, type] = r.key();
      const bool delimited = type == wire::WireType::LengthDelimited;
      switch (tag) {
        case 2:
          (void)r.read_uint32(type);
          break;
        case 3:
        case 4:
        case 5:
        case 6:
          if (!delimited || !indices[tag - 3].take(r.delimited())) return std::nullopt;
          break;
        case 7:
        case 8:
        case 9:
        case 10: {
          NameRun& run = names[tag - 7];
          if (!delimited || (run.count != 0 && run.end != at)) return std::nullopt;
          (void)r.delimited();  // checked as text below, with the rest of its run
          if (run.count++ == 0) run.begin = at;
          run.end = bytes.size() - r.remaining();
          break;
        }
        case 11:
        case 12:
        case 15:
        case 16: {
          // Flags of one byte each, as writers give them.
          wire::FieldOnce& flags =
              (tag == 11 || tag == 15 ? has_lower : has_upper)[tag < 15 ? 0 : 1];
          if (!delimited || !flags.take(r.delimited()) || !wire::all_below_0x80(flags.bytes))
            return std::nullopt;
          break;
        }
        case 13:
        case 14:
        case 17:
        case 18: {
          wire::FieldOnce& values = (tag == 13 || tag == 17 ? lower : upper)[tag < 17 ? 0 : 1];
          if (!delimited || !values.take(r.delimited()) || values.bytes.size() % 8 != 0) {
            return std::nullopt;
          }
          break;
        }
        case 19:
          (void)r.read_uint64(type);
          break;
        case 20:
          r.read_repeated_uint32(type, unused);
          break;
        case 21:
        case 22:
          return std::nullopt;
        default:
          r.skip(tag, type);
          break;
      }
    }

    // A run of ASCII names has no byte above 0x7f, its keys and short lengths included;
    // any other run has its names checked one by one.
    for (const NameRun& run : names) {
      const std::string_view fields = bytes.substr(run.begin, run.end - run.begin);
      if (wire::all_below_0x80(fields)) continue;
      wire::Reader each(fields, 0);
      while (each.remaining() != 0) {
        (void)each.key();
        if (!util::valid_utf8(each.delimited())) return std::nullopt;
      }
    }
    std::size_t n = 0;
    for (int s = 0; s < 4; ++s) n += wire::packed_varint_count(indices[s].bytes);
    // Empty environments take the general road.
    if (n == 0) return std::nullopt;
    order.reserve(n);
    entries.reserve(n);
    hashes.reserve(n);

    // The second pass merges the four ascending index lists into registry order, building
    // each entry in place from its name's bytes; an index out of order or repeated, a list
    // short of names or flags, or a fractional integer bound leaves it to the general road.
    wire::Reader index_lists[4] = {
        {indices[0].bytes, 0}, {indices[1].bytes, 0}, {indices[2].bytes, 0}, {indices[3].bytes, 0}};
    wire::Reader name_lists[4] = {{bytes.substr(names[0].begin, names[0].end - names[0].begin), 0},
                                  {bytes.substr(names[1].begin, names[1].end - names[1].begin), 0},
                                  {bytes.substr(names[2].begin, names[2].end - names[2].begin), 0},
                                  {bytes.substr(names[3].begin, names[3].end - names[3].begin), 0}};
    std::uint64_t head[4];
    std::size_t taken[4] = {};
    std::size_t next_lower[2] = {}, next_upper[2] = {};
    for (int s = 0; s < 4; ++s) {
      head[s] = index_lists[s].remaining() == 0 ? kEnd : index_lists[s].varint() & 0xffffffffu;
    }
    // One side of an Integer or Real variable's bounds; false where the lists fall short.
    auto side = [](const wire::FieldOnce& flags, const wire::FieldOnce& values, std::size_t k,
                   std::size_t& next, Bound& out) {
      if (k >= flags.bytes.size()) return false;
      if (flags.bytes[k] == 0) {
        out = Bound::unbounded();
        return true;
      }
      if (next >= values.bytes.size() / 8) return false;
      double v;
      std::memcpy(&v, values.bytes.data() + 8 * next++, 8);
      out = Bound::of(v);
      return true;
    };
    auto fractional = [](const Bound& bound) {
      return !bound.is_unbounded() && std::trunc(bound.value) != bound.value;
    };
    const Bounds defaults[2] = {default_bounds(kTypes[0]), default_bounds(kTypes[1])};
    std::uint64_t previous = kEnd;
    for (;;) {
      int s = 0;
      for (int t = 1; t < 4; ++t) {
        if (head[t] < head[s]) s = t;
      }
      const std::uint64_t index = head[s];
      if (index == kEnd) break;
      if (previous != kEnd && index <= previous) return std::nullopt;
      previous = index;
      head[s] = index_lists[s].remaining() == 0 ? kEnd : index_lists[s].varint() & 0xffffffffu;
      const std::size_t k = taken[s]++;
      if (k >= names[s].count) return std::nullopt;
      (void)name_lists[s].varint();  // the key, read in the first pass
      const std::string_view name = name_lists[s].delimited();
      // Filled in place: a built entry moved in would cost a second write of each.
      VariableEntry& e = entries.emplace_back();
      e.vtype = kTypes[s];
      e.name.assign(name.data(), name.size());
      if (s < 2) {
        e.bounds = defaults[s];
      } else {
        const int t = s - 2;
        if (!side(has_lower[t], lower[t], k, next_lower[t], e.bounds.lower) ||
            !side(has_upper[t], upper[t], k, next_upper[t], e.bounds.upper) ||
            (s == 2 && (fractional(e.bounds.lower) || fractional(e.bounds.upper)))) {
          return std::nullopt;
        }
      }
      order.push_back(static_cast<std::uint32_t>(index));
      hashes.push_back(Environment::name_hash(name));
    }
  } catch (const wire::DecodeFailure&) {
    return std::nullopt;
  }
  const std::uint64_t largest = order.back();
  const std::size_t n = order.size();
  const std::uint64_t limit = std::max(kMinIndexLimit, kIndicesPerVariable * std::uint64_t{n});
  if (largest == std::numeric_limits<std::uint32_t>::max() || largest >= limit ||
      largest >= 4 * std::uint64_t{n} + 1024) {
    return std::nullopt;
  }
  // The four plain types only: an InvertedBinary variable takes the general road.
  return Environment::from_sorted(std::move(order), std::move(entries), hashes, 0);
}

}  // namespace vk::codec
