// What the operating system may do to the process from outside the run:
// the one home of signal handling, so that the layers above stay portable.
#pragma once

namespace trawl {

// A write to a pipe whose reader has gone fails with an error, which the
// output layer ends the run on quietly, rather than ending the process.
void ignore_closed_pipes();

}  // namespace trawl
