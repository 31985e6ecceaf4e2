// The processors this process may run on.
#pragma once

#include <cstddef>

namespace trawl {

// The CPUs in this process's affinity mask (what taskset or a container
// allows it), not the machine's count; at least 1.
[[nodiscard]] std::size_t usable_cpus();

}  // namespace trawl
