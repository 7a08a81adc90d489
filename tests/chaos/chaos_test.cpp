// Sessions of the built brennolt-sim behind a bridge and bus that misbehave on purpose
// (BRENNOLT_SIM_FAULT=chaos=SEED:PERMILLE), over every pack and command, with earlier image
// files in place. Each session is checked against what a user must be able to rely on:
// - no crash and no hang, and the menu back after the command;
// - a fault costs at most its own transfer: on the bench's clock the session takes no longer
//   than the same session without faults plus a bound for each fault injected (a library out
//   of step with the chip would pay on every later transfer);
// - no Done or OK line in the command after a failure it reported;
// - " OK!" only when the pack holds the image; an erase's Done only over an erased flash, a
//   reset's only when the gauge got it;
//   a Boot ROM left only by key E, and its Done only when it was left (a calibration mode left
//   only by the reset, key 9);
// - every earlier image file byte for byte as it was, or complete after its Done line and
//   equal to the pack's flash (unless read data had bits flipped, which no host can see);
//   no temporary file left.
// The campaign's size: BRENNOLT_CHAOS_SESSIONS (default 480) from seed BRENNOLT_CHAOS_FIRST
// (default 1); scripts/chaos.sh runs any number. A seed that ever failed stays below as a
// fixed case.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/faults/sim_session.h"

namespace {

using faults::RunSim;
using faults::SimResult;

const std::string kPrompt = "ВАШ ВЫБОР: ";

struct Scenario {
  const char* name;
  const char* pack;
  const char* keys;  // the command's key and its answers, one per line
  int transactions;  // about what the command costs, to spread the faults evenly
};

const Scenario kScenarios[] = {
    {"Report9000", "bq9000", "1\n", 34},
    {"Report8030", "bq8030", "5\n", 34},
    {"Report8050", "bq8050", "3\n", 34},
    {"ReportCalibration", "bq9000-cal", "1\n", 34},
    {"ReportInBootRom", "bq9000-rom", "1\n", 34},
    {"Report8050InBootRom", "bq8050-rom", "3\n", 34},
    {"Reset", "bq9000", "9\n", 6},
    {"ResetCalibration", "bq9000-cal", "9\n", 6},
    {"CalibrationBackup", "bq9000-cal", "7\n", 771},
    {"Read9000", "bq9000-rom", "R\nn\n", 514},
    {"Read9000Program", "bq9000-rom", "R\ny\n", 4098},
    {"Read8030", "bq8030-rom", "R\n", 130},
    {"Read8050", "bq8050-rom", "R\n", 130},
    {"Write9000", "bq9000-rom", "W\n", 771},
    {"Write8030", "bq8030-rom", "W\n", 195},
    {"Write8050", "bq8050-rom", "W\n", 195},
    {"Erase9000", "bq9000-rom", "C\n", 4},
    {"Exit9000", "bq9000-rom", "E\n", 4},
    {"Exit8030", "bq8030-rom", "E\n", 4},
    {"Exit8050", "bq8050-rom", "E\n", 4},
};
constexpr size_t kScenarioCount = sizeof kScenarios / sizeof kScenarios[0];

// One session: the scenario, the bridge and the fault plan all follow from the seed.
struct Session {
  uint64_t seed = 0;
  const Scenario* scenario = nullptr;
  int bridgeVersion = 2;
  bool timing = false;
  int permille = 0;
};

Session SessionOf(uint64_t seed) {
  Session s;
  s.seed = seed;
  s.scenario = &kScenarios[seed % kScenarioCount];
  s.bridgeVersion = 1 + static_cast<int>((seed / kScenarioCount) % 3);
  s.timing = (seed / (3 * kScenarioCount)) % 2 == 1;
  // About three faults in a session, whatever the command costs.
  s.permille = std::max(1, std::min(250, 3000 / s.scenario->transactions));
  return s;
}

std::string Describe(const Session& s) {
  std::ostringstream text;
  text << "seed " << s.seed << ": " << s.scenario->name << ", BRENNOLT_SIM=" << s.scenario->pack
       << " BRENNOLT_SIM_FAULT=chaos=" << s.seed << ":" << s.permille
       << " BRENNOLT_SIM_BRIDGE=" << s.bridgeVersion << (s.timing ? " BRENNOLT_SIM_TIMING=1" : "")
       << ", keys " << ::testing::PrintToString(std::string(s.scenario->keys) + "0\n");
  return text.str();
}

// Texts that say a transfer, a row or a file failed (as in the fault matrix).
const char* const kFailureMarks[] = {
    "error: 0x",          "HID_SMBUS_",         "FAILED",
    "Read error at row",  "Block verify fail",  "Error Read EEPROM",
    "Error opening file", "Error writing file", "Error reading file",
};

size_t FirstFailure(const std::string& text) {
  size_t first = std::string::npos;
  for (const char* mark : kFailureMarks) first = std::min(first, text.find(mark));
  return first;
}

bool HasSuccessLine(const std::string& text) {
  return text.find("Done") != std::string::npos || text.find(" OK!") != std::string::npos;
}

bool Small(const Scenario& s) {
  return std::string(s.pack).rfind("bq80", 0) == 0;
}

std::string Family(const Scenario& s) {
  return std::string(s.pack).substr(0, 6);
}

std::string WriteImage(size_t size) {
  std::string image(size, '\0');
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<char>((i * 37 + i / 32) & 0x7F);
  return image;
}

std::string Earlier(const char* name) {
  return std::string("earlier ") + name + " kept by the user";
}

// The fresh pack's flash of each family, read once without faults.
struct Flash {
  std::string data;
  std::string program;
};

const Flash& FreshFlash(const std::string& family) {
  static std::mutex lock;
  static std::map<std::string, Flash> flashes;
  std::lock_guard<std::mutex> hold(lock);
  auto found = flashes.find(family);
  if (found != flashes.end()) return found->second;
  faults::TempDir dir;
  const SimResult run = RunSim({dir.Path(),
                                family == "bq9000" ? "R\ny\n0\n" : "R\n0\n",
                                {"BRENNOLT_SIM=" + family + "-rom"}});
  Flash flash;
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_TRUE(faults::ReadFile(dir / "EEPROM.bin", flash.data));
  if (family == "bq9000") {
    EXPECT_TRUE(faults::ReadFile(dir / "PROGRAM.bin", flash.program));
  }
  return flashes[family] = flash;
}

std::map<std::string, uint64_t> ParseStats(const std::string& line) {
  std::map<std::string, uint64_t> values;
  std::istringstream words(line);
  std::string word;
  while (words >> word) {
    const size_t eq = word.find('=');
    if (eq == std::string::npos) continue;
    values[word.substr(0, eq)] = std::strtoull(word.c_str() + eq + 1, nullptr, 10);
  }
  return values;
}

// The bench's clock at the end of the same session without faults.
uint64_t CleanClockMs(const Session& session) {
  static std::mutex lock;
  static std::map<std::string, uint64_t> clocks;
  const Scenario& s = *session.scenario;
  const std::string key = std::string(s.name) + "/" + std::to_string(session.bridgeVersion) +
                          (session.timing ? "/timed" : "");
  std::lock_guard<std::mutex> hold(lock);
  auto found = clocks.find(key);
  if (found != clocks.end()) return found->second;
  faults::TempDir dir;
  faults::WriteFile(dir / "EEPROM-WR.bin", WriteImage(Small(s) ? 2048 : 8192));
  std::vector<std::string> settings = {
      std::string("BRENNOLT_SIM=") + s.pack,
      "BRENNOLT_SIM_BRIDGE=" + std::to_string(session.bridgeVersion),
      "BRENNOLT_SIM_STATS=" + (dir / "stats"),
  };
  if (session.timing) settings.push_back("BRENNOLT_SIM_TIMING=1");
  const SimResult run = RunSim({dir.Path(), std::string(s.keys) + "0\n", settings});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  std::string line;
  EXPECT_TRUE(faults::ReadFile(dir / "stats", line));
  const size_t at = line.find("clock_ms=");
  return clocks[key] =
             at == std::string::npos ? 0 : std::strtoull(line.c_str() + at + 9, nullptr, 10);
}

// The most one fault may cost on the bench's clock: a transfer busy until the library gives
// it up (both time-outs and the grace, 1.9 s), its cancel, and getting back in step.
constexpr uint64_t kFaultCostMs = 2500;

// What the campaign injected, by kind, over all its sessions.
std::mutex countsLock;
std::map<std::string, uint64_t> injected;
uint64_t sessionsRun = 0;

const char* const kFaultKinds[] = {
    "address-nack",      "arbitration-lost",  "bus-timeout", "busy-until-cancelled",
    "status-delayed",    "status-repeated",   "status-lost", "read-data-lost",
    "read-data-short",   "read-data-flipped", "output-lost", "row-write-dropped",
    "row-write-flipped", "bridge-gone",
};

// Runs one session and checks it; returns the failures found (empty when it holds).
void RunAndCheck(const Session& session) {
  SCOPED_TRACE(Describe(session));
  const Scenario& s = *session.scenario;
  const Flash& fresh = FreshFlash(Family(s));
  faults::TempDir dir;
  const size_t dataSize = Small(s) ? 2048 : 8192;
  const std::string image = WriteImage(dataSize);
  struct Earlier {
    const char* name;
    const char* doneLine;         // nullptr: never replaced
    char key;                     // the command whose Done line counts
    const std::string* contents;  // what it holds when complete (the pack's flash)
  };
  const Earlier files[] = {
      {"EEPROM.bin", "Reading EEPROM(data) = Done!", 'R', &fresh.data},
      {"PROGRAM.bin", "Reading Program flash = Done!", 'R', &fresh.program},
      {"EEPROM-BACKUP.bin", "Reading EEPROM(data) = Done!", '7', &fresh.data},
      {"EEPROM-WR.bin", nullptr, 0, &image},
  };
  for (const Earlier& f : files)
    faults::WriteFile(dir / f.name, f.doneLine ? ::Earlier(f.name) : image);
  const std::string stateDir = dir / "state";
  const std::string statsFile = dir / "stats";

  std::vector<std::string> settings = {
      std::string("BRENNOLT_SIM=") + s.pack,
      "BRENNOLT_SIM_FAULT=chaos=" + std::to_string(session.seed) + ":" +
          std::to_string(session.permille),
      "BRENNOLT_SIM_BRIDGE=" + std::to_string(session.bridgeVersion),
      "BRENNOLT_SIM_STATE=" + stateDir,
      "BRENNOLT_SIM_STATS=" + statsFile,
  };
  if (session.timing) settings.push_back("BRENNOLT_SIM_TIMING=1");
  const SimResult run = RunSim({dir.Path(), std::string(s.keys) + "0\n", settings, false, 30000});

  ASSERT_FALSE(run.timedOut) << "still running after the time limit\n" << run.out;
  ASSERT_EQ(run.exitCode, 0) << "crashed or failed\n" << run.out << run.err;
  std::string statsLine;
  ASSERT_TRUE(faults::ReadFile(statsFile, statsLine)) << "no stats";
  const std::map<std::string, uint64_t> stats = ParseStats(statsLine);
  {
    std::lock_guard<std::mutex> hold(countsLock);
    ++sessionsRun;
    for (const char* kind : kFaultKinds) injected[kind] += stats.count(kind) ? stats.at(kind) : 0;
  }
  const bool flipped = stats.count("read-data-flipped") && stats.at("read-data-flipped") > 0;
  const uint64_t clean = CleanClockMs(session);
  EXPECT_LE(stats.at("clock_ms"), clean + stats.at("faults") * kFaultCostMs)
      << stats.at("faults") << " faults cost more than their own transfers (" << clean
      << " ms without them)";

  // The command: from the prompt that took its key to the next prompt.
  const size_t keyAt = run.out.find(kPrompt);
  ASSERT_NE(keyAt, std::string::npos) << run.out;
  const size_t nextMenu = run.out.find(kPrompt, keyAt + kPrompt.size());
  ASSERT_NE(nextMenu, std::string::npos) << "the menu did not come back\n" << run.out;
  const std::string command = run.out.substr(keyAt, nextMenu - keyAt);

  const size_t failure = FirstFailure(command);
  if (failure != std::string::npos) {
    EXPECT_FALSE(HasSuccessLine(command.substr(failure))) << "a Done or OK line after a failure\n"
                                                          << command.substr(failure);
  }

  // The pack's flash at the end.
  std::string flash;
  if (!faults::ReadFile(stateDir + "/" + Family(s) + "-data.bin", flash)) flash = fresh.data;
  if (command.find(" OK!") != std::string::npos) {
    EXPECT_EQ(flash, image) << "OK over a flash that does not hold the image\n" << command;
  }
  if (command.find("Reset Device bq9000 = Done!") != std::string::npos) {
    EXPECT_GE(stats.at("gauge_resets"), 1u) << "Done, and the gauge never got the reset";
  }
  if (command.find("Erasing EEPROM(data) flash = Done!") != std::string::npos) {
    EXPECT_EQ(flash, std::string(flash.size(), '\xFF')) << "Done over a flash not erased";
  }
  const std::string startMode = std::string(s.pack).find("-rom") != std::string::npos ? "boot-rom"
                                : std::string(s.pack).find("-cal") != std::string::npos
                                    ? "calibration"
                                    : "firmware";
  const std::string endMode =
      statsLine.substr(statsLine.find("gauge_mode=") + 11,
                       statsLine.find_first_of(" \n", statsLine.find("gauge_mode=")) -
                           statsLine.find("gauge_mode=") - 11);
  if (s.keys[0] == 'E') {
    if (command.find("Exiting Boot-ROM - Done") != std::string::npos) {
      EXPECT_EQ(endMode, "firmware") << "Done, and the gauge still in its Boot ROM";
    }
  } else if (s.keys[0] == '9' && endMode == "firmware") {
    // The reset restarts the firmware, from calibration mode too.
  } else {
    EXPECT_EQ(endMode, startMode) << "the gauge left its mode outside keys E and 9\n" << run.out;
  }

  const char key = s.keys[0];
  for (const Earlier& f : files) {
    std::string bytes;
    ASSERT_TRUE(faults::ReadFile(dir / f.name, bytes)) << f.name << " is gone";
    const bool done = f.doneLine && key == f.key && command.find(f.doneLine) != std::string::npos;
    if (bytes == (f.doneLine ? ::Earlier(f.name) : image)) continue;
    EXPECT_TRUE(done) << f.name << " changed without its Done line\n" << command;
    EXPECT_EQ(bytes.size(), f.contents->size()) << f.name << " is not complete";
    if (!flipped) {
      EXPECT_TRUE(bytes == *f.contents) << f.name << " differs from the pack's flash";
    }
  }
  for (const std::string& name : faults::ListDir(dir.Path()))
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name << " left behind";
}

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// The campaign in shards, so that ctest can run them side by side.
constexpr int kShards = 8;

class Campaign : public ::testing::TestWithParam<int> {};

TEST_P(Campaign, EverySessionKeepsTheInvariants) {
  const uint64_t first = EnvNumber("BRENNOLT_CHAOS_FIRST", 1);
  const uint64_t count = EnvNumber("BRENNOLT_CHAOS_SESSIONS", 480);
  for (uint64_t seed = first + static_cast<uint64_t>(GetParam()); seed < first + count;
       seed += kShards) {
    RunAndCheck(SessionOf(seed));
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, Campaign, ::testing::Range(0, kShards));

// Sessions that once broke an invariant, spelt out so that a change of the campaign's table
// does not move them: each took more than its faults' own transfers on the library that kept
// counting a lost status answer (a standing offset after it).
struct Fixed {
  const char* scenario;
  uint64_t seed;
  int permille;
  int bridgeVersion;
  bool timing;
};

void PrintTo(const Fixed& f, std::ostream* os) {
  *os << f.scenario << " seed " << f.seed;
}

class FixedSession : public ::testing::TestWithParam<Fixed> {};

TEST_P(FixedSession, KeepsTheInvariants) {
  const Fixed& f = GetParam();
  Session session;
  session.seed = f.seed;
  for (const Scenario& s : kScenarios)
    if (std::string(s.name) == f.scenario) session.scenario = &s;
  ASSERT_NE(session.scenario, nullptr) << f.scenario;
  session.permille = f.permille;
  session.bridgeVersion = f.bridgeVersion;
  session.timing = f.timing;
  RunAndCheck(session);
}

INSTANTIATE_TEST_SUITE_P(
    Regressions, FixedSession,
    ::testing::Values(
        Fixed{"Read9000Program", 7, 1, 1, false}, Fixed{"Write8030", 28, 15, 2, false},
        Fixed{"Read9000Program", 41, 1, 3, false}, Fixed{"Write8050", 46, 15, 3, false},
        Fixed{"CalibrationBackup", 90, 3, 3, true}, Fixed{"Read9000", 125, 5, 2, false},
        Fixed{"CalibrationBackup", 141, 3, 3, false}, Fixed{"Read9000", 142, 5, 3, false},
        Fixed{"Write9000", 163, 3, 1, true}, Fixed{"Read8050", 179, 23, 2, true},
        Fixed{"Write9000", 197, 3, 3, true}, Fixed{"Read9000", 210, 5, 1, false},
        Fixed{"CalibrationBackup", 226, 3, 2, false}, Fixed{"Write8030", 232, 15, 2, false},
        Fixed{"Write8050", 250, 15, 3, false}, Fixed{"CalibrationBackup", 277, 3, 2, true},
        Fixed{"Read8050", 298, 23, 3, true}, Fixed{"Write8030", 317, 15, 1, false},
        Fixed{"Read9000", 346, 5, 3, false}, Fixed{"Write9000", 367, 3, 1, true},
        Fixed{"Write9000", 384, 3, 2, true}, Fixed{"Read9000Program", 398, 1, 3, true}),
    [](const ::testing::TestParamInfo<Fixed>& info) {
      return std::string(info.param.scenario) + "_" + std::to_string(info.param.seed);
    });

// One status answer lost in a whole R + y on the program flash (seed 88 loses exactly one):
// it costs the wait before the request is asked again and a few quiet milliseconds to get
// back in step, and not a single transfer more.
TEST(LostStatusAnswer, CostsAtMostItsOwnTransferInAWholeRead) {
  std::map<std::string, uint64_t> stats[2];
  for (int chaos = 0; chaos < 2; ++chaos) {
    faults::TempDir dir;
    std::vector<std::string> settings = {"BRENNOLT_SIM=bq9000-rom", "BRENNOLT_SIM_TIMING=1",
                                         "BRENNOLT_SIM_STATS=" + (dir / "stats")};
    if (chaos == 1) settings.push_back("BRENNOLT_SIM_FAULT=chaos=88:1");
    const SimResult run = RunSim({dir.Path(), "R\ny\n0\n", settings});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Reading Program flash = Done!"), std::string::npos) << run.out;
    std::string line;
    ASSERT_TRUE(faults::ReadFile(dir / "stats", line));
    stats[chaos] = ParseStats(line);
  }
  ASSERT_EQ(stats[1]["faults"], 1u);
  ASSERT_EQ(stats[1]["status-lost"], 1u);
  EXPECT_LE(stats[1]["reads"] + stats[1]["writes"], stats[0]["reads"] + stats[0]["writes"] + 1);
  EXPECT_LE(stats[1]["clock_ms"], stats[0]["clock_ms"] + 100)
      << "without the fault " << stats[0]["clock_ms"] << " ms";
}

// The figures of the run: sessions and faults by kind.
class CampaignReport : public ::testing::Environment {
 public:
  void TearDown() override {
    if (sessionsRun == 0) return;
    uint64_t total = 0;
    for (const auto& [kind, n] : injected) total += n;
    std::printf(
        "chaos: %llu sessions, %llu faults injected:", static_cast<unsigned long long>(sessionsRun),
        static_cast<unsigned long long>(total));
    for (const char* kind : kFaultKinds)
      std::printf(" %s=%llu", kind, static_cast<unsigned long long>(injected[kind]));
    std::printf("\n");
  }
};

const auto* const kReport = ::testing::AddGlobalTestEnvironment(new CampaignReport);

}  // namespace
