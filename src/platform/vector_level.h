// The vector units a search may use: which the processor has, the best of
// them, and the names the environment and the tests give them. The level is
// chosen once, at run time where the processor varies (AVX2 and AVX-512 on
// x86-64), and
// handed down to every user of the kernels (platform/kernels.h) as an
// argument, so that a test can force each level the machine has and hold
// it to the scalar answer.
// Tested by tests/unit/kernels_test.cpp.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace trawl {

enum class VectorLevel : unsigned char {
  SCALAR,  // no vector unit: libc's memchr where a kernel allows, else a byte loop
  SSE2,    // 16 bytes a vector, x86 (always there on x86-64)
  AVX2,    // 32 bytes a vector, x86 processors that have it (with BMI1 and POPCNT)
  NEON,    // 16 bytes a vector, little-endian aarch64 (always there)
  AVX512,  // AVX2's, and 64 bytes a vector in the probe-pair scan: x86 with AVX-512 F and BW
};

// Whether this build and this processor can run `level`.
[[nodiscard]] bool vector_level_runs(VectorLevel level);

// The fastest level that runs here.
[[nodiscard]] VectorLevel best_vector_level();

// Every level that runs here, scalar first, the best last.
[[nodiscard]] std::span<const VectorLevel> vector_levels_here();

[[nodiscard]] std::string_view vector_level_name(VectorLevel level);
// The level of that name (lower case, as vector_level_name gives it).
[[nodiscard]] std::optional<VectorLevel> vector_level_named(std::string_view name);

}  // namespace trawl
