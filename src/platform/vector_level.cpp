/*
 * Works out once which vector levels can run, then answers every question from that one list. A
 * level gets in only if its kernels were built and the processor has what they need. The list is
 * filled from the slowest level to the fastest, and best_vector_level() depends on that order. The
 * name lookups don't consult it: they also know levels that can't run here.
 */
#include "platform/vector_level.h"

#include <array>

#include "platform/kernels.h"

namespace trawl {
namespace {

struct Levels {
  std::array<VectorLevel, 5> list{};
  std::size_t count = 0;
};

[[nodiscard]] bool processor_has(VectorLevel level) {
  switch (level) {
    case VectorLevel::SCALAR:
      return true;
    case VectorLevel::SSE2:
#if defined(__x86_64__)
      return true;
#elif defined(__i386__)
      return __builtin_cpu_supports("sse2");
#else
      return false;
#endif
    case VectorLevel::AVX2:
#if defined(__x86_64__) || defined(__i386__)
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
#else
      return false;
#endif
    case VectorLevel::NEON:
      // No processor test for this one: levels() also asks kernels_built(), which alone decides
      // it.
      return true;
    case VectorLevel::AVX512:
#if defined(__x86_64__) || defined(__i386__)
      // Needs all of AVX2's features too, so where AVX512 is refused for want of its own, AVX2 can
      // still be listed.
      return processor_has(VectorLevel::AVX2) && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("bmi2");
#else
      return false;
#endif
  }
  return false;
}

// Asked once: the processor does not change under the process.
[[nodiscard]] const Levels& levels() {
  // A function-local static is initialized once even when several threads get here together.
  static const Levels here = [] {
#if defined(__x86_64__) || defined(__i386__)
    // Asked perhaps before the runtime's own constructors have run.
    __builtin_cpu_init();
#endif
    Levels found;
    // Slowest first, since back() is taken as the best; a new level needs its place in this order
    // and room in Levels::list.
    for (const VectorLevel level : {VectorLevel::SCALAR, VectorLevel::SSE2, VectorLevel::NEON, VectorLevel::AVX2,
                                    VectorLevel::AVX512}) {
      if (kernels_built(level) && processor_has(level)) found.list[found.count++] = level;
    }
    return found;
  }();
  return here;
}

}  // namespace

bool vector_level_runs(VectorLevel level) {
  for (const VectorLevel here : vector_levels_here()) {
    if (here == level) return true;
  }
  return false;
}

VectorLevel best_vector_level() { return vector_levels_here().back(); }

std::span<const VectorLevel> vector_levels_here() {
  const Levels& here = levels();
  // Covers only the `count` entries filled, and stays valid because the list is static.
  return {here.list.data(), here.count};
}

std::string_view vector_level_name(VectorLevel level) {
  switch (level) {
    case VectorLevel::SCALAR: return "scalar";
    case VectorLevel::SSE2: return "sse2";
    case VectorLevel::AVX2: return "avx2";
    case VectorLevel::NEON: return "neon";
    case VectorLevel::AVX512: return "avx512";
  }
  return "scalar";
}

std::optional<VectorLevel> vector_level_named(std::string_view name) {
  for (const VectorLevel level : {VectorLevel::SCALAR, VectorLevel::SSE2, VectorLevel::AVX2, VectorLevel::AVX512,
                                    VectorLevel::NEON}) {
    // An exact match: "avx2" is found, "AVX2" gives nullopt.
    if (vector_level_name(level) == name) return level;
  }
  return std::nullopt;
}

}  // namespace trawl
