#pragma once
// How the C library's allocator serves the program; set once, first thing in main
// (the benchmarks that time the UI thread set it as the program does).
#include "engine/export.h"

QUORVIX_ENGINE_API_BEGIN

namespace engine {

void useAllocatorPolicy();

} // namespace engine

QUORVIX_ENGINE_API_END
