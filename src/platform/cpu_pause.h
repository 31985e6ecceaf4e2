// A pause for a thread that spins on a lock another core holds: it tells
// the core that this is a wait loop, so that it spends less power and
// leaves the pipeline (or, with two threads a core, the other thread) to
// the work that frees the lock. Nothing happens where the CPU has no such
// hint. Tested by tests/unit/parallel_test.cpp, which runs its spins.
#pragma once

namespace trawl {

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || (defined(__arm__) && defined(__ARM_ARCH) && __ARM_ARCH >= 7)
  __asm__ __volatile__("yield" ::: "memory");
#else
  __asm__ __volatile__("" ::: "memory");  // at least the lock is read again, not a register
#endif
}

}  // namespace trawl
