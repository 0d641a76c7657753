#include "api/pins.h"

namespace vk::py {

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

}  // namespace vk::py
