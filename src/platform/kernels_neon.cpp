// The kernels for NEON, which every aarch64 processor has.
#include "platform/vector_type.h"

#if defined(TRAWL_NEON_VECTORS)
#define TRAWL_KERNEL
#include "platform/kernels_generic.h"

namespace trawl {
extern const Kernels NEON_KERNELS;
constinit const Kernels NEON_KERNELS = kernel_table<vectors::Neon>(VectorLevel::NEON);
}  // namespace trawl
#endif
