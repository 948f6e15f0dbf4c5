// SPDX-License-Identifier: Apache-2.0
// The input port's connection summary in TolvanComp's log when the component is stopped.
#include "E2eFixture.h"

#include <ChildProcess.h>

#include <optional>
#include <regex>

namespace tolvan::e2e {
namespace {

class StopSummaryTest : public E2eFixture {};

// Both senders have gone long before the stop, and each still gets its line, then one with the sum.
TEST_F(StopSummaryTest, ExitLogsWhatEachConnectionBroughtAndTheTotal) {
  test::ChildProcess& component = startBoundComponent();
  ASSERT_FALSE(HasFailure());
  const ToolRun first = runTool(Programs::rtcSend, {"--activate", componentPath(), "a", "b", "c"});
  ASSERT_EQ(first.exitCode(), 0) << first.describe();
  const ToolRun second = runTool(Programs::rtcSend, {"--count", "5", componentPath(), "x"});
  ASSERT_EQ(second.exitCode(), 0) << second.describe();
  const std::string printed = bannerText() + "a\nb\nc\nx\nx\nx\nx\nx\n";
  ASSERT_EQ(waitForStderr(component, printed.size()), printed);

  const ToolRun exit = runTool(Programs::rtcCtl, {"exit", componentPath()});
  ASSERT_EQ(exit.exitCode(), 0) << exit.describe();
  ASSERT_TRUE(component.waitForExit(ToolDeadline).has_value());
  const std::string log =
      test::readFile(tmp() / ("rtc" + std::to_string(component.pid()) + ".log"));
  const std::string connection =
      "INFO: inport: Tolvan0\\.message: connection [-0-9a-f]+: accepted {n}, read {n}, refused 0, "
      "first 20\\d\\d-\\d\\d-\\d\\dT[0-9:.]+Z, last [0-9T:.Z-]+";
  for (const char* n : {"5", "3"}) {
    const std::string pattern = std::regex_replace(connection, std::regex("\\{n\\}"), n);
    EXPECT_TRUE(std::regex_search(log, std::regex(pattern))) << pattern << " not in\n" << log;
  }
  // The five came one after the other: a rate and a largest gap.
  EXPECT_TRUE(std::regex_search(log, std::regex("accepted 5, read 5, .* samples/s, largest gap "
                                                "[0-9.]+ s")))
      << log;
  EXPECT_NE(log.find("Tolvan0.message: 2 connections in all: accepted 8, read 8, refused 0\n"),
            std::string::npos)
      << log;
  // The largest connection first.
  EXPECT_LT(log.find("accepted 5, read 5"), log.find("accepted 3, read 3")) << log;
}

}  // namespace
}  // namespace tolvan::e2e
