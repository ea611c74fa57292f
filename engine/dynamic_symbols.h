#pragma once
// Functions of a library loaded on first use (dlopen), found by name.
#include "engine/export.h"
#include <dlfcn.h>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

// Sets out to the function the library exports as name; false when it has none.
template <typename F>
bool resolveSymbol(void *library, const char *name, F &out)
{
    out = reinterpret_cast<F>(dlsym(library, name));
    return out != nullptr;
}

} // namespace engine

QUORVIX_ENGINE_API_END
