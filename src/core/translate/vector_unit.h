#pragma once

// Whether the readers' byte scans use the vector unit every x86-64 has (SSE2). VK_PORTABLE
// builds their portable twins instead, as a target without it does, so that a test build can
// check that both read alike.

#if defined(__SSE2__) && !defined(VK_PORTABLE)
#define VK_SSE2 1
#include <emmintrin.h>
#else
#define VK_SSE2 0
#endif
