// The kernels for AVX2 (with BMI1 and POPCNT, which every processor with
// AVX2 has), chosen at run time.
#include "platform/vector_type.h"

#if defined(TRAWL_X86_VECTORS)
#define TRAWL_KERNEL __attribute__((target("avx2,bmi,popcnt")))
#include "platform/kernels_generic.h"

namespace trawl {
extern const Kernels AVX2_KERNELS;
constinit const Kernels AVX2_KERNELS = kernel_table<vectors::Avx2>(VectorLevel::AVX2);
}  // namespace trawl
#endif
