#pragma once

// How the codec's loops count their work for the job they belong to: each with a JobTick
// (error/interrupt.h), the one counter every loop of the core uses; only the job's own thread
// asks the host, and util::run_both carries the job to its helper.

#include "error/interrupt.h"
