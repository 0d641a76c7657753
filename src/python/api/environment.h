#pragma once
// PyEnvironment and the active environment of each thread.
#include <Python.h>

#include <optional>

#include "frame/class.h"
#include "frame/ref.h"
#include "model/environment.h"

namespace vk::py {

/// The payload of a PyEnvironment object.
struct PyEnvData {
  ArcEnv env;
};

extern TypeCell environment_type;

/// A new PyEnvironment on the environment.
Ref new_environment(ArcEnv env);

/// The environment of a PyEnvironment argument; the cast error naming `param` otherwise.
ArcEnv environment_of(PyObject* object, const char* param);

/// A further handle of the calling thread's active environment, or nothing.
std::optional<ArcEnv> active_env_if_any();

/// The active environment; PyNoActiveEnvironmentFoundError "no active environment found."
/// when the thread has none.
ArcEnv active_env();

/// The environment of an optional `env` argument: a given PyEnvironment, else the active one.
ArcEnv env_or_active(PyObject* env, const char* param);

}  // namespace vk::py
