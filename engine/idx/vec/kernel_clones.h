// Processor-level versions of the vector kernels. Each kernel is compiled
// once per level and picked at load time by an ifunc resolver; under
// ThreadSanitizer those resolvers run before the sanitizer's runtime is up
// and crash the process, so a build that defines QLR_PORTABLE_KERNELS keeps
// only the portable version of each kernel: the same body, compiled for the
// baseline processor, so every answer is the same.
#pragma once

#ifdef QLR_PORTABLE_KERNELS
// Inside [[...]]: an AVX2 clone beside the portable version.
#define QLR_AVX2_CLONES
// A whole function definition of a level above the baseline.
#define QLR_ABOVE_BASELINE(...)
// Inside [[...]], before the portable version's other attributes.
#define QLR_BASELINE_TARGET
#else
#define QLR_AVX2_CLONES gnu::target_clones("avx2", "default")
#define QLR_ABOVE_BASELINE(...) __VA_ARGS__
#define QLR_BASELINE_TARGET gnu::target("default"),
#endif
