#pragma once

// <immintrin.h> for the files built with AVX-512. GCC 12 takes the deliberately undefined vectors inside some of
// its AVX-512 intrinsics for uninitialised ones; those false warnings are silenced here, for this header only.

#if defined(__x86_64__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif
