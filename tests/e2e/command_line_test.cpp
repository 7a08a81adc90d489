// The command line on the built brennolt-sim: one job per run, results on standard output,
// messages on standard error, the exit code of the table, and JSON that parses back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/e2e/sim_runner.h"

namespace e2e {
namespace {

const std::string kStartLine = "brennolt-sim: simulated bench, bq9000 pack, gauge in ";

// Standard error without the bench's own start line.
std::string Messages(const SimRun& run) {
  std::string err = run.err;
  if (err.rfind("brennolt-sim: simulated bench", 0) == 0) err.erase(0, err.find('\n') + 1);
  return err;
}

nlohmann::json Json(const SimRun& run) {
  return nlohmann::json::parse(run.out, nullptr, /*allow_exceptions=*/false);
}

TEST(CommandLine, ListNamesEachBridgeAndSaysWhenThereIsNone) {
  Bench bench;
  SimRun run = bench.RunArgs({"list"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "0: 10C4:EA90, CP2112 version 2\n");
  EXPECT_EQ(Messages(run), "");

  run = bench.RunArgs({"--json", "list"}, {"BRENNOLT_SIM_BRIDGE=3"});
  const nlohmann::json list = Json(run);
  ASSERT_TRUE(list.is_object()) << run.out;
  EXPECT_EQ(list["command"], "list");
  EXPECT_EQ(list["exit_code"], 0);
  EXPECT_EQ(list["bridge"], "10C4:EA90");
  ASSERT_EQ(list["bridges"].size(), 1u);
  EXPECT_EQ(list["bridges"][0]["index"], 0);
  EXPECT_EQ(list["bridges"][0]["device_version"], 3);
  EXPECT_EQ(list["errors"], nlohmann::json::array());

  for (const auto& [args, settings] :
       std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>{
           {{"list"}, {"BRENNOLT_SIM=none"}},
           {{"--bridge", "10c4:ea91", "list"}, {}},
       }) {
    run = bench.RunArgs(args, settings);
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(Messages(run).find("brennolt-sim: list: no bridge 10C4:EA9"), std::string::npos)
        << run.err;
  }
}

}  // namespace
}  // namespace e2e
