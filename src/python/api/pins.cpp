#include "api/pins.h"

namespace vk::py {

void pin_record(ReadPin& pin, const ArcEnv& env) noexcept { pin.add(env_span(env)); }

void pin_record(ReadPin& pin, const Expression& expr) noexcept {
  pin.add(span_of(expr));
  pin.add(env_span(expr.env));
}

void pin_record(ReadPin& pin, const Model& model) noexcept {
  pin.add(span_of(model));
  pin.add(env_span(model.environment));
}

void pin_record(ReadPin& pin, const Constraint& con) noexcept {
  pin.add(span_of(con));
  pin.add(env_span(con.lhs.env));
}

void pin_record(ReadPin& pin, const ConstraintCollection& coll) {
  pin.add(span_of(coll));
  // The constraints live in the collection's record; their environments apart, mostly one.
  const Environment* last = nullptr;
  for (const ConstraintEntry& e : coll.entries()) {
    const ArcEnv& env = e.constraint.lhs.env;
    if (&env.get() == last) continue;
    last = &env.get();
    pin.add(env_span(env));
  }
}

void pin_record(ReadPin& pin, const Solution& sol) noexcept { pin.add(span_of(sol)); }

void pin_record(ReadPin& pin, const Operand& operand) noexcept {
  switch (operand.kind()) {
    case Operand::Kind::Expr:
      pin_record(pin, operand.expr());
      break;
    case Operand::Kind::Var:
      pin_record(pin, operand.var().env());
      break;
    case Operand::Kind::Num:
      break;
  }
}

}  // namespace vk::py
