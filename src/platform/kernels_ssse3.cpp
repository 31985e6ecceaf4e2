// The byte-set kernels of the SSE2 level, on processors that have SSSE3's
// byte shuffle for the table lookups.
#include "platform/vector_type.h"

#if defined(TRAWL_X86_VECTORS)
#define TRAWL_KERNEL __attribute__((target("ssse3")))
#include "platform/kernels_generic.h"

namespace trawl {
extern const Kernels SSSE3_KERNELS;
constinit const Kernels SSSE3_KERNELS = kernel_table<vectors::Ssse3>(VectorLevel::SSE2);
}  // namespace trawl
#endif
