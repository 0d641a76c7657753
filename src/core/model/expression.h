#pragma once

// Polynomial expressions over the variables of one environment: an offset, sorted linear terms,
// an optional store of quadratic terms and an optional store of higher-order terms.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/environment.h"
#include "model/partner_list.h"
#include "util/optional_box.h"

namespace vk {

/// Linear terms sorted strictly ascending by index; entries whose bias summed to 0 stay.
/// Out-of-order adds are buffered and merged on the next read, so n adds in any order cost
/// O(n log n).
class Linear {
 public:
  Linear() = default;
  /// A long store is copied in stretches, each counted for this thread's job (job_work).
  Linear(const Linear& other);
  Linear(Linear&&) noexcept = default;
  /// Copies into a new store first when long, so that a stop leaves this one as it was.
  Linear& operator=(const Linear& other);
  Linear& operator=(Linear&&) noexcept = default;
  ~Linear() = default;
  /// Adds the bias to the index's entry, creating it when missing; a zero bias changes nothing.
  void add(std::uint32_t idx, double bias);
  /// The bias of the index, 0.0 without an entry. O(log n).
  double get(std::uint32_t idx) const;
  /// The entries in ascending index order.
  const std::vector<OneVarTerm>& biases() const {
    flush();
    return terms_;
  }
  /// Number of entries, zero sums included.
  std::size_t size() const {
    flush();
    return terms_.size();
  }
  /// True without entries.
  bool empty() const { return terms_.empty() && !pending_; }
  /// A copy with every bias negated, the indices unchanged; counted for this thread's job.
  Linear negated() const;
  /// Adds every entry of other with a non-zero bias, as add() one by one would. O(n + m).
  void merge_add(const Linear& other);
  /// Every bias times x.
  void scale(double x);
  /// Removes every entry.
  void clear() noexcept {
    terms_.clear();
    pending_.reset();
  }
  /// Replaces the entries by one (idx, bias), keeping the buffer's capacity.
  void assign_one(std::uint32_t idx, double bias) {
    terms_.clear();
    pending_.reset();
    terms_.push_back({idx, bias});
  }
  /// The capacity of both buffers, in entries (what a reused record keeps).
  std::size_t capacity() const noexcept {
    return terms_.capacity() + (pending_ ? pending_->adds.capacity() : 0);
  }
  /// Replaces the entries by a list the caller guarantees to be strictly ascending.
  void assign_sorted(std::vector<OneVarTerm> terms) {
    terms_ = std::move(terms);
    pending_.reset();
  }
  /// Replaces the entries by those that add() of each term in list order would make. A short
  /// or ascending list is sorted and summed in place and becomes the store: a reader's row
  /// costs the one allocation of its list.
  void assign_terms(std::vector<OneVarTerm> terms);

 private:
  void flush() const;
  void flush_dense(std::uint32_t lo, std::size_t range) const;
  void flush_sorted(std::uint32_t lo, std::uint32_t hi) const;
  // The adds not yet merged, never empty while present. Most stores never buffer one, so the
  // buffer lives apart and a store is two words smaller.
  struct Pending {
    std::vector<OneVarTerm> adds;
    // Smallest and largest index in adds.
    std::uint32_t lo = 0;
    std::uint32_t hi = 0;
  };
  // Reads flush the buffer; every call holds the interpreter lock, so this needs no lock.
  mutable std::vector<OneVarTerm> terms_;
  mutable util::OptionalBox<Pending> pending_;
};

/// The partners of one owner, sorted strictly ascending by index.
struct Neighborhood {
  PartnerList terms;
  /// True when empty or every bias is 0.
  bool is_zero() const noexcept;
};

/// One owner of the quadratic store and its partners (each partner index >= the owner's).
struct TwoVarTerm {
  std::uint32_t idx;
  Neighborhood neighborhood;
};

/// Quadratic terms: owners sorted ascending, a pair stored under its smaller index.
/// Adds past the last entry are appended; others are buffered and folded in call order at the
/// next read, so n adds in any order cost O(n log n) and round every sum as one by one would.
class Quadratic {
 public:
  Quadratic() = default;
  /// A copy whose partner lists share one block: one allocation for all of them.
  Quadratic(const Quadratic& other);
  Quadratic(Quadratic&&) noexcept = default;
  /// As the copy constructor; the store is unchanged when it throws.
  Quadratic& operator=(const Quadratic& other);
  Quadratic& operator=(Quadratic&&) noexcept = default;

  /// The owners in ascending order, each with its partners ascending. Folds buffered adds.
  const std::vector<TwoVarTerm>& adj() const {
    fold();
    return adj_;
  }
  /// The owners for code that builds or rewrites the store in place; folds buffered adds. The
  /// caller keeps owners strictly ascending, partners strictly ascending and >= their owner.
  std::vector<TwoVarTerm>& adj_mut() {
    fold();
    return adj_;
  }
  /// The owner's entry, inserted with no partners at its sorted place when missing. Folds
  /// buffered adds; O(owners) for an insert in the middle.
  TwoVarTerm& owner_entry(std::uint32_t owner);
  /// The bias slot of the pair (min, max), created with 0 when missing. Folds buffered adds;
  /// O(n) for an insert in the middle. Valid until the next change of the store.
  double& entry(std::uint32_t a, std::uint32_t b);
  /// Adds the bias into the pair's slot (created with 0.0 first); a zero bias changes nothing.
  /// Amortised O(log n) in any order.
  void add_entry(std::uint32_t a, std::uint32_t b, double bias);
  /// Sets the pair's slot to the bias, a zero bias too, as entry(a, b) = bias would, in call
  /// order with the other changes. Amortised O(log n) in any order.
  void set_entry(std::uint32_t a, std::uint32_t b, double bias);
  /// Makes the owner present, with no partners when it is new. Amortised O(log n).
  void add_owner(std::uint32_t owner);
  /// Adds every non-zero entry of other, as add_entry() one by one would; O(n + m) merge, or
  /// entry by entry when other is much smaller.
  void merge_add(const Quadratic& other);
  /// The bias of the pair in either order, 0.0 when missing. Folds buffered adds; O(log n).
  double get(std::uint32_t a, std::uint32_t b) const;
  /// Number of (owner, partner) entries, zero biases included. Folds buffered adds.
  std::size_t num_entries() const;
  /// True when some owner has a partner (a buffered add counts); does not fold.
  bool has_entries() const noexcept;
  /// Every bias times x.
  void scale(double x);
  /// Every bias negated.
  void negate();
  /// Removes every owner and buffered add.
  void clear() noexcept {
    adj_.clear();
    pending_.clear();
    pending_pairs_ = false;
  }
  /// Calls f(owner, partner, bias) for every entry in store order.
  template <typename F>
  void for_each(F&& f) const {
    for (const TwoVarTerm& t : adj()) {
      for (const OneVarTerm& p : t.neighborhood.terms) f(t.idx, p.idx, p.bias);
    }
  }

 private:
  enum class Op : std::uint8_t { Add, Set, Owner };

  struct Pending {
    std::uint32_t owner;
    std::uint32_t partner;  // the owner itself for Op::Owner
    double bias;
    Op op;
  };
  // The slot of the pair when the change can go straight into the sorted lists: the buffer is
  // empty and the pair exists, goes at a list's end or into a short list. Else nullptr.
  double* cheap_slot(std::uint32_t lo, std::uint32_t hi);
  void push(std::uint32_t owner, std::uint32_t partner, double bias, Op op);
  void fold() const;
  // Reads fold the buffer; every call holds the interpreter lock, so this needs no lock.
  mutable std::vector<TwoVarTerm> adj_;
  mutable std::vector<Pending> pending_;
  // Some buffered change adds or sets a pair.
  mutable bool pending_pairs_ = false;
  // The buffer is folded once it holds more changes than this.
  std::size_t fold_at_ = 0;
};

/// Builds a store from pairs given owner by owner, partners ascending within each, every
/// neighbourhood a slice of one block: a pair given again right after itself adds its bias to
/// the entry it repeats.
class SortedPairs {
 public:
  /// Room for `most` entries; add() takes no more.
  explicit SortedPairs(std::size_t most) : layout_(most), adj_(q_.adj_mut()) {}
  SortedPairs(const SortedPairs&) = delete;
  SortedPairs& operator=(const SortedPairs&) = delete;
  void add(std::uint32_t owner, std::uint32_t partner, double bias) {
    std::vector<TwoVarTerm>& adj = adj_;
    if (adj.empty() || adj.back().idx != owner) {
      if (!adj.empty()) adj.back().neighborhood.terms = layout_.close();
      adj.push_back(TwoVarTerm{owner, {}});
    } else if (layout_.back().idx == partner) {
      // An owner's list is opened with its first partner, so it holds one here.
      layout_.back().bias += bias;
      return;
    }
    layout_.push_back(OneVarTerm{partner, bias});
  }
  Quadratic finish() && {
    if (!adj_.empty()) adj_.back().neighborhood.terms = layout_.close();
    return std::move(q_);
  }

 private:
  Quadratic q_;
  PartnerLayout layout_;
  std::vector<TwoVarTerm>& adj_;  // q_'s owners, taken once: nothing is buffered while building
};

/// The key of a higher-order term: its variable indices sorted ascending, repeats kept.
using HoKey = std::vector<std::uint32_t>;

/// One higher-order entry.
struct HigherOrderEntry {
  HoKey key;
  double bias;
};

/// Terms of three or more factors: an insertion-ordered map from key to bias. Copies, scaling
/// and negation keep the order. Entries with bias 0 are ordinary entries.
class HigherOrder {
 public:
  HigherOrder() = default;
  /// An empty store with room for n entries.
  static HigherOrder with_capacity(std::size_t n);
  /// The sorted copy of a list of indices.
  static HoKey make_key(std::span<const std::uint32_t> indices);
  /// The text of a key: indices in decimal joined by "-" ("1-4-7"); for display only.
  static std::string key_text(std::span<const std::uint32_t> key);
  /// The indices of a key text. A text that is not decimal 32-bit numbers joined by "-" is an
  /// internal fault.
  static HoKey key_indices(std::string_view text);

  /// Adds the bias to the entry of the indices (any order), creating it with 0.0 first; a zero
  /// bias creates the entry too. Throws IndexOutOfBounds for an empty list.
  void add(std::span<const std::uint32_t> indices, double bias);
  /// The bias slot of the indices (any order), created with 0.0 when missing. Throws
  /// IndexOutOfBounds for an empty list. Valid until the next change of the store.
  double& entry(std::span<const std::uint32_t> indices);
  /// As entry() for a key that is sorted already.
  double& entry_by_key(const HoKey& key);
  /// The bias of the indices (any order), 0.0 when missing.
  double get(std::span<const std::uint32_t> indices) const;
  /// As get() for a sorted key.
  double get_by_key(std::span<const std::uint32_t> key) const;

  /// The entries in insertion order.
  const std::vector<HigherOrderEntry>& entries() const noexcept { return entries_; }
  /// Number of entries.
  std::size_t size() const noexcept { return entries_.size(); }
  /// True without entries.
  bool empty() const noexcept { return entries_.empty(); }
  /// Every bias times x; x equal to zero empties the store.
  void scale(double x);
  /// Every bias negated (0.0 becomes -0.0), order kept.
  void negate();
  /// Every key of either store has equal biases in both, a missing key counting as 0.0.
  static bool eq(const HigherOrder& a, const HigherOrder& b);
  /// The largest number of indices in any key (0 for an empty store).
  std::size_t max_key_length() const noexcept;
  /// True when some entry has a non-zero bias.
  bool any_nonzero() const noexcept;

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  static std::uint64_t hash_key(std::span<const std::uint32_t> key) noexcept;
  // Position of the slot for the key: the one holding it, or the empty one to fill.
  std::size_t probe(std::span<const std::uint32_t> key, std::uint64_t h) const noexcept;
  void grow();

  std::vector<HigherOrderEntry> entries_;
  std::vector<std::uint32_t> slots_;  // open addressing over positions in entries_
};

/// One product of two terms, reduced by variable types.
struct TermProduct {
  enum class Kind : std::uint8_t { Constant, Linear, Quadratic, HigherOrder };
  Kind kind = Kind::Constant;
  std::uint32_t a = 0;  // Linear: the index; Quadratic: the first index
  std::uint32_t b = 0;  // Quadratic: the second index
  HoKey indices;        // HigherOrder: the indices, any order
  double value = 0.0;   // the constant or the bias

  static TermProduct constant(double v) { return {Kind::Constant, 0, 0, {}, v}; }
  static TermProduct linear(std::uint32_t i, double bias) { return {Kind::Linear, i, 0, {}, bias}; }
  static TermProduct quadratic(std::uint32_t i, std::uint32_t j, double bias) {
    return {Kind::Quadratic, i, j, {}, bias};
  }
  static TermProduct higher_order(HoKey list, double bias) {
    return {Kind::HigherOrder, 0, 0, std::move(list), bias};
  }
};

/// One term as the term iterator gives it: its variables (none for the constant) and the
/// coefficient.
struct TermItem {
  std::vector<VarRef> vars;
  double coefficient;
};

/// A polynomial over the variables of one environment.
struct Expression {
  ArcEnv env;
  double offset = 0.0;
  Linear linear;
  // Behind a pointer each: most expressions, and nearly every row a reader makes, hold
  // neither.
  util::OptionalBox<Quadratic> quadratic;
  util::OptionalBox<HigherOrder> higher_order;

  /// Offset 0, no terms, both optional stores absent.
  explicit Expression(ArcEnv environment) : env(std::move(environment)) {}
  /// The constant expression.
  static Expression constant(ArcEnv environment, double value);
  /// The expression of an n-by-n row-major matrix over the variables 0..n-1 (quadratic store
  /// present). Throws IndexOutOfBounds when values holds fewer than n*n numbers.
  static Expression from_matrix(std::span<const double> values, std::size_t n,
                                std::optional<double> offset, ArcEnv environment);
  /// The expression 1.0*v. Throws VariableNotExisting.
  static Expression from_variable(const VarRef& v);

  // ----- in-place arithmetic; the receiver changes only on success -----

  /// Adds other's offset and terms. Throws DifferentEnvironments. O(n + m) for linear terms.
  void add_assign(const Expression& other);
  /// offset += x.
  void add_assign_scalar(double x) { offset += x; }
  /// Linear bias of v += 1. Throws DifferentEnvironments, VariableNotExisting.
  void add_assign_var(const VarRef& v);
  /// Adds a negated copy of other. Throws DifferentEnvironments.
  void subtract_assign(const Expression& other);
  /// offset -= x.
  void subtract_assign_scalar(double x) { offset -= x; }
  /// Linear bias of v += -1. Throws DifferentEnvironments, VariableNotExisting.
  void subtract_assign_var(const VarRef& v);
  /// Multiplies by a number; by zero the linear terms go and present stores become empty.
  void mul_assign_scalar(double x);
  /// The product replaces the receiver. Throws DifferentEnvironments, VariableNotExisting;
  /// Interrupted (the receiver unchanged) when a stop is asked for on the way.
  void mul_assign(const Expression& other);
  /// The product with v replaces the receiver. Throws DifferentEnvironments,
  /// VariableNotExisting.
  void mul_assign_var(const VarRef& v);
  /// Raises to the power n (0 gives the constant 1.0). Errors of mul_assign pass through.
  void pow_assign(std::uint64_t n);
  /// Every sign flipped, no entry dropped, order kept.
  void negate();

  // ----- arithmetic giving a new expression -----

  /// A deep copy sharing the environment.
  Expression clone() const { return *this; }

  /// e + f. Throws DifferentEnvironments.
  Expression add_ref(const Expression& other) const;
  /// e + x.
  Expression add_scalar(double x) const;
  /// e + v. Throws DifferentEnvironments, VariableNotExisting.
  Expression add_var(const VarRef& v) const;
  /// e - f. Throws DifferentEnvironments.
  Expression subtract_ref(const Expression& other) const;
  /// e - x.
  Expression subtract_scalar(double x) const;
  /// e - v. Throws DifferentEnvironments, VariableNotExisting.
  Expression subtract_var(const VarRef& v) const;
  /// -e.
  Expression neg() const;
  /// e * x by the scalar rule.
  Expression mul_scalar(double x) const;
  /// e * f. Throws DifferentEnvironments, VariableNotExisting.
  Expression mul_ref(const Expression& other) const;
  /// e * v. Throws DifferentEnvironments, VariableNotExisting.
  Expression mul_var(const VarRef& v) const;
  /// e^n (n - 1 products with e). Throws VariableNotExisting.
  Expression pow(std::uint64_t n) const;

  // ----- term products -----

  /// Folds one product into this expression.
  void add_term_product(const TermProduct& product);
  void add_term_products(std::vector<TermProduct> products);
  /// The products of this expression with a number, another's linear, quadratic and
  /// higher-order terms, in fold order. Throw VariableNotExisting.
  std::vector<TermProduct> products_with_scalar(double c) const;
  std::vector<TermProduct> products_with_linear(const Expression& f) const;
  std::vector<TermProduct> products_with_quadratic(const Quadratic& q) const;
  std::vector<TermProduct> products_with_higher_order(const HigherOrder& h) const;

  // ----- queries -----

  /// Bias of the pair in either order, 0.0 without a quadratic store.
  double get_quadratic(std::uint32_t a, std::uint32_t b) const;
  /// Bias of the indices in any order, 0.0 without a higher-order store.
  double get_higher_order(std::span<const std::uint32_t> indices) const;
  /// A quadratic entry exists (bias 0 counts).
  bool has_quadratic() const noexcept;
  /// Some higher-order entry has a non-zero bias.
  bool has_higher_order() const noexcept;
  std::uint64_t degree() const noexcept;
  bool is_constant() const noexcept;
  /// The terms the stores hold, zero biases included, and the constant when it is not 0: what
  /// a product multiplies out, as the guards on products count it.
  std::size_t stored_terms() const noexcept;
  /// The highest degree among the stored terms (a higher-order store counts at least 2), zero
  /// biases included; 0 for a constant.
  std::size_t stored_degree() const noexcept;
  /// Every index a stored term mentions, once, in first-occurrence order.
  std::vector<std::uint32_t> variables() const;
  /// variables() as references, InvertedBinary ones left out. Throws VariableNotExisting.
  std::vector<VarRef> variable_refs() const;
  /// The number of variable_refs(). Throws VariableNotExisting.
  std::uint64_t num_variables() const;
  /// The types of variable_refs(), each once, in first-occurrence order.
  std::vector<Vtype> vtypes() const;
  /// True when a stored term mentions the index.
  bool contains_variable(std::uint32_t index) const;
  /// Throws VariableNotExisting (the index in decimal) for the first index a stored term
  /// mentions that the environment no longer holds. O(terms).
  void check_registered() const;
  /// The non-zero terms: linear, quadratic, higher-order, then the constant when non-zero.
  std::vector<TermItem> terms() const;
  /// As terms(), giving f(indices, coefficient) without making references.
  template <typename F>
  void for_each_term(F&& f) const;

  // ----- equality, copies, rewriting -----

  /// Strict equality: same environment id and the same terms.
  static bool equal_contents(const Expression& a, const Expression& b);
  /// Every term of f is in s with the same coefficient, variables matched by name; the
  /// environments must be equal by contents too. Cost: a walk of both environments.
  static bool equal_by_names(const Expression& f, const Expression& s);
  /// As equal_by_names, for environments the caller already knows to be equal by contents.
  static bool equal_terms_by_names(const Expression& f, const Expression& s);
  /// Copies onto one fresh copy of their common environment. Throws DifferentEnvironments.
  static std::vector<Expression> deep_clone_many(std::span<const Expression* const> exprs);
  /// A new expression with t replaced by r everywhere. Throws DifferentEnvironments,
  /// VariableNotExisting.
  Expression substitute(const VarRef& t, const Expression& r) const;
  /// (terms with any listed variable, the rest with the constant). Throws DifferentEnvironments,
  /// VariableNotExisting.
  std::pair<Expression, Expression> separate(std::span<const VarRef> vars) const;

  /// Throws DifferentEnvironments unless the environment ids are equal.
  void check_same_env(const ArcEnv& other) const;
};

/// The debug form of a float: shortest round trip, ".0" on whole values, exponent form below
/// 1e-4 and from 1e16 on ("1e16", "1.5e-5"), "NaN", "inf", "-inf".
std::string debug_float(double v);
/// The debug form of an expression: its fields, the environment id and the variable count.
/// Throws VariableNotExisting when a term's variable is no longer registered.
std::string debug_text(const Expression& e);

// Expression arithmetic: here the forms with a variable on the left, in model/operand.h every
// pair of a number, a variable and an expression.
namespace ops {

/// v + x. Throws VariableNotExisting.
Expression var_add_scalar(const VarRef& v, double x);
/// v + w. Throws DifferentEnvironments, VariableNotExisting.
Expression var_add_var(const VarRef& v, const VarRef& w);
/// v - x. Throws VariableNotExisting.
Expression var_sub_scalar(const VarRef& v, double x);
/// v - w (v - v keeps a zero entry). Throws DifferentEnvironments, VariableNotExisting.
Expression var_sub_var(const VarRef& v, const VarRef& w);
/// v - e. Throws DifferentEnvironments, VariableNotExisting.
Expression var_sub_expr(const VarRef& v, Expression e);
/// v * x. Throws VariableNotExisting.
Expression var_mul_scalar(const VarRef& v, double x);
/// v * w, reduced by type. Throws DifferentEnvironments, VariableNotExisting.
Expression var_mul_var(const VarRef& v, const VarRef& w);
/// -v. Throws VariableNotExisting.
Expression var_neg(const VarRef& v);
/// v^n. Throws VariableNotExisting.
Expression var_pow(const VarRef& v, std::uint64_t n);
/// ~v: the partner of a Binary variable (created on first use) or the Binary variable of an
/// InvertedBinary one. Throws VariableNotExisting, UnsupportedOperation ("not"),
/// InvalidInversion (an InvertedBinary variable without its link), VariableExists.
VarRef var_invert(const VarRef& v);

}  // namespace ops

template <typename F>
void Expression::for_each_term(F&& f) const {
  for (const OneVarTerm& t : linear.biases()) {
    if (t.bias != 0.0) {
      std::uint32_t one[1] = {t.idx};
      f(std::span<const std::uint32_t>(one), t.bias);
    }
  }
  if (quadratic) {
    for (const TwoVarTerm& o : quadratic->adj()) {
      for (const OneVarTerm& p : o.neighborhood.terms) {
        if (p.bias != 0.0) {
          std::uint32_t two[2] = {o.idx, p.idx};
          f(std::span<const std::uint32_t>(two), p.bias);
        }
      }
    }
  }
  if (higher_order) {
    for (const HigherOrderEntry& e : higher_order->entries()) {
      if (e.bias != 0.0) f(std::span<const std::uint32_t>(e.key), e.bias);
    }
  }
  if (offset != 0.0) f(std::span<const std::uint32_t>(), offset);
}

}  // namespace vk
