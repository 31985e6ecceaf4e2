// The run function end to end, in-process: exit statuses and the paths that
// end a run early. Tested here because the status is a value run() returns.
#include <gtest/gtest.h>

#include "testing/in_process.h"

namespace trawl::testing {
namespace {

TEST(RunTest, StatusFollowsSelection) {
  EXPECT_EQ(run_trawl({"foo"}, "foo\n").status, 0);
  EXPECT_EQ(run_trawl({"foo"}, "bar\n").status, 1);
  EXPECT_EQ(run_trawl({"-v", "foo"}, "foo\n").status, 1);
  EXPECT_EQ(run_trawl({"-v", "foo"}, "bar\n").status, 0);
  // Counting still selects: the status says whether a record was selected.
  EXPECT_EQ(run_trawl({"-c", "foo"}, "foo\n").status, 0);
}

TEST(RunTest, UsageErrorsEndWithStatusTwo) {
  const auto none = run_trawl({});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err_after_banner(), "1 usage: trawl [-cefhlnvy] [expression] <files ...>\n");
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(run_trawl({"-x", "a"}).err_after_banner(), "3 usage: trawl [-cefhlnvy] [expression] <files ...>\n");
  EXPECT_EQ(run_trawl({"-n"}).err_after_banner(), "1 usage: trawl [-cefhlnvy] [expression] <files ...>\n");
}

}  // namespace
}  // namespace trawl::testing
