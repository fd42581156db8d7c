// The loops written for the vectoriser are also built for AVX2 and chosen
// when the processor has it (four doubles a vector in place of two): the
// same operations in the same order, no fused multiply-add the source
// does not ask for, so the same bits. Not in the sanitizer builds: a clone is chosen by a resolver that
// runs while the program is loaded, before a sanitizer's runtime is ready.
// Not installed.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define GROUNDCAM_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
// Loops that run short of registers or gather from tables are also built
// for AVX-512 (32 vector registers, gathers and masks of its own), and in
// place of plain AVX2 for the processors that have AVX2 with the fused
// multiply-add (every one since 2013): the lens's Newton steps call
// std::fma, which those clones run as one instruction. A fused
// multiply-add is exactly rounded, so every clone, and the library's
// fallback on a processor without it, gives the same bits.
#define GROUNDCAM_WIDE_CLONES \
  __attribute__((target_clones("avx512f", "arch=x86-64-v3", "default")))
#else
#define GROUNDCAM_VECTOR_CLONES
#define GROUNDCAM_WIDE_CLONES
#endif
