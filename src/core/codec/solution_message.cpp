/*
 * Writes solution content as a version-1 message and reads messages of version 1 or 0 back into
 * content. Encoding gathers the values of all columns into one list per kind, packs flags into
 * bits and then writes the message. Decoding takes two steps: a view first collects the fields,
 * partly as views into the input bytes, and a build step then checks them against each other and
 * makes columns, flag tables, feasibility and sense. The input must therefore stay alive until the
 * build is done. Both versions share the helpers for flag tables, feasibility and timing.
 */
#include "codec/solution_message.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "codec/model_message.h"
#include "codec/tags.h"
#include "codec/wire.h"
#include "error/error.h"
#include "error/fault.h"
#include "error/interrupt.h"
#include "solution/solution.h"

namespace vk::codec {

namespace {

using U64 = std::span<const std::uint64_t>;

constexpr wire::FieldNames kTimingNames{tag::timing::kStart, tag::timing::kEnd, tag::timing::kQpu};
const wire::MessageFields kTimingFields{"SerTiming", kTimingNames.names};

constexpr wire::FieldNames kV1Names{
    tag::solution::kNumSamples,      tag::solution::kVariableNames,
    tag::solution::kSense,           tag::solution::kTiming,
    tag::solution::kSampleTypes,     tag::solution::kBins,
    tag::solution::kNBins,           tag::solution::kSpins,
    tag::solution::kNSpins,          tag::solution::kInts,
    tag::solution::kReals,           tag::solution::kCounts,
    tag::solution::kObjValues,       tag::solution::kRawEnergies,
    tag::solution::kConstraints,     tag::solution::kNConstraints,
    tag::solution::kVariableBounds,  tag::solution::kNVariableBounds,
    tag::solution::kConstraintNames, tag::solution::kVariableBoundNames};
const wire::MessageFields kV1Fields{"SerSolution", kV1Names.names};

constexpr wire::FieldNames kV0Names{
    tag::solution_v0::kNumSamples,     tag::solution_v0::kSampleLen,
    tag::solution_v0::kSampleTypes,    tag::solution_v0::kBins,
    tag::solution_v0::kSpins,          tag::solution_v0::kInts,
    tag::solution_v0::kReals,          tag::solution_v0::kCounts,
    tag::solution_v0::kObjValues,      tag::solution_v0::kHasObjValue,
    tag::solution_v0::kRawEnergies,    tag::solution_v0::kHasRawEnergy,
    tag::solution_v0::kBestSampleIdx,  tag::solution_v0::kTiming,
    tag::solution_v0::kVariableNames,  tag::solution_v0::kConstraints,
    tag::solution_v0::kVariableBounds, tag::solution_v0::kSense};
const wire::MessageFields kV0Fields{"SerSolution", kV0Names.names};
constexpr wire::FieldNames kOptBoolVecNames{tag::opt_bool_vec::kVector};
const wire::MessageFields kOptBoolVecFields{"OptBoolVec", kOptBoolVecNames.names};
constexpr wire::FieldNames kBoolVecNames{tag::bool_vec::kValues};
const wire::MessageFields kBoolVecFields{"BoolVec", kBoolVecNames.names};

// The timing as it is written, in seconds since the Unix epoch. qpu is written whenever it is
// present, zero included, as a reader takes a missing field for no value.
struct Timing {
  double start = 0.0;
  double end = 0.0;
  std::optional<double> qpu;
  template <class Sink>
  void emit(Sink& out) const {
    out.dbl(tag::timing::kStart, start);
    out.dbl(tag::timing::kEnd, end);
    if (qpu) out.dbl_always(tag::timing::kQpu, *qpu);
  }
};

// The version-1 message as encode_solution fills it. Each kind has one list in which its columns
// lie end to end, and sample_types tells which column takes the next run. With 2 samples and
// columns x Binary, y Real, z Binary, bins holds the 2 bits of x and then those of z, while reals
// holds the 2 values of y.
struct V1 {
  std::uint64_t num_samples = 0;
  std::vector<std::string> variable_names;
  std::string sense;
  std::optional<std::string> timing;
  std::string sample_types;
  std::string bins;
  std::uint64_t n_bins = 0;
  std::string spins;
  std::uint64_t n_spins = 0;
  std::vector<std::int64_t> ints;
  std::vector<double> reals;
  std::vector<std::uint64_t> counts;
  std::vector<double> obj_values;
  std::vector<double> raw_energies;
  std::string constraints;
  std::uint64_t n_constraints = 0;
  std::string variable_bounds;
  std::uint64_t n_variable_bounds = 0;
  std::vector<std::string> constraint_names;
  std::vector<std::string> variable_bound_names;

  template <class Sink>
  void emit(Sink& out) const {
    using D = std::span<const double>;
    out.uint(tag::solution::kNumSamples, num_samples);
    out.repeated_bytes(tag::solution::kVariableNames, variable_names);
    out.bytes(tag::solution::kSense, sense);
    if (timing) out.bytes_always(tag::solution::kTiming, *timing);
    out.bytes(tag::solution::kSampleTypes, sample_types);
    out.bytes(tag::solution::kBins, bins);
    out.uint(tag::solution::kNBins, n_bins);
    out.bytes(tag::solution::kSpins, spins);
    out.uint(tag::solution::kNSpins, n_spins);
    out.packed_sint(tag::solution::kInts, std::span<const std::int64_t>(ints));
    out.packed_double(tag::solution::kReals, D(reals));
    out.packed_uint(tag::solution::kCounts, U64(counts));
    out.packed_double(tag::solution::kObjValues, D(obj_values));
    out.packed_double(tag::solution::kRawEnergies, D(raw_energies));
    out.bytes(tag::solution::kConstraints, constraints);
    out.uint(tag::solution::kNConstraints, n_constraints);
    out.bytes(tag::solution::kVariableBounds, variable_bounds);
    out.uint(tag::solution::kNVariableBounds, n_variable_bounds);
    out.repeated_bytes(tag::solution::kConstraintNames, constraint_names);
    out.repeated_bytes(tag::solution::kVariableBoundNames, variable_bound_names);
  }
};

// Bits appended least significant first, with no padding between runs.
class BitString {
 public:
  // Pushing 1, 0, 1 gives one byte of value 5, and the ninth push opens a second byte. Unused high
  // bits of the last byte stay zero. unpack_bits reads in the same order, so the two must change
  // together.
  void push(bool bit) {
    if (count_ % 8 == 0) bytes_.push_back('\0');
    if (bit) bytes_.back() = static_cast<char>(bytes_.back() | (1 << (count_ % 8)));
    ++count_;
  }
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
  std::size_t count_ = 0;
};

// The product, or the largest value when it overflows.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // Tests by division because the product itself would wrap; a == 0 is kept away from the
  // division. Callers pass the result as a limit to unpack_bits, where the largest value simply
  // means no limit beyond the bytes present.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return a * b;
}

// The bits of a bit string, cut to at most `limit`; never more than the string holds.
std::vector<std::uint8_t> unpack_bits(std::string_view bytes, std::uint64_t limit) {
  // The limit comes from counts the message declares, so the size is capped by the bytes really
  // there. A limit of 9 over 2 bytes gives 9 flags and drops the 7 padding bits; over 1 byte it
  // gives just 8 flags.
  std::uint64_t count = std::min<std::uint64_t>(limit, std::uint64_t{8} * bytes.size());
  std::vector<std::uint8_t> out(static_cast<std::size_t>(count));
  for (std::size_t k = 0; k < out.size(); ++k) {
    out[k] = static_cast<std::uint8_t>((static_cast<unsigned char>(bytes[k / 8]) >> (k % 8)) & 1);
  }
  return out;
}

// Truncation toward zero, saturating, NaN giving 0.
std::int64_t truncate_i64(double v) {
  if (std::isnan(v)) return 0;
  // The bound is 2^63, one more than the largest int64, which a double cannot hold exactly. A
  // value outside the range must be settled before the cast, which is undefined for it. Inside the
  // range 2.9 gives 2 and -2.9 gives -2.
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

double seconds_of(const Instant& t) {
  if (t.seconds < 0) fault("timing instant before the Unix epoch");
  return static_cast<double>(t.seconds) + static_cast<double>(t.nanos) / 1e9;
}

Instant instant_of(double seconds) {
  // Written with negations so that NaN, for which each comparison is false, is refused too.
  if (!(seconds >= 0.0) || !(seconds < 9223372036854775808.0)) {
    fault(kInvalidInstantText);
  }
  double whole = std::floor(seconds);
  auto nanos = static_cast<std::uint64_t>(std::llround((seconds - whole) * 1e9));
  auto secs = static_cast<std::int64_t>(whole);
  // Rounding can reach a whole second: 1.9999999999 splits into 1 and 0.9999999999, which rounds
  // to 1000000000 ns and is carried to give 2 s and 0 ns.
  if (nanos >= 1000000000) {
    if (secs == std::numeric_limits<std::int64_t>::max()) {
      fault(kInvalidInstantText);
    }
    ++secs;
    nanos -= 1000000000;
  }
  return {secs, static_cast<std::uint32_t>(nanos)};
}

// The number of a kind is also the index into the per-kind arrays of v1_columns and v0_columns, so
// the bound of 3 keeps those accesses in range. Both callers pass over code 4 beforehand.
ColumnKind column_kind(std::uint8_t code) {
  if (code > 3) fault("column code " + std::to_string(code) + ": invalid vtype number");
  return static_cast<ColumnKind>(code);
}

// Appends value lists to the table entry of each name, creating entries on first sight.
class TableBuilder {
 public:
  // The table must outlive the builder and start out empty, since index_ knows just the entries
  // made through it.
  explicit TableBuilder(FlagTable& table) : table_(table) {}
  /// The position of the name's entry; positions stay valid while the table grows.
  std::size_t entry(std::string_view name) {
    // The size before growth is the position the new entry will get. A name seen before returns
    // its old position and leaves the table as it was, so two flag columns of one name feed one
    // list.
    auto [it, inserted] = index_.try_emplace(std::string(name), table_.size());
    if (inserted) table_.emplace_back(std::string(name), std::vector<std::uint8_t>{});
    return it->second;
  }
  void append(std::size_t position, std::uint8_t flag) { table_[position].second.push_back(flag); }

 private:
  FlagTable& table_;
  std::unordered_map<std::string, std::size_t> index_;
};

// Turns a bit matrix with one row per sample and n flags per row into one list per name. With n =
// 2, the bits 1 0 1 1 0 1 make three rows, and column 0 receives 1, 1, 0 while column 1 receives
// 0, 1, 1.
void fill_v1_table(FlagTable& table, std::uint64_t n, std::uint64_t num_samples,
                   std::string_view bits, const std::vector<std::string_view>& names) {
  if (n == 0) return;
  std::vector<std::uint8_t> flags = unpack_bits(bits, saturating_mul(n, num_samples));
  // Only whole rows count: 7 flags at n = 2 give 3 rows and the last flag is dropped.
  std::uint64_t rows = flags.size() / n;
  // How many columns get a list. Given names limit it, and flags beyond them are skipped while the
  // row stride stays n. Without names it is cut to the flags present, so a huge declared n cannot
  // make a name for each column.
  std::size_t width = names.empty()
                          ? static_cast<std::size_t>(std::min<std::uint64_t>(n, flags.size()))
                          : static_cast<std::size_t>(std::min<std::uint64_t>(n, names.size()));
  TableBuilder builder(table);
  std::vector<std::size_t> lists;
  for (std::size_t p = 0; p < width && rows > 0; ++p) {
    lists.push_back(names.empty() ? builder.entry("c" + std::to_string(p))
                                  : builder.entry(names[p]));
  }
  JobTick poll;
  for (std::uint64_t r = 0; r < rows; ++r) {
    poll.tick(1 + lists.size());
    for (std::size_t p = 0; p < lists.size(); ++p) {
      builder.append(lists[p], flags[static_cast<std::size_t>(r * n + p)]);
    }
  }
}

// Feasibility from both tables: false wherever any flag list is false.
std::optional<std::vector<std::uint8_t>> feasibility(const SolutionContent& s, std::size_t n) {
  if (s.constraints.empty() && s.variable_bounds.empty()) return std::nullopt;
  // Every sample starts feasible and a flag can only take that away. For n = 3 a single list 1, 0
  // gives 1, 0, 1, as a sample without a flag counts as satisfied.
  std::vector<std::uint8_t> feasible(n, 1);
  JobTick poll;
  for (const FlagTable* table : {&s.constraints, &s.variable_bounds}) {
    for (const auto& [name, flags] : *table) {
      poll.tick(1 + flags.size());
      // Flags past the samples belong to none (a version-0 message may hold them).
      for (std::size_t i = 0; i < std::min(flags.size(), n); ++i) {
        if (flags[i] == 0) feasible[i] = 0;
      }
    }
  }
  return feasible;
}

// Runs the reader and turns its DecodeFailure into the codec's error. Anything else the field
// callback throws, a fault for instance, passes through unchanged.
template <class F>
void parse(std::string_view bytes, const wire::MessageFields& fields, F&& field) {
  try {
    wire::read_message(bytes, fields, field);
  } catch (const wire::DecodeFailure& failure) {
    throw wire::to_error(failure);
  }
}

}  // namespace

std::string encode_timing(const TimingContent& timing) {
  return wire::encode_message(Timing{seconds_of(timing.start), seconds_of(timing.end), timing.qpu});
}

// A start or end missing from the bytes stays 0.0 and decodes as the Unix epoch; only qpu can be
// absent.
TimingContent decode_timing(std::string_view bytes) {
  Timing m;
  parse(bytes, kTimingFields, [&](std::uint32_t tag, wire::WireType t, wire::Reader& r) {
    double v = r.read_double(t);
    if (tag == tag::timing::kStart) {
      m.start = v;
    } else if (tag == tag::timing::kEnd) {
      m.end = v;
    } else {
      m.qpu = v;
    }
  });
  return {instant_of(m.start), instant_of(m.end), m.qpu};
}

// Gives c0, c1 and so on, the names fill_v1_table and v0_tables make up for unnamed constraints;
// the three have to agree.
std::vector<std::string> default_constraint_names(std::size_t n) {
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t k = 0; k < n; ++k) out.push_back("c" + std::to_string(k));
  return out;
}

// Checks the columns, gathers their values by kind, then lays out the flag tables sample by
// sample. The first column's size stands for the number of samples, so content without columns
// encodes 0 samples and refuses a flag list that is not empty.
std::string encode_solution(const SolutionContent& s) {
  V1 m;
  std::size_t samples = s.columns.empty() ? 0 : s.columns.front().size();
  // The message gives every column and flag list num_samples entries; a reader takes each
  // column's values at a fixed offset, so a column of another length would shift the others.
  for (const auto& c : s.columns) {
    if (c.size() != samples) {
      incorrect_length("column '" + c.name + "'", c.size(), samples);
    }
  }
  m.num_samples = samples;
  m.sense = s.sense == Sense::Min ? "Minimize" : "Maximize";
  if (s.timing) m.timing = encode_timing(*s.timing);
  m.counts = s.counts;
  // An empty series and an absent one give the same empty list, and v1_content reads both back as
  // absent.
  if (s.obj_values) m.obj_values = *s.obj_values;
  if (s.raw_energies) m.raw_energies = *s.raw_energies;
  BitString bins, spins;
  JobTick poll;
  for (const auto& c : s.columns) {
    poll.tick(1 + c.size());
    m.variable_names.push_back(c.name);
    // The number of the kind is what the message stores, so renumbering ColumnKind would change
    // the format.
    m.sample_types.push_back(static_cast<char>(c.kind));
    switch (c.kind) {
      case ColumnKind::Binary:
        ++m.n_bins;
        for (std::int8_t v : c.bytes) bins.push(v == 1);
        break;
      case ColumnKind::Spin:
        ++m.n_spins;
        // A set bit stands for -1 and a clear one for +1; v1_columns maps them back the same way.
        for (std::int8_t v : c.bytes) spins.push(v == -1);
        break;
      case ColumnKind::Integer:
        for (double v : c.values) m.ints.push_back(truncate_i64(v));
        break;
      case ColumnKind::Real:
        m.reals.insert(m.reals.end(), c.values.begin(), c.values.end());
        break;
    }
  }
  m.bins = bins.take();
  m.spins = spins.take();
  // Turns per-name lists into rows of one flag per name, the layout fill_v1_table reads. Lists a =
  // 1, 0 and b = 1, 1 over 2 samples give the bits 1 1 0 1. names is filled in table order, since
  // a name belongs to the flag at its position in the row.
  auto matrix = [samples, &poll](const FlagTable& table, std::vector<std::string>& names,
                                 const char* what) {
    for (const auto& [name, flags] : table) {
      if (flags.size() > samples) {
        incorrect_length(std::string(what) + " '" + name + "'", flags.size(), samples);
      }
      names.push_back(name);
    }
    BitString bits;
    for (std::size_t row = 0; row < samples; ++row) {
      poll.tick(1 + table.size());
      // A list shorter than the samples is filled up with true, in line with feasibility: 3
      // samples and the list 0 give 0, 1, 1.
      for (const auto& [name, flags] : table) bits.push(row >= flags.size() || flags[row] != 0);
    }
    return bits.take();
  };
  m.n_constraints = s.constraints.size();
  m.constraints = matrix(s.constraints, m.constraint_names, "constraint");
  m.n_variable_bounds = s.variable_bounds.size();
  m.variable_bounds = matrix(s.variable_bounds, m.variable_bound_names, "variable bound");
  return wire::encode_message(m);
}

namespace {

// A version-1 solution message read once: its byte fields and names as views into the bytes,
// which must outlive it; the numbers as lists. What the fields say is the build's to check.
struct V1View {
  std::uint64_t num_samples = 0;
  std::vector<std::string_view> variable_names;
  std::string_view sense;
  std::optional<std::string_view> timing;
  std::string_view sample_types, bins;
  std::uint64_t n_bins = 0;
  std::string_view spins;
  std::uint64_t n_spins = 0;
  std::vector<std::int64_t> ints;
  std::vector<double> reals;
  std::vector<std::uint64_t> counts;
  std::vector<double> obj_values, raw_energies;
  std::string_view constraints;
  std::uint64_t n_constraints = 0;
  std::string_view variable_bounds;
  std::uint64_t n_variable_bounds = 0;
  std::vector<std::string_view> constraint_names, variable_bound_names;

  static V1View read(std::string_view bytes) {
    V1View m;
    parse(bytes, kV1Fields, [&](std::uint32_t tag, wire::WireType t, wire::Reader& r) {
      switch (tag) {
        case tag::solution::kNumSamples:
          m.num_samples = r.read_uint64(t);
          break;
        case tag::solution::kVariableNames:
          m.variable_names.push_back(r.read_string(t));
          break;
        case tag::solution::kSense:
          m.sense = r.read_string(t);
          break;
        case tag::solution::kTiming:
          // Kept undecoded, so that a bad timing is reported in v1_content after a bad sense and
          // not during this pass.
          m.timing = r.read_bytes(t);
          break;
        case tag::solution::kSampleTypes:
          m.sample_types = r.read_bytes(t);
          break;
        case tag::solution::kBins:
          m.bins = r.read_bytes(t);
          break;
        case tag::solution::kNBins:
          m.n_bins = r.read_uint64(t);
          break;
        case tag::solution::kSpins:
          m.spins = r.read_bytes(t);
          break;
        case tag::solution::kNSpins:
          m.n_spins = r.read_uint64(t);
          break;
        case tag::solution::kInts:
          r.read_repeated_int64(t, m.ints);
          break;
        case tag::solution::kReals:
          r.read_repeated_double(t, m.reals);
          break;
        case tag::solution::kCounts:
          r.read_repeated_uint64(t, m.counts);
          break;
        case tag::solution::kObjValues:
          r.read_repeated_double(t, m.obj_values);
          break;
        case tag::solution::kRawEnergies:
          r.read_repeated_double(t, m.raw_energies);
          break;
        case tag::solution::kConstraints:
          m.constraints = r.read_bytes(t);
          break;
        case tag::solution::kNConstraints:
          m.n_constraints = r.read_uint64(t);
          break;
        case tag::solution::kVariableBounds:
          m.variable_bounds = r.read_bytes(t);
          break;
        case tag::solution::kNVariableBounds:
          m.n_variable_bounds = r.read_uint64(t);
          break;
        case tag::solution::kConstraintNames:
          m.constraint_names.push_back(r.read_string(t));
          break;
        case tag::solution::kVariableBoundNames:
          m.variable_bound_names.push_back(r.read_string(t));
          break;
      }
    });
    return m;
  }
};

// The columns of a version-1 message: each kind's values in one list, num_samples of them per
// column in column order; the bits of Binary and Spin columns packed.
std::vector<SolutionColumn> v1_columns(V1View& m) {
  const std::uint64_t n = m.num_samples;
  std::vector<std::uint8_t> bin_bits = unpack_bits(m.bins, saturating_mul(m.n_bins, n));
  std::vector<std::uint8_t> spin_bits = unpack_bits(m.spins, saturating_mul(m.n_spins, n));
  // Both arrays are indexed by type code: binary bits, spin bits, ints, reals. offsets holds the
  // start of the next unread run of each kind, so with n = 3 the second Integer column begins at
  // ints[3].
  std::size_t offsets[4] = {0, 0, 0, 0};
  std::size_t sizes[4] = {bin_bits.size(), spin_bits.size(), m.ints.size(), m.reals.size()};
  std::size_t count = std::min(m.variable_names.size(), m.sample_types.size());
  std::vector<SolutionColumn> columns;
  JobTick poll;
  for (std::size_t k = 0; k < count; ++k) {
    poll.tick(1 + static_cast<std::size_t>(std::min<std::uint64_t>(n, kInterruptStride)));
    auto code = static_cast<std::uint8_t>(m.sample_types[k]);
    // Such a column is left out along with its name and takes no values, so the offsets stay put.
    if (code == 4) continue;
    ColumnKind kind = column_kind(code);
    std::size_t& off = offsets[code];
    // off never exceeds the size, so the subtraction cannot wrap, whereas off + n could for a huge
    // n. Once this has passed, n is backed by real values and the reserve and the loop below stay
    // within the list.
    if (n > sizes[code] - off) fault("column values past the end of their list");
    SolutionColumn col{std::string(m.variable_names[k]), kind, {}, {}};
    if (holds_bytes(kind)) {
      col.bytes.reserve(static_cast<std::size_t>(n));
    } else {
      col.values.reserve(static_cast<std::size_t>(n));
    }
    for (std::size_t i = off; i < off + n; ++i) {
      switch (kind) {
        case ColumnKind::Binary:
          col.bytes.push_back(static_cast<std::int8_t>(bin_bits[i]));
          break;
        case ColumnKind::Spin:
          col.bytes.push_back(spin_bits[i] != 0 ? -1 : 1);
          break;
        case ColumnKind::Integer:
          col.values.push_back(static_cast<double>(m.ints[i]));
          break;
        case ColumnKind::Real:
          col.values.push_back(m.reals[i]);
          break;
      }
    }
    off += static_cast<std::size_t>(n);
    columns.push_back(std::move(col));
  }
  return columns;
}

// The solution a version-1 message describes, its faults in the order of the fields they
// concern; `message_size` bounds the samples a table may claim.
SolutionContent v1_content(V1View& m, std::size_t message_size) {
  SolutionContent s;
  s.sense = parse_sense(m.sense);
  s.counts = std::move(m.counts);
  if (!m.obj_values.empty()) s.obj_values = std::move(m.obj_values);
  if (!m.raw_energies.empty()) s.raw_energies = std::move(m.raw_energies);
  if (m.timing) s.timing = decode_timing(*m.timing);
  s.columns = v1_columns(m);
  const std::uint64_t n = m.num_samples;
  fill_v1_table(s.constraints, m.n_constraints, n, m.constraints, m.constraint_names);
  // Bounds without names of their own belong to the variables, in the order of the variable names.
  fill_v1_table(s.variable_bounds, m.n_variable_bounds, n, m.variable_bounds,
                m.variable_bound_names.empty() ? m.variable_names : m.variable_bound_names);
  if (!s.constraints.empty() || !s.variable_bounds.empty()) {
    // Tables have at most num_samples rows, but num_samples itself is only declared:
    // refuse one that the message cannot back before sizing a list by it.
    if (n > std::uint64_t{8} * message_size) {
      throw from_decode_error({{"SerSolution", "num_samples"}},
                              "more samples than the message holds");
    }
  }
  // The message has no field for feasibility, so it is worked out from the tables. n sizes a list
  // just when a table has entries, the case checked above: a message of 10 bytes backs at most 80
  // samples.
  s.feasible = feasibility(s, static_cast<std::size_t>(n));
  return s;
}

// One optional flag list per sample.
using SampleFlags = std::vector<std::optional<std::vector<std::uint8_t>>>;

// A version-0 solution message read once: its byte fields and names as views into the bytes,
// which must outlive it; the numbers and the per-sample flag lists as lists.
struct V0View {
  std::uint64_t num_samples = 0;
  std::string_view sample_types, bins;
  std::vector<std::int32_t> spins;
  std::vector<std::int64_t> ints;
  std::vector<double> reals, obj_values, raw_energies;
  std::vector<std::uint64_t> counts;
  std::vector<std::uint8_t> has_obj, has_raw;
  std::optional<std::uint64_t> best;
  std::optional<std::string_view> timing, sense;
  std::vector<std::string_view> names;
  SampleFlags constraints, bounds;

  static V0View read(std::string_view bytes) {
    V0View m;
    parse(bytes, kV0Fields, [&](std::uint32_t tag, wire::WireType t, wire::Reader& r) {
      switch (tag) {
        case tag::solution_v0::kNumSamples:
          m.num_samples = r.read_uint64(t);
          break;
        case tag::solution_v0::kSampleLen:
          (void)r.read_uint32(t);
          break;
        case tag::solution_v0::kSampleTypes:
          m.sample_types = r.read_bytes(t);
          break;
        case tag::solution_v0::kBins:
          m.bins = r.read_bytes(t);
          break;
        case tag::solution_v0::kSpins:
          r.read_repeated_int32(t, m.spins);
          break;
        case tag::solution_v0::kInts:
          r.read_repeated_int64(t, m.ints);
          break;
        case tag::solution_v0::kReals:
          r.read_repeated_double(t, m.reals);
          break;
        case tag::solution_v0::kCounts:
          r.read_repeated_uint64(t, m.counts);
          break;
        case tag::solution_v0::kObjValues:
          r.read_repeated_double(t, m.obj_values);
          break;
        case tag::solution_v0::kHasObjValue:
          r.read_repeated_bool(t, m.has_obj);
          break;
        case tag::solution_v0::kRawEnergies:
          r.read_repeated_double(t, m.raw_energies);
          break;
        case tag::solution_v0::kHasRawEnergy:
          r.read_repeated_bool(t, m.has_raw);
          break;
        case tag::solution_v0::kBestSampleIdx:
          m.best = r.read_uint64(t);
          break;
        case tag::solution_v0::kTiming:
          m.timing = r.read_bytes(t);
          break;
        case tag::solution_v0::kVariableNames:
          m.names.push_back(r.read_string(t));
          break;
        case tag::solution_v0::kConstraints:
          read_flags(r, t, m.constraints);
          break;
        case tag::solution_v0::kVariableBounds:
          read_flags(r, t, m.bounds);
          break;
        case tag::solution_v0::kSense:
          m.sense = r.read_string(t);
          break;
      }
    });
    return m;
  }

  // One OptBoolVec: absent, or a BoolVec of flags.
  static void read_flags(wire::Reader& r, wire::WireType t, SampleFlags& out) {
    // The element is added before its content is read, so a sample without a list still takes its
    // place and the index in out remains the sample's.
    auto& element = out.emplace_back();
    wire::read_embedded(
        r, t, kOptBoolVecFields, [&](std::uint32_t, wire::WireType t2, wire::Reader& r2) {
          // An inner BoolVec that is present but empty makes a present, empty list. That differs
          // from an absent one, which makes v0_tables drop the whole table.
          if (!element) element.emplace();
          wire::read_embedded(r2, t2, kBoolVecFields,
                              [&](std::uint32_t, wire::WireType t3, wire::Reader& r3) {
                                r3.read_repeated_bool(t3, *element);
                              });
        });
  }
};

// The columns of a version-0 message: each kind's values interleaved, a column taking every
// stride-th value from its place in the kind.
std::vector<SolutionColumn> v0_columns(const V0View& m) {
  std::vector<SolutionColumn> columns;
  if (m.num_samples == 0) return columns;
  std::size_t lengths[4] = {m.bins.size(), m.spins.size(), m.ints.size(), m.reals.size()};
  std::size_t seen[4] = {0, 0, 0, 0};
  std::size_t count = std::min(m.names.size(), m.sample_types.size());
  JobTick poll;
  for (std::size_t k = 0; k < count; ++k) {
    poll.tick(1 +
              static_cast<std::size_t>(std::min<std::uint64_t>(m.num_samples, kInterruptStride)));
    auto code = static_cast<std::uint8_t>(m.sample_types[k]);
    if (code == 4) continue;
    ColumnKind kind = column_kind(code);
    std::size_t len = lengths[code];
    // The stride is the number of columns of the kind. 6 ints for 3 samples give 2: the first
    // Integer column takes entries 0, 2, 4 and the second 1, 3, 5.
    std::uint64_t stride = len < m.num_samples ? 0 : len / m.num_samples;
    if (stride == 0) fault("column kind with fewer values than samples");
    // A column past the stride would only repeat values of the columns before it, and
    // many of them would multiply the input: refuse it like a list that is too short.
    if (seen[code] >= stride) fault("column kind with fewer values than columns");
    SolutionColumn col{std::string(m.names[k]), kind, {}, {}};
    for (std::size_t i = seen[code]; i < len; i += static_cast<std::size_t>(stride)) {
      switch (kind) {
        case ColumnKind::Binary:
          col.bytes.push_back(static_cast<std::int8_t>(m.bins[i]));
          break;
        case ColumnKind::Spin: {
          // A value no byte holds is refused by the core's check as any other but -1 and +1.
          const std::int32_t v = m.spins[i];
          col.bytes.push_back(v >= -128 && v <= 127 ? static_cast<std::int8_t>(v) : 0);
          break;
        }
        case ColumnKind::Integer:
          col.values.push_back(static_cast<double>(m.ints[i]));
          break;
        case ColumnKind::Real:
          col.values.push_back(m.reals[i]);
          break;
      }
    }
    ++seen[code];
    columns.push_back(std::move(col));
  }
  return columns;
}

// The flag tables of a version-0 message, kept only where every sample has its list: the
// constraints named c0, c1, ..., the bounds by the variable names.
void v0_tables(const V0View& m, SolutionContent& s) {
  // One sample without a list makes the table unusable, and an empty list of samples means the
  // message has no table.
  auto complete = [](const SampleFlags& list) {
    return !list.empty() &&
           std::all_of(list.begin(), list.end(), [](const auto& e) { return e.has_value(); });
  };
  if (complete(m.constraints)) {
    TableBuilder builder(s.constraints);
    // The first sample decides how many constraints there are; flags beyond that in later samples
    // are ignored. front() is valid because complete refuses an empty list.
    std::size_t k = m.constraints.front()->size();
    std::vector<std::size_t> lists;
    for (std::size_t p = 0; p < k; ++p) lists.push_back(builder.entry("c" + std::to_string(p)));
    for (const auto& element : m.constraints) {
      std::size_t n = std::min(k, element->size());
      for (std::size_t p = 0; p < n; ++p) builder.append(lists[p], (*element)[p]);
    }
  }
  if (complete(m.bounds)) {
    TableBuilder builder(s.variable_bounds);
    std::vector<std::size_t> lists;
    for (std::string_view name : m.names) lists.push_back(builder.entry(name));
    for (const auto& element : m.bounds) {
      std::size_t n = std::min(m.names.size(), element->size());
      for (std::size_t p = 0; p < n; ++p) builder.append(lists[p], (*element)[p]);
    }
  }
}

// The sense a version-0 message gives, or else infers from its best sample: Max when a
// feasible sample has a lower objective value than the best one.
void v0_sense(const V0View& m, SolutionContent& s) {
  if (m.sense) {
    s.sense = parse_sense(*m.sense);
    return;
  }
  if (!m.best || !s.obj_values) return;
  const auto& obj = *s.obj_values;
  if (*m.best >= obj.size()) fault("best sample index outside the objective values");
  s.sense = Sense::Min;
  if (!s.feasible) return;
  std::size_t n = std::min(s.feasible->size(), obj.size());
  double best_value = obj[static_cast<std::size_t>(*m.best)];
  // A feasible sample below the best one means lower was not better. With objectives 3, 1, both
  // feasible and best index 0, 1 < 3 gives Max; with best index 1 nothing is lower and Min stays.
  for (std::size_t i = 0; i < n; ++i) {
    if ((*s.feasible)[i] != 0 && obj[i] < best_value) {
      s.sense = Sense::Max;
      return;
    }
  }
}

// The solution a version-0 message describes, its faults in the order of the fields they
// concern.
SolutionContent v0_content(V0View& m) {
  // v0_sense runs last as it reads obj_values and feasible, and feasible in turn needs the tables.
  SolutionContent s;
  s.columns = v0_columns(m);
  s.counts = std::move(m.counts);
  // True for an empty list, so a message without the marks still keeps its series. One false mark
  // drops the series whole.
  auto all_true = [](const std::vector<std::uint8_t>& flags) {
    return std::all_of(flags.begin(), flags.end(), [](std::uint8_t f) { return f != 0; });
  };
  // An empty series is absent, as in version 1.
  if (all_true(m.has_raw) && !m.raw_energies.empty()) s.raw_energies = std::move(m.raw_energies);
  if (all_true(m.has_obj) && !m.obj_values.empty()) s.obj_values = std::move(m.obj_values);
  v0_tables(m, s);
  // Sized by the first column and not by the declared num_samples; without columns the result is
  // an empty list if a table exists.
  s.feasible = feasibility(s, s.columns.empty() ? 0 : s.columns.front().size());
  if (m.timing) s.timing = decode_timing(*m.timing);
  v0_sense(m, s);
  return s;
}

}  // namespace

SolutionContent decode_solution_v1(std::string_view bytes) {
  V1View m = V1View::read(bytes);
  return v1_content(m, bytes.size());
}

// The view refers into bytes, which must last until the content, which holds copies, is returned.
SolutionContent decode_solution_v0(std::string_view bytes) {
  V0View m = V0View::read(bytes);
  return v0_content(m);
}

}  // namespace vk::codec
