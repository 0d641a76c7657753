#pragma once

// Long loops whose length a caller chooses ask the host now and then whether the user wants
// to stop; the host (the Python module) installs the question, the core knows nothing of it.

namespace vk {

/// Thrown when the host reports a request to stop; the host has recorded its own error.
struct Interrupted {};

/// True when the user asked to stop. Called with the host's locks held.
using InterruptHook = bool (*)();

/// Installs the hook (null: never interrupted).
void set_interrupt_hook(InterruptHook hook) noexcept;

/// Asks the hook; throws Interrupted when it reports a request to stop.
void check_interrupt();

}  // namespace vk
