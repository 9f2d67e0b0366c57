#pragma once
// What the processor offers the pixel loops: the window's start-up reads the
// processor's features and records here whether the MMX-class loops may run.
#include <cstdint>

// Plain loops that the compiler vectorises, built for the baseline processor
// and for one with 256-bit vectors, the better chosen when the program
// starts. The choice runs before the sanitizers' run-times start, so
// sanitized builds keep the baseline form.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KY_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KY_VECTOR_CLONES
#endif

namespace KyLib {

int MmxUsableQuery();
void MmxUsableSet(int usable);

}  // namespace KyLib
