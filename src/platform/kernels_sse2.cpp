// The kernels for SSE2: x86-64's baseline, and i386 processors that have it;
// those of byte sets, which need a table lookup, are SSSE3's
// (kernels_ssse3.cpp) or the scalar level's.
#include "platform/vector_type.h"

#if defined(TRAWL_X86_VECTORS)
#define TRAWL_KERNEL __attribute__((target("sse2")))
#include "platform/kernels_generic.h"

namespace trawl {
extern const Kernels SSE2_KERNELS;
constinit const Kernels SSE2_KERNELS = kernel_table<vectors::Sse2, false>(VectorLevel::SSE2);
}  // namespace trawl
#endif
