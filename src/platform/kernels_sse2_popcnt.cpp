// The SSE2 kernels again, for processors that have POPCNT (nearly every
// x86-64 since 2008, not the first ones): the line kernels count line feeds
// a 64-bit mask at a time, which without it is a call into the compiler's
// runtime.
#include "platform/vector_type.h"

#if defined(TRAWL_X86_VECTORS)
#define TRAWL_KERNEL __attribute__((target("sse2,popcnt")))
#include "platform/kernels_generic.h"

namespace trawl {
extern const Kernels SSE2_POPCNT_KERNELS;
constinit const Kernels SSE2_POPCNT_KERNELS = kernel_table<vectors::Sse2, false>(VectorLevel::SSE2);
}  // namespace trawl
#endif
