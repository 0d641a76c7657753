/*
 * Renders a solution as text: solution_table gives an aligned table followed by a block of totals,
 * solution_repr a single line with the raw contents. The table goes through row_layout (variables
 * as lines, samples across) or column_layout (samples as lines, variables across), and both first
 * ask solution_sample_order for only as many indices as can be shown. Cells are built and measured
 * first and joined into lines last, because a column's width is known only once its cells are. A
 * missing entry shows as "?" in a table but is left out of the repr, which also keeps the stored
 * sample order.
 */
#include "text/solution_print.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "error/error.h"
#include "error/fault.h"
#include "error/interrupt.h"
#include "solution/solution.h"
#include "text/cells.h"
#include "text/instant.h"
#include "text/sample_order.h"
#include "text/width.h"
#include "util/number_text.h"

namespace vk::text {
namespace {

constexpr std::string_view kUnknownKindText = "unknown column kind";

using Line = std::vector<std::string>;

const char* flag_text(bool b) { return b ? "True" : "False"; }

// Brackets the items with ", " between them; an empty list gives "[]", which keeps it distinct
// from the "None" that optional_series writes for an absent one.
template <typename T, typename F>
std::string list_text(const std::vector<T>& items, F item_text) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += item_text(items[i]);
  }
  out += ']';
  return out;
}

std::string optional_series(const std::optional<std::vector<double>>& series) {
  if (!series) return "None";
  return list_text(*series, [](double v) { return util::number_text(v); });
}

double seconds_of(std::chrono::nanoseconds total) {
  // Whole seconds and the remainder are converted separately, since a large nanosecond count has
  // more digits than a double holds. For example 1'500'000'000 ns gives 1.0 + 0.5 = 1.5.
  std::int64_t ns = total.count();
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

// Integer columns hold whole numbers within the 64-bit range; convert without undefined
// behaviour should a value lie outside it anyway.
std::int64_t to_int64(double v) noexcept {
  // NaN differs from itself. It has to be caught first, because both range tests below are false
  // for it and the cast would then be undefined.
  if (!(v == v)) return 0;
  // The bound is 2^63, which a double holds exactly; INT64_MAX itself would round up to it. Hence
  // >= here, while -2^63 is a valid result and the lower test is strict.
  if (v >= 9223372036854775808.0) return INT64_MAX;
  if (v < -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(v);
}

std::size_t min_width(ColKind kind) {
  switch (kind) {
    case ColKind::Binary:
      return kMinWidthBinary;
    case ColKind::Spin:
      return kMinWidthSpin;
    case ColKind::Integer:
      return kMinWidthInteger;
    case ColKind::Real:
      return kMinWidthReal;
  }
  // Reached only by a value outside the four enumerators, where there is no width to return.
  fault(kUnknownKindText);
}

std::string value_cell(ColKind kind, double v, std::uint64_t width) {
  switch (kind) {
    case ColKind::Binary:
      return fmt_binary_cell(v, width);
    case ColKind::Spin:
      return fmt_spin_cell(v, width);
    case ColKind::Integer:
      return fmt_int_cell(to_int64(v), width);
    case ColKind::Real:
      return fmt_real_cell(v, width);
  }
  fault(kUnknownKindText);
}

// Every list is read at the sample index: an entry the list lacks shows as absent ("?").
std::string value_or_absent(const SampleCol& col, std::size_t i, std::uint64_t width) {
  return i < col.size() ? value_cell(col.kind(), col[i], width) : std::string("?");
}

std::string energy_or_absent(const std::optional<std::vector<double>>& series, std::size_t i,
                             std::uint64_t width) {
  return series && i < series->size() ? fmt_energy_cell((*series)[i], width) : std::string("?");
}

std::string count_or_absent(const std::vector<std::uint64_t>& counts, std::size_t i,
                            std::uint64_t width) {
  return i < counts.size() ? fmt_count_cell(counts[i], width) : std::string("?");
}

// The result is one character in all three cases, so row_layout can add these cells without
// measuring them.
const char* feasible_or_absent(const Solution& sol, std::size_t i) {
  if (!sol.feasible || i >= sol.feasible->size()) return "?";
  return (*sol.feasible)[i] ? "t" : "f";
}

// "[g0, g1, ...]": per sample s the group of the flags that flags_of(s, put) puts, in the
// brackets given, each flag after its label when put(label, flag) is given one; "[]" when
// there are no lists. `width` counts the lists a group looks at.
template <class FlagsOf>
void per_sample_flags(std::string& out, std::size_t n, bool no_lists, std::size_t width,
                      const char (&brackets)[3], JobTick& poll, FlagsOf&& flags_of) {
  out += '[';
  // Without any lists the outer brackets stay empty. With lists, a sample that has no flag still
  // gets its empty group, so groups and samples keep matching by position.
  for (std::size_t s = 0; s < n && !no_lists; ++s) {
    poll.tick(1 + width);
    if (s > 0) out += ", ";
    out += brackets[0];
    bool first = true;
    // The callback owns the comma logic, so flags_of may skip entries freely. Two samples with one
    // constraint c, met and then not met, give "[{c: True}, {c: False}]".
    flags_of(s, [&](const std::string* label, bool flag) {
      if (!first) out += ", ";
      first = false;
      if (label != nullptr) out += *label + ": ";
      out += flag_text(flag);
    });
    out += brackets[1];
  }
  out += ']';
}

std::string rule(std::int64_t length) {
  // The length counts characters, each of which takes three bytes in the text; zero or less gives
  // an empty text.
  std::string out;
  for (std::int64_t i = 0; i < length; ++i) out += "\xe2\x94\x80";
  return out;
}

// ----- row layout -----

struct RowTable {
  const SolutionPrintOptions& opt;
  // Column widths: entry 0 belongs to the labels and entry l + 1 to sample position l.
  std::vector<std::size_t> W{0};
  // The position at which some line first passed the length limit, shared by all lines of the
  // table. It only ever shrinks, so one long line shortens the whole table.
  std::size_t X;
  JobTick poll{};

  // Cells for positions l = 0, 1, ... through the width, cap and line-length rules; make(l,
  // target) yields the cell of position l.
  template <typename Make>
  void add_cells(Line& line, std::size_t count, Make make, bool target_from_widths,
                 std::size_t least) {
    // Sums each cell with the blank before it. The label is not counted here, since row_layout
    // checks the full width, label included, once all lines are built.
    std::uint64_t total = 0;
    for (std::size_t l = 0; l < count; ++l) {
      std::uint64_t target = opt.max_col_len;
      if (target_from_widths) target = std::max<std::uint64_t>(target, l < W.size() ? W[l] : least);
      std::string cell = make(l, target);
      poll.tick(1 + cell.size());
      // Position X itself is still accepted from later lines: a line then holds more cells than
      // the columns finally kept, which is how render knows that it must write the marker.
      if (l > X) return;
      std::size_t w = char_width(cell);
      total += w + 1;
      // With a limit of 10 and cells of width 2 the total runs 3, 6, 9, 12, so the cell at
      // position 3 is rejected and X becomes 3. The return comes before W is touched, so a
      // rejected cell widens no column.
      if (total > opt.max_line_len) {
        X = std::min(X, l);
        return;
      }
      // W grows only as far as cells are accepted, so its size tells how many columns really
      // exist.
      if (W.size() <= l + 1) W.resize(l + 2, 0);
      W[l + 1] = std::max(W[l + 1], w);
      line.push_back(std::move(cell));
    }
  }

  std::int64_t width_of(std::size_t k) const {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < k && i < W.size(); ++i) sum += static_cast<std::int64_t>(W[i]);
    // k columns have k - 1 blanks between them. For k = 0 this yields -1, which is why the sums
    // are signed.
    return sum + static_cast<std::int64_t>(k) - 1;
  }

  std::string render(const Line& line, std::size_t o) const {
    std::string out;
    // A line can be shorter than W when it stopped early, or longer when it holds flags that were
    // never measured; neither may be indexed past its end.
    std::size_t end = std::min(line.size(), W.size());
    for (std::size_t l = 0; l < end; ++l) {
      // The marker appears only if the line still has a cell at position o, so a line that fits
      // entirely gets none.
      if (l >= o) {
        out += " ...";
        break;
      }
      if (l > 0) out += ' ';
      append_right_aligned(out, line[l], W[l]);
    }
    return out;
  }
};

std::string row_layout(const Solution& sol, const SolutionPrintOptions& opt) {
  std::size_t n = sol.num_samples();
  std::size_t nvars = sol.num_variables();
  // Every cell takes at least two characters of a line, so no line reaches past this.
  std::size_t reach =
      static_cast<std::size_t>(std::min<std::uint64_t>(n, opt.max_line_len / 2 + 2));
  // Sorting can stop at reach. With a limit of 80 it is 42: the 41st cell brings the total to at
  // least 82 and ends the line, and that cell's sample must be ordered too, because add_cells
  // builds a cell before it tests the length.
  std::vector<std::uint32_t> order = solution_sample_order(sol, reach);
  auto at = [&order](std::size_t l) -> std::uint32_t {
    if (l >= order.size()) fault("a row line reached past the ordered samples");
    return order[l];
  };

  // n + 1 stands for the label column plus every sample, that is, nothing cut yet. Without
  // variables the start value 1 keeps just the label column of the metadata lines.
  RowTable t{opt, {0}, nvars == 0 ? 1 : n + 1};
  std::size_t shown = static_cast<std::size_t>(std::min<std::uint64_t>(opt.max_lines, nvars));
  std::vector<Line> var_lines(shown);
  // All labels are measured before any cell is made, because add_cells reads W for its target
  // widths from the first position on.
  for (std::size_t i = 0; i < shown; ++i) {
    std::string_view label = cut_bytes(sol.samples.entry(i).first, opt.max_var_name_len);
    t.W[0] = std::max(t.W[0], char_width(label));
    var_lines[i].emplace_back(label);
  }
  for (std::size_t i = 0; i < shown; ++i) {
    const SampleCol& col = sol.samples.entry(i).second;
    t.add_cells(
        var_lines[i], n,
        [&](std::size_t l, std::uint64_t b) { return value_or_absent(col, at(l), b); }, true,
        min_width(col.kind()));
  }

  std::vector<Line> meta;
  if (opt.show_metadata != MetadataPosition::Hide) {
    // The order of the labels fixes the index of each line in meta, which the code below fills by
    // number.
    for (const char* label : {"feasible", "raw energy", "objective value", "count"}) {
      // A cut can end right after a word, as when "raw energy" is shortened to "raw ", so outer
      // blanks are removed before the label is measured.
      std::string_view cut = cut_bytes(label, opt.max_var_name_len);
      while (!cut.empty() && cut.back() == ' ') cut.remove_suffix(1);
      while (!cut.empty() && cut.front() == ' ') cut.remove_prefix(1);
      t.W[0] = std::max(t.W[0], char_width(cut));
      meta.push_back(Line{std::string(cut)});
    }
    // Positions past the ordered ones lie beyond every kept column and are never shown.
    for (std::size_t j = 0; j <= t.X && j < n && j < order.size(); ++j) {
      // These cells bypass add_cells, so they neither widen a column nor lower X.
      meta[0].push_back(feasible_or_absent(sol, at(j)));
    }
    // Metadata cells aim at max_col_len alone, unlike the variable cells, which also take the
    // widths found so far into account.
    auto series_line = [&](Line& line, const std::optional<std::vector<double>>& series) {
      t.add_cells(
          line, n,
          [&](std::size_t l, std::uint64_t b) { return energy_or_absent(series, at(l), b); }, false,
          0);
    };
    series_line(meta[1], sol.raw_energies);
    series_line(meta[2], sol.obj_values);
    t.add_cells(
        meta[3], n,
        [&](std::size_t l, std::uint64_t b) { return count_or_absent(sol.counts, at(l), b); },
        false, 0);
  }

  // o counts the columns to keep, the label column included.
  std::size_t o = std::min(t.X, t.W.size());
  // The cap at INT64_MAX keeps the cast from turning a huge limit negative. The 4 is room for "
  // ...".
  std::int64_t limit =
      static_cast<std::int64_t>(std::min<std::uint64_t>(opt.max_line_len, INT64_MAX)) - 4;
  while (o > 0 && t.width_of(o) > limit) --o;
  // o > n means that the label and all n samples are kept, so no marker follows; otherwise the
  // rule also spans the four characters of " ...". Label width 1 and two kept cells of width 2
  // give 1 + 2 + 2 + 2 = 7, plus 4 when samples are cut.
  std::int64_t rule_len = o > n ? t.width_of(o) : t.width_of(o) + 4;

  std::string out;
  if (opt.show_metadata == MetadataPosition::Before) {
    for (const Line& line : meta) out += t.render(line, o) + "\n";
    out += rule(rule_len) + "\n";
  }
  for (std::size_t i = 0; i < var_lines.size(); ++i) {
    if (i > 0) out += '\n';
    const std::size_t before = out.size();
    out += t.render(var_lines[i], o);
    t.poll.tick(1 + out.size() - before);
  }
  // max_lines limits the variables in this layout; the metadata lines do not count towards it.
  if (nvars > opt.max_lines) out += "\n...";
  if (opt.show_metadata == MetadataPosition::After) {
    out += "\n" + rule(rule_len) + "\n";
    for (std::size_t i = 0; i < meta.size(); ++i) {
      if (i > 0) out += '\n';
      out += t.render(meta[i], o);
    }
  }
  return out;
}

// ----- column layout -----

std::string join(const Line& cells) {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += ' ';
    out += cells[i];
  }
  return out;
}

std::string column_layout(const Solution& sol, const SolutionPrintOptions& opt) {
  std::size_t nvars = sol.num_variables();
  // Without variables no sample rows are written, only the header, so nothing needs ordering.
  std::size_t n = nvars == 0 ? 0 : sol.num_samples();
  std::size_t q = static_cast<std::size_t>(std::min<std::uint64_t>(n, opt.max_lines));
  std::vector<std::uint32_t> order = solution_sample_order(sol, q);
  bool show = opt.show_metadata != MetadataPosition::Hide;

  std::vector<Line> meta(q);
  // The start values are the lengths of the headers "raw", "obj" and "count", so a header always
  // fits its column.
  std::size_t w_raw = 3, w_obj = 3, w_count = 5;
  if (show) {
    std::vector<std::string> raw(q), obj(q), count(q);
    for (std::size_t i = 0; i < q; ++i) {
      std::uint32_t s = order[i];
      raw[i] = energy_or_absent(sol.raw_energies, s, opt.max_col_len);
      obj[i] = energy_or_absent(sol.obj_values, s, opt.max_col_len);
      count[i] = count_or_absent(sol.counts, s, opt.max_col_len);
      w_raw = std::max(w_raw, char_width(raw[i]));
      w_obj = std::max(w_obj, char_width(obj[i]));
      w_count = std::max(w_count, char_width(count[i]));
    }
    // A second pass is needed because the widths are final only after every shown sample has been
    // measured.
    for (std::size_t i = 0; i < q; ++i) {
      const std::string feas = right_aligned(feasible_or_absent(sol, order[i]), 4);
      meta[i] = {feas, right_aligned(raw[i], w_raw), right_aligned(obj[i], w_obj),
                 right_aligned(count[i], w_count)};
    }
  }

  std::vector<Line> cells(q);
  std::vector<std::optional<std::size_t>> widths;  // nothing: the "..." column
  bool no_header_cells = false;
  // The 9 is 4 for "feas", 3 blanks between the metadata columns and 3 for the bar with its
  // blanks, less 1 because each variable below adds a blank although the first has none. Widths 3,
  // 3 and 5 start the total at 20, and a variable of width 5 brings it to 26, the exact line
  // length.
  std::uint64_t total = show ? 9 + w_raw + w_obj + w_count : 0;
  JobTick poll;
  for (std::size_t v = 0; v < nvars; ++v) {
    poll.tick(1 + q);
    const auto& [name, col] = sol.samples.entry(v);
    // A long name is limited to max_col_len here, but the values may widen the column again, and
    // the header then shows more of the name.
    std::size_t u =
        static_cast<std::size_t>(std::min<std::uint64_t>(opt.max_col_len, char_width(name)));
    if (col.kind() != ColKind::Binary) u = std::max(u, min_width(col.kind()));
    Line column(q);
    for (std::size_t i = 0; i < q; ++i) {
      // Checked before the read below, because a column may hold fewer values than there are
      // samples.
      if (order[i] >= col.size()) {
        column[i] = right_aligned("?", u);
        u = std::max(u, char_width(column[i]));
        continue;
      }
      double x = col[order[i]];
      switch (col.kind()) {
        case ColKind::Binary:
          column[i] = right_aligned(x != 0.0 ? "1" : "0", u);
          break;
        case ColKind::Spin:
          column[i] = right_aligned(x == 1.0 ? "1" : "-1", u);
          break;
        default:
          column[i] = value_cell(col.kind(), x, opt.max_col_len);
      }
      u = std::max(u, char_width(column[i]));
    }
    // The column is complete at this point, so its true width decides. The first one that does not
    // fit ends the loop, and later variables are not looked at even if they are narrower.
    if (total + u + 1 > opt.max_line_len) {
      // The marker needs 4 characters with its blank. With a limit of 80, a total of 76 leaves
      // room for it, while at 77 the last kept column has to give way.
      bool drop_last = total + 4 > opt.max_line_len;
      for (Line& line : cells) {
        // The row is empty when the very first variable is too wide; the marker then stands alone.
        if (drop_last && !line.empty()) line.pop_back();
        line.emplace_back("...");
      }
      if (drop_last && !widths.empty()) {
        // The marker takes the place of the last kept column; when that was the only one the
        // header shows no variable cells at all.
        no_header_cells = widths.size() == 1;
        widths.pop_back();
      }
      widths.emplace_back(std::nullopt);
      break;
    }
    // u may have grown after the upper cells were aligned, so every cell is padded again to the
    // final width.
    for (std::size_t i = 0; i < q; ++i) cells[i].push_back(right_aligned(column[i], u));
    widths.emplace_back(u);
    total += u + 1;
  }

  Line header;
  const std::size_t meta_widths[] = {4, w_raw, w_obj, w_count};
  const char* meta_labels[] = {"feas", "raw", "obj", "count"};
  auto meta_header = [&] {
    // Uses the same widths as the rows in meta, which keeps the header above its values on either
    // side of the bar.
    for (int i = 0; i < 4; ++i) header.push_back(right_aligned(meta_labels[i], meta_widths[i]));
  };
  if (opt.show_metadata == MetadataPosition::Before) {
    meta_header();
    header.emplace_back("\xe2\x94\x82");
  }
  if (!no_header_cells) {
    for (std::size_t i = 0; i < widths.size(); ++i) {
      if (widths[i]) {
        header.push_back(
            right_aligned(cut_bytes(sol.samples.entry(i).first, *widths[i]), *widths[i]));
      } else {
        // Blanks as wide as the "..." of the rows, so whatever follows in the header stays in
        // line.
        header.emplace_back("   ");
      }
    }
  }
  if (opt.show_metadata == MetadataPosition::After) {
    header.emplace_back("\xe2\x94\x82");
    meta_header();
  }

  std::string out = join(header);
  for (std::size_t i = 0; i < q; ++i) {
    out += '\n';
    if (opt.show_metadata == MetadataPosition::Before) out += join(meta[i]) + " \xe2\x94\x82 ";
    out += join(cells[i]);
    if (opt.show_metadata == MetadataPosition::After) out += " \xe2\x94\x82 " + join(meta[i]);
  }
  // Marks samples left out by max_lines: 12 samples with a limit of 10 give ten rows and this
  // line.
  if (nvars > 0 && q < n) out += "\n...";
  return out;
}

}  // namespace

std::optional<std::string> instant_text(const Instant& instant) {
  using namespace std::chrono;
  auto since = instant.time_since_epoch();
  // floor rounds towards the past, so the remainder is never negative, even before the epoch:
  // -0.25 s becomes -1 s and 750'000'000 ns. Truncation would leave a negative remainder that the
  // unsigned argument cannot hold.
  auto secs = floor<seconds>(since);
  auto nanos = duration_cast<nanoseconds>(since - secs).count();
  return instant_text(static_cast<std::int64_t>(secs.count()), static_cast<std::uint32_t>(nanos));
}

std::string timing_repr(const Timing& timing) {
  auto start = instant_text(timing.start);
  auto end = instant_text(timing.end);
  // Both texts must exist before they are dereferenced below.
  if (!start || !end) fault("a timing instant lies outside the years 0 to 9999");
  std::string out = "Timing(start=" + *start + ", stop=" + *end + ", qpu=";
  out += timing.qpu ? util::number_text(*timing.qpu) : std::string("None");
  out += ')';
  return out;
}

std::vector<std::uint32_t> solution_sample_order(const Solution& sol, std::size_t limit) {
  std::size_t n = sol.num_samples();
  // Entries past the samples are not ordered; lists shorter than the samples stay short.
  auto first_n = [n](const auto& list) {
    using T = std::remove_cvref_t<decltype(list[0])>;
    // Trimming to n also keeps a NaN past the last sample from ruling out the faster selection in
    // sorted_sample_order, which scans each series whole.
    return std::span<const T>(list.data(), std::min(list.size(), n));
  };
  // Owns the bytes that keys.feasible views, so it must live until the sort returns. The result
  // holds indices only and refers to neither.
  std::vector<std::uint8_t> feasible;
  SampleKeys keys;
  keys.n = n;
  keys.sense = sol.sense;
  if (sol.feasible) {
    feasible.assign(
        sol.feasible->begin(),
        sol.feasible->begin() + static_cast<std::ptrdiff_t>(std::min(sol.feasible->size(), n)));
    keys.feasible = std::span<const std::uint8_t>(feasible);
  }
  // A series the solution lacks stays unset in the keys and so decides no pair.
  if (sol.obj_values) keys.obj_values = first_n(*sol.obj_values);
  if (sol.raw_energies) keys.raw_energies = first_n(*sol.raw_energies);
  keys.counts = first_n(sol.counts);
  return sorted_sample_order(keys, limit);
}

std::string summary_block(const Solution& sol) {
  std::string out = "\n\nTotal samples: " + std::to_string(sol.total_count());
  out += "\nUnique samples: " + std::to_string(sol.num_samples());
  out += "\nTotal variables: " + std::to_string(sol.num_variables());
  if (sol.timing) {
    double total = 0.0;
    // The total stays 0 when the end lies before the start; solution_repr prints an error text in
    // that case instead.
    if (sol.timing->end >= sol.timing->start) total = seconds_of(sol.timing->total());
    out += "\n\nTiming:\nTotal: " + util::number_text(total) + "s";
    if (sol.timing->qpu) out += "\nQPU: " + util::number_text(*sol.timing->qpu) + "s";
  }
  return out;
}

std::string solution_table(const Solution& sol, const SolutionPrintOptions& options) {
  std::string out;
  switch (options.layout) {
    case PrintSelector::Row:
      out = row_layout(sol, options);
      break;
    case PrintSelector::Column:
      out = column_layout(sol, options);
      break;
    case PrintSelector::Plain:
      // Plain ignores the caller's limits and uses the fixed record, so the str form looks the
      // same whatever the other fields hold.
      out = column_layout(sol, str_table_options());
      break;
    // The enumerators are 0, 1 and 3, so a value such as 2 that was cast to the enum ends here.
    default:
      fault("unknown print selector");
  }
  out += summary_block(sol);
  return out;
}

std::string solution_repr(const Solution& sol) {
  std::size_t n = sol.num_samples();
  std::string out = "Solution(samples=[";
  JobTick poll;
  // The stored data run by variable while the text runs by sample, so each group reads one entry
  // from every column, in the order of the variables.
  for (std::size_t s = 0; s < n; ++s) {
    poll.tick(1 + sol.samples.size());
    if (s > 0) out += ", ";
    out += '[';
    bool first = true;
    for (const auto& [name, col] : sol.samples) {
      if (s >= col.size()) continue;  // no value for the sample
      if (!first) out += ", ";
      first = false;
      out += col.value_at(s).text();
    }
    out += ']';
  }
  out += "], obj_values=" + optional_series(sol.obj_values);
  out += ", raw_energies=" + optional_series(sol.raw_energies);
  out += ", counts=" + list_text(sol.counts, [](std::uint64_t c) { return std::to_string(c); });
  out += ", constraints=";
  // Constraint flags carry their name and stand in braces; the bounds below have no labels and
  // stand in square brackets.
  per_sample_flags(out, n, sol.constraints.empty(), sol.constraints.size(), "{}", poll,
                   [&](std::size_t s, auto&& put) {
                     for (const auto& [name, flags] : sol.constraints) {
                       if (s < flags.size()) put(&name, flags[s]);  // else no flag for the sample
                     }
                   });
  out += ", variable_bounds=";
  per_sample_flags(out, n, sol.variable_bounds.empty(), sol.samples.size(), "[]", poll,
                   [&](std::size_t s, auto&& put) {
                     // Goes through the variables rather than the bound lists, so the flags follow
                     // the order of variable_names. Where a variable has none, the later flags
                     // move up and positions no longer match the names.
                     for (const auto& [name, col] : sol.samples) {
                       const std::vector<bool>* flags = sol.variable_bounds.find(name);
                       // A variable without flags, or without one for the sample, shows none.
                       if (flags != nullptr && s < flags->size()) put(nullptr, (*flags)[s]);
                     }
                   });
  out += ", feasible=";
  if (sol.feasible) {
    out += '[';
    // Runs over the list's own length, not the sample count, so a shorter or longer list is shown
    // as it is.
    for (std::size_t i = 0; i < sol.feasible->size(); ++i) {
      if (i > 0) out += ", ";
      out += flag_text((*sol.feasible)[i]);
    }
    out += ']';
  } else {
    out += "None";
  }
  out += ", runtime=";
  if (sol.timing) {
    if (sol.timing->end < sol.timing->start) {
      // The text of the error the total gives for a clock that was set back.
      out += reversed_timing().display();
    } else {
      out += util::number_text(seconds_of(sol.timing->total()));
    }
  } else {
    out += "None";
  }
  // This is total_count, the figure summary_block calls total samples, not the number n of groups
  // listed above.
  out += ", n_samples=" + std::to_string(sol.total_count());
  out += ", variable_names=[";
  bool first = true;
  for (const auto& [name, col] : sol.samples) {
    if (!first) out += ", ";
    first = false;
    out += name;
  }
  out += "], sense=";
  out += sense_text(sol.sense);
  out += ')';
  return out;
}

}  // namespace vk::text
