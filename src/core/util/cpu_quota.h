#pragma once

// The CPU quota of the cgroups a process runs in, v1 and v2, for the thread limit.

#include <cstddef>

namespace vk::util {

/// The CPUs the cgroup CPU quotas allow this process, rounded up: the smallest over its v1
/// `cpu` and v2 groups and their parents, found through the given /proc/self/cgroup and
/// /proc/self/mountinfo files; 0 where no quota is set or nothing can be read.
std::size_t cgroup_cpus(const char* self_cgroup, const char* mountinfo) noexcept;

}  // namespace vk::util
