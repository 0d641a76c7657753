#pragma once
// Pins of the core's records (frame/pin.h) and the refusals of changes to them. A record is
// pinned with the environment whose entries give its names and types. The accessors of the
// classes borrow a record for reading as Held (HeldEnv for an environment, HeldCollection for
// a collection), which pins it for the borrow's life; a changing method borrows its record as
// Changing, which refuses the change while a call reads the record and then pins it. Reading
// is for the operands of an operator.
#include <memory>
#include <optional>
#include <utility>

#include "frame/pin.h"
#include "frame/ref.h"
#include "model/constraint.h"
#include "model/constraint_collection.h"
#include "model/model.h"
#include "model/operand.h"
#include "solution/solution.h"

namespace vk::py {

/// The span of an environment's registry.
inline PinSpan env_span(const ArcEnv& env) noexcept { return span_of(env.get()); }

// Inline: the operators of expressions pin their operands on every call.
inline void pin_record(ReadPin& pin, const ArcEnv& env) noexcept { pin.add(env_span(env)); }
inline void pin_record(ReadPin& pin, const Expression& expr) noexcept {
  pin.add(span_of(expr));
  pin.add(env_span(expr.env));
}
inline void pin_record(ReadPin& pin, const Model& model) noexcept {
  pin.add(span_of(model));
  pin.add(env_span(model.environment));
}
inline void pin_record(ReadPin& pin, const Constraint& con) noexcept {
  pin.add(span_of(con));
  pin.add(env_span(con.lhs.env));
}
/// The collection and the environments of its constraints (every record when they are more than
/// the collection tallies). O(1) but after a rewrite in place (ConstraintCollection::
/// environments()).
inline void pin_record(ReadPin& pin, const ConstraintCollection& coll) {
  pin.add(span_of(coll));
  const EnvironmentTally& envs = coll.environments();
  if (envs.many) {
    pin.add(kEveryRecord);
    return;
  }
  for (std::size_t k = 0; k < envs.kinds; ++k) pin.add(span_of(*envs.env[k]));
}
inline void pin_record(ReadPin& pin, const Solution& sol) noexcept { pin.add(span_of(sol)); }
/// The expression or the variable's environment; nothing for a number.
inline void pin_record(ReadPin& pin, const Operand& operand) noexcept {
  if (operand.kind() == Operand::Kind::Expr) {
    pin_record(pin, operand.expr());
  } else if (operand.kind() == Operand::Kind::Var) {
    pin_record(pin, operand.var().env());
  }
}

/// A pin of the given records for the scope it lives in: `const Reading pin(a, b);` around a
/// body that reads in place, and may poll, what it did not get from an accessor.
class Reading : public ReadPin {
 public:
  template <class... R>
  explicit Reading(const R&... records) {
    (pin_record(*this, records), ...);
  }
};

/// A record borrowed for reading, as the classes' accessors hand it to a method (model_of,
/// expression_of, solution_of, constraint_of, ...): the record, pinned with its environment for
/// as long as the borrow lives, so that a change made meanwhile by Python code (a signal
/// handler, another thread, a callback) is refused. Neither copied nor moved: made where it is
/// returned. Borrowed from an object, it keeps the object (whose payload keeps the record)
/// rather than a count of the record: a few plain stores to make and to drop.
template <class R>
class Held {
 public:
  /// The record of `owner`'s payload field `slot`.
  Held(PyObject* owner, const std::shared_ptr<R>& slot) noexcept
      : owner_(Ref::borrow(owner)), record_(&slot) {
    pin_record(pin_, *slot);
  }
  /// A record of the caller's own (a copy, a handle taken before).
  explicit Held(std::shared_ptr<R> record) noexcept : own_(std::move(record)), record_(&own_) {
    pin_record(pin_, **record_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  const R& operator*() const noexcept { return **record_; }
  const R* operator->() const noexcept { return record_->get(); }
  const R* get() const noexcept { return record_->get(); }
  /// The record itself, for a result that keeps it (a view); the pin stays with the borrow.
  const std::shared_ptr<R>& shared() const noexcept { return *record_; }

 private:
  // In this order: the pin goes first, then the object (whose release may run Python code).
  Ref owner_;
  std::shared_ptr<R> own_;
  const std::shared_ptr<R>* record_;
  ReadPin pin_;
};

/// An environment borrowed for reading (its registry pinned while the borrow lives), as Held.
class HeldEnv {
 public:
  /// The environment of `owner`'s payload field `slot`.
  HeldEnv(PyObject* owner, const ArcEnv& slot) noexcept : owner_(Ref::borrow(owner)), env_(&slot) {
    pin_record(pin_, slot);
  }
  /// An environment handle of the caller's own.
  explicit HeldEnv(ArcEnv env) noexcept : own_(std::move(env)), env_(&*own_) {
    pin_record(pin_, *env_);
  }
  HeldEnv(const HeldEnv&) = delete;
  HeldEnv& operator=(const HeldEnv&) = delete;

  const ArcEnv& operator*() const noexcept { return *env_; }
  const ArcEnv* operator->() const noexcept { return env_; }

 private:
  Ref owner_;
  std::optional<ArcEnv> own_;
  const ArcEnv* env_;
  ReadPin pin_;
};

/// A collection borrowed for reading, as Held: one of its own, pinned with the environments of
/// its constraints, or a model's constraints, pinned with the model's environment (which every
/// one of them refers to). O(1): no walk of the constraints. A change to a constraint in the
/// collection is one to the collection (or its model), since every constraint object a Python
/// caller holds is a copy.
class HeldCollection {
 public:
  /// The collection of `owner`'s payload: `own`, else `model`'s constraints.
  HeldCollection(PyObject* owner, const std::shared_ptr<ConstraintCollection>& own,
                 const std::shared_ptr<Model>& model) noexcept
      : owner_(Ref::borrow(owner)), own_(&own), model_(&model) {
    if (own) {
      pin_record(pin_, *own);
    } else {
      pin_.add(span_of(model->constraints));
      pin_record(pin_, model->environment);
    }
  }
  HeldCollection(const HeldCollection&) = delete;
  HeldCollection& operator=(const HeldCollection&) = delete;

  const ConstraintCollection& operator*() const noexcept {
    return *own_ ? **own_ : (*model_)->constraints;
  }
  const ConstraintCollection* operator->() const noexcept { return &**this; }
  /// The collection's own record, null for a model's constraints.
  const std::shared_ptr<ConstraintCollection>& own() const noexcept { return *own_; }
  /// The model whose constraints these are, null for a collection of its own.
  const std::shared_ptr<Model>& model() const noexcept { return *model_; }

 private:
  Ref owner_;
  const std::shared_ptr<ConstraintCollection>* own_;
  const std::shared_ptr<Model>* model_;
  ReadPin pin_;
};

/// The refusals before a change (RuntimeError, thrown as Raise), named by the class whose
/// object is changed.
inline void refuse_change(const Model& model) { refuse_change(span_of(model), "PyModel"); }
inline void refuse_change(const Expression& expr) { refuse_change(span_of(expr), "PyExpression"); }
inline void refuse_change(const ConstraintCollection& coll) {
  refuse_change(span_of(coll), "PyConstraintCollection");
}
inline void refuse_change(const Constraint& con) { refuse_change(span_of(con), "PyConstraint"); }
inline void refuse_change(const Solution& sol) { refuse_change(span_of(sol), "PySolution"); }
/// Before variables are added to or removed from the environment.
inline void refuse_change(const ArcEnv& env) { refuse_change(env_span(env), "PyEnvironment"); }

/// The tag of a change that adds or removes variables of the record's environment.
struct EnvironmentToo {};

/// A record borrowed to change it, as a changing method takes it where its change begins (after
/// the arguments are converted): the change is refused first while a call reads the record
/// (RuntimeError, nothing changed), then the record is pinned with its environment until the
/// borrow ends, so that Python code run while the change polls (a handler, another thread)
/// cannot change it too. The object's exclusive borrow stays the caller's.
template <class R>
class Changing {
 public:
  /// With the records the change reads from (its operands) pinned too.
  template <class... Read>
  explicit Changing(R& record, const Read&... read) : record_(&record) {
    refuse_change(record);
    pin_record(pin_.emplace(), record);
    (pin_record(*pin_, read), ...);
  }
  /// Pinned only where the change `polls`: one that asks no question runs no Python code, so
  /// nothing else runs while it changes the record (for a short `+=`, where the pin would show).
  template <class... Read>
  Changing(bool polls, R& record, const Read&... read) : record_(&record) {
    refuse_change(record);
    if (polls) {
      pin_record(pin_.emplace(), record);
      (pin_record(*pin_, read), ...);
    }
  }
  /// With the record's environment refused too, for a change that adds or removes variables.
  Changing(R& record, EnvironmentToo) : record_(&record) {
    refuse_change(record);
    refuse_change(record.environment);
    pin_record(pin_.emplace(), record);
  }
  Changing(const Changing&) = delete;
  Changing& operator=(const Changing&) = delete;

  R& operator*() const noexcept { return *record_; }
  R* operator->() const noexcept { return record_; }

 private:
  R* record_;
  std::optional<ReadPin> pin_;
};

}  // namespace vk::py
