// The monitor and plot commands of the built brennolt-sim: exit codes, files never replaced
// without --force, the log on a full disk, Ctrl+C, JSON against its documented shape, and the
// integrated charge against the bench's own count.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gauge/monitor_log.h"

namespace {

// The child's exit status, or -1 when it did not exit normally (for example when a signal ended
// it), and the whole text it wrote to standard output and standard error.
struct SimRun {
  int exitCode = -1;
  std::string out, err;
};

// Reads the whole file as bytes; a file that cannot be opened gives empty text, which the callers'
// checks then catch.
std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A working directory of its own for each test.
class MonitorCommand : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX of the buffer itself, so dir_ is copied from the buffer after the
  // call; the assertion stops the test if no directory was made.
  void SetUp() override {
    char dir[] = "/tmp/brennolt-monitor-cli-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  // Removes the working directory with the logs, plots and captured output of every run in the
  // test.
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // brennolt-sim with args, the bench's settings (always the virtual clock), and optionally a
  // file size limit or a SIGINT after interruptMs.
  SimRun Sim(const std::vector<std::string>& args, const std::vector<std::string>& settings = {},
             long fileSizeLimit = -1, int interruptMs = -1) const {
    // The built binary's path is the program name, and the test's arguments follow it unchanged.
    std::vector<std::string> argv = {BRENNOLT_SIM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // execve gets only this environment, so nothing from the test's own environment reaches the
    // child; the case's settings come after the two fixed entries.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "BRENNOLT_SIM_FAST=1"};
    env.insert(env.end(), settings.begin(), settings.end());
    // Both capture files are rewritten by each Sim call, so a run's output is read back before the
    // next run starts.
    const std::string out = Path(".out"), err = Path(".err");
    const pid_t child = fork();
    // In the child, a failed setup step exits with 126 and a failed exec with 127, codes apart
    // from the 0 to 4 that the ExitCodes cases expect from the program.
    if (child == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
      if (!freopen("/dev/null", "r", stdin)) _exit(126);
      // The limit is set in the child only, soft and hard alike, so the test process keeps writing
      // without it.
      if (fileSizeLimit >= 0) {
        const rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      // execve wants null-terminated arrays of char*; the pointers stay valid because argv and env
      // live until the exec replaces the process.
      std::vector<char*> a, e;
      for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      e.push_back(nullptr);
      execve(a[0], a.data(), e.data());
      _exit(127);
    }
    // The delay is real time, not the virtual clock, and if the child has already ended the signal
    // arrives too late to matter.
    if (interruptMs >= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(interruptMs));
      kill(child, SIGINT);
    }
    int status = 0;
    waitpid(child, &status, 0);
    SimRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadText(out);
    run.err = ReadText(err);
    return run;
  }

  // A parse error fails the test but still returns whatever log was parsed, so the later checks
  // report too.
  MonitorLog Log(const std::string& name) const {
    MonitorLog log;
    std::string error;
    EXPECT_TRUE(ParseMonitorLog(ReadText(Path(name)), log, error)) << error;
    return log;
  }

  std::string dir_;
};

// An empty message always matches, because find of an empty string returns 0; those cases check
// the exit code alone.
TEST_F(MonitorCommand, ExitCodes) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> settings;
    int exitCode;
    const char* message;  // on standard error
  } cases[] = {
      {{"monitor", "--duration", "10s"}, {}, 0, ""},
      {{"monitor", "--duration", "10s"},
       {"BRENNOLT_SIM=bq9000-rom"},
       4,
       "not running its firmware"},
      {{"monitor", "--duration", "10s"}, {"BRENNOLT_SIM=bq9000-cal"}, 4, "calibration"},
      {{"monitor", "--duration", "10s"},
       {"BRENNOLT_SIM=bq8050-rom", "BRENNOLT_SIM_BRIDGE=1"},
       4,
       ""},
      {{"monitor", "--duration", "10s"}, {"BRENNOLT_SIM=none"}, 3, "no bridge"},
      {{"monitor", "--duration", "10s"}, {"BRENNOLT_SIM_FAULT=no-gauge"}, 1, "did not answer"},
      {{"monitor", "--until", "empty"}, {}, 2, "--until takes"},
      {{"monitor", "--interval", "0"}, {}, 2, "--interval takes"},
      {{"monitor", "--duration", "8x"}, {}, 2, "--duration takes"},
      {{"monitor", "--log", "-", "--json"}, {}, 2, "standard output"},
      {{"monitor", "--interval", "0.01", "--duration", "5s"},
       {"BRENNOLT_SIM_TIMING=1"},
       2,
       "shorter than one sample takes"},
      {{"plot", "missing.csv", "-o", "out.svg"}, {}, 2, "missing.csv"},
      {{"plot", "-o", "out.svg"}, {}, 2, ""},
  };
  for (const auto& c : cases) {
    const SimRun run = Sim(c.args, c.settings);
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    for (const auto& s : c.settings) what += s + " ";
    EXPECT_EQ(run.exitCode, c.exitCode) << what << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << what << run.err;
  }
}

// The capacity test on the bench: its log, the summary's figures as JSON, the plot, and the
// integrated charge against what the bench's pack delivered.
TEST_F(MonitorCommand, CapacityTestAgainstTheBenchsCount) {
  // --json comes before the command, so the summary goes to standard output as one JSON document,
  // parsed below.
  const SimRun run = Sim({"--json", "monitor", "--until", "discharged", "--log", "run.csv",
                          "--jsonl", "run.jsonl", "--plot", "run.svg"},
                         {"BRENNOLT_SIM_LOAD=discharge:3000", "BRENNOLT_SIM_TIMING=1",
                          "BRENNOLT_SIM_STATS=" + Path("stats")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["command"], "monitor");
  EXPECT_EQ(json["exit_code"], 0);
  EXPECT_EQ(json["stopped"], "condition");
  EXPECT_TRUE(json["errors"].empty());
  EXPECT_EQ(json["pack"]["manufacturer"], "SANYO");
  EXPECT_EQ(json["pack"]["design_capacity_mah"], 4400);
  EXPECT_EQ(json["samples"]["missed"], 0);
  EXPECT_EQ(json["samples"]["failed"], 0);
  EXPECT_EQ(json["reads_checked_by"], "pec");
  EXPECT_LE(json["sample_ms_max"].get<double>(), 100);
  for (const char* key :
       {"duration_s", "charge_mah", "energy_mwh", "rsoc_start_pct", "rsoc_end_pct",
        "voltage_min_mv", "voltage_max_mv", "cell_min_mv", "cell_spread_max_mv",
        "cell_spread_max_at_s", "temperature_min_c", "temperature_max_c"}) {
    EXPECT_TRUE(json[key].is_number()) << key;
  }
  // The bench writes its own count of the charge delivered into the stats file; 14 is the length
  // of "delivered_mah=", so stod starts at the number.
  const std::string stats = ReadText(Path("stats"));
  const size_t at = stats.find("delivered_mah=");
  ASSERT_NE(at, std::string::npos) << stats;
  const double delivered = std::stod(stats.substr(at + 14));
  EXPECT_NEAR(-json["charge_mah"].get<double>(), delivered, delivered * 0.01);
  EXPECT_NEAR(json["capacity"]["measured_mah"].get<double>(), delivered, delivered * 0.01);
  EXPECT_EQ(json["capacity"]["full_charge_mah"], 4120);
  EXPECT_TRUE(json["capacity"]["of_design_pct"].is_number());

  const MonitorLog log = Log("run.csv");
  EXPECT_EQ(log.samples.size(), json["samples"]["taken"].get<size_t>());
  std::istringstream lines(ReadText(Path("run.jsonl")));
  std::string line;
  size_t objects = 0;
  // Each JSONL line is one sample, matched by position to the CSV row; the count check after the
  // loop catches a JSONL file with fewer samples, and a longer one would index past the log's
  // samples.
  while (std::getline(lines, line)) {
    const auto sample = nlohmann::json::parse(line);
    EXPECT_EQ(sample["voltage_mv"], *log.samples[objects].voltageMv);
    ++objects;
  }
  EXPECT_EQ(objects, log.samples.size());
  // rfind with position 0 only tests whether the text starts with the XML declaration.
  EXPECT_EQ(ReadText(Path("run.svg")).rfind("<?xml", 0), 0u);
}

// Outputs that exist are kept unless --force; --log - puts the rows on standard output and the
// summary on standard error.
TEST_F(MonitorCommand, FilesAreNotReplacedWithoutForce) {
  // Marker texts show afterwards whether a refused run left the files untouched.
  std::ofstream(Path("run.csv")) << "keep me\n";
  std::ofstream(Path("run.svg")) << "keep me too\n";
  SimRun run = Sim({"monitor", "--duration", "5s", "--log", "run.csv"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("run.csv exists"), std::string::npos) << run.err;
  EXPECT_EQ(ReadText(Path("run.csv")), "keep me\n");
  // new.csv does not exist, but run.svg does, so the run is refused before anything is written,
  // new.csv included.
  run = Sim({"monitor", "--duration", "5s", "--log", "new.csv", "--plot", "run.svg"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_FALSE(std::ifstream(Path("new.csv")).good()) << "nothing started";

  run = Sim({"monitor", "--duration", "5s", "--log", "run.csv", "--force"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // A 5 s run gives five rows, at 0 to 4 s.
  EXPECT_EQ(Log("run.csv").samples.size(), 5u);
  run = Sim({"plot", "run.csv", "-o", "run.svg"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(ReadText(Path("run.svg")), "keep me too\n");
  run = Sim({"plot", "run.csv", "-o", "run.svg", "--force", "--title", "bench pack"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // On success, plot prints the path it wrote.
  EXPECT_EQ(run.out, "run.svg\n");
  EXPECT_NE(ReadText(Path("run.svg")).find("bench pack"), std::string::npos);

  // With --log -, the rows go to standard output and parse as a log on their own, so the summary
  // has to be on standard error.
  run = Sim({"monitor", "--duration", "3s", "--log", "-"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  MonitorLog log;
  std::string error;
  EXPECT_TRUE(ParseMonitorLog(run.out, log, error)) << error << run.out;
  EXPECT_EQ(log.samples.size(), 3u);
  EXPECT_NE(run.err.find("Stopped:          duration reached"), std::string::npos) << run.err;
}

// A full disk (the file size limit), a lost bridge, Ctrl+C: each ends with a clear line and
// its exit code, and the log ends on a complete row with every sample read so far.
TEST_F(MonitorCommand, EndsKeepTheLogWhole) {
  // Without --duration or --until, only the failing log ends this run: the 4000-byte limit allows
  // the header and a handful of rows.
  SimRun run = Sim({"monitor", "--log", "full.csv"}, {"BRENNOLT_SIM_LOAD=discharge:1000"}, 4000);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("brennolt-sim: monitor: log full.csv: File too large"), std::string::npos)
      << run.err;
  std::string text = ReadText(Path("full.csv"));
  EXPECT_LE(text.size(), 4000u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_GT(Log("full.csv").samples.size(), 5u);

  // Detection (4 transactions), the identity (11), the check for PEC (1), then 12 reads a
  // sample.
  run = Sim({"monitor", "--log", "lost.csv"},
            {"BRENNOLT_SIM_FAULT=unplug-after=" + std::to_string(4 + 11 + 1 + 12 * 20 + 2)});
  // The unplug comes after 4 + 11 + 1 + 12 × 20 + 2 = 258 transactions: twenty whole samples and
  // two reads into the 21st, so 21 rows, the last with its voltage but no current.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("the bridge was lost"), std::string::npos) << run.err;
  const MonitorLog lost = Log("lost.csv");
  ASSERT_EQ(lost.samples.size(), 21u);
  EXPECT_TRUE(lost.samples.back().voltageMv.has_value());
  EXPECT_FALSE(lost.samples.back().currentMa.has_value());

  // Eight hours on the virtual clock, interrupted after 300 ms of real time; the interrupted line
  // is in the summary on standard output here.
  run = Sim({"monitor", "--duration", "8h", "--log", "stopped.csv"}, {}, -1, 300);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("interrupted (Ctrl+C)"), std::string::npos) << run.out;
  text = ReadText(Path("stopped.csv"));
  EXPECT_EQ(text.back(), '\n');
  const size_t rows = Log("stopped.csv").samples.size();
  EXPECT_GT(rows, 0u);
  // 28,800 is one row a second for 8 h, so fewer rows means the run stopped early.
  EXPECT_LT(rows, 28'800u);
}

}  // namespace
