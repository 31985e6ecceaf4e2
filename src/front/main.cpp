// The process around a run: its arguments and its three standard streams.
#include <csignal>

#include "front/run.h"
#include "platform/input.h"
#include "platform/output.h"

int main(int argc, char** argv) {
  // A closed pipe shows up as a failed write, which the run ends on quietly.
  std::signal(SIGPIPE, SIG_IGN);
  trawl::widen_pipe(1, 256 * 1024);
  trawl::FdInput in(0, false);
  trawl::FdOutput out(1);
  trawl::FdOutput err(2);
  return trawl::run(argc, argv, in, out, err);
}
