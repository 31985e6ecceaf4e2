// A write to standard output that takes none of its bytes (write(2) gives
// 0) is no failure and no end: the bytes are written again, and the output
// is whole. The program meets such a write through a write(2) put before
// the C library's (zero_write_shim.cpp).
#include <gtest/gtest.h>

#include <string>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace trawl::e2e {
namespace {

TEST(ZeroWriteTest, AWriteThatTakesNothingIsWrittenAgain) {
  testing::TempDir dir;
  const std::string input = dir.write("in", "one e\ntwo\nthree e\n");
  ASSERT_FALSE(input.empty());
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    testing::Command plain{.argv = {TRAWL_BINARY, "-n", "e", input}, .env = {std::string("TRAWL_THREADS=") + threads}};
    plain.out = testing::StreamTo::pipe();
    plain.err = testing::StreamTo::pipe();
    const testing::Finished want = testing::run(plain);
    ASSERT_EQ(want.status, 0) << want.err;
    testing::Command shimmed = plain;
    shimmed.env.push_back(std::string("LD_PRELOAD=") + TRAWL_ZERO_WRITE_SHIM);
    const testing::Finished got = testing::run(shimmed);
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.err, want.err);
    EXPECT_EQ(got.status, 0);
  }
}

}  // namespace
}  // namespace trawl::e2e
