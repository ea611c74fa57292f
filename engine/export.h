#pragma once
// The engine's public names. The engine compiles with hidden names by default;
// what its headers declare between QUORVIX_ENGINE_API_BEGIN and
// QUORVIX_ENGINE_API_END is its interface, exported from libquorvix_engine.so
// for the host, App and the sharing module. Names its sources alone declare
// stay inside the library.
#define QUORVIX_ENGINE_API_BEGIN _Pragma("GCC visibility push(default)")
#define QUORVIX_ENGINE_API_END _Pragma("GCC visibility pop")
