// The process around a run: its arguments and its three standard streams.
#include "front/run.h"
#include "platform/arguments.h"
#include "platform/input.h"
#include "platform/output.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  trawl::ignore_closed_pipes();
  trawl::widen_pipe(1, 256 * 1024);
  trawl::FdInput in(0, false);
  trawl::FdOutput out(1);
  trawl::FdOutput err(2);
  const trawl::Arguments arguments(argc, argv);
  return trawl::run(arguments.count(), arguments.values(), in, out, err);
}
