#include "platform/signals.h"

#include <csignal>

namespace trawl {

void ignore_closed_pipes() {
#if defined(SIGPIPE)
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

}  // namespace trawl
