// Recorded traces played back to the whole program: every fixture in tests/trace/data (a trace,
// the keys of its session one per line, and the screen the session showed) must give the same
// screen with the library sending exactly the recorded reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "app/startup.h"
#include "core/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cp2112/cp2112_transport.h"
#include "platform/hidsmbus.h"
#include "tests/support/portable.h"
#include "tests/trace/replay_transport.h"

namespace {

namespace fs = std::filesystem;
using replay::Bytes;
using replay::ReplayTransport;
using replay::TraceLine;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Slurp(FILE* f) {
  std::string text;
  std::fflush(f);
  std::rewind(f);
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  return text;
}

// The recorded sessions: every NAME.trace of the data folder (with NAME.keys and NAME.screen).
std::vector<std::string> FixtureNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(BRENNOLT_TRACE_DATA, ec)) {
    if (entry.path().extension() == ".trace") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

fs::path DataFile(const std::string& name, const char* extension) {
  return fs::path(BRENNOLT_TRACE_DATA) / (name + extension);
}

std::vector<TraceLine> Parse(const std::string& text, replay::TraceBridge* bridge = nullptr) {
  std::vector<TraceLine> lines;
  std::string error;
  EXPECT_TRUE(replay::ParseTrace(text, lines, error, bridge)) << error;
  return lines;
}

struct Played {
  int exitCode = -1;
  std::string out;
  std::string mismatch;
  size_t remaining = 0;
  int traceStatusRequests = 0;     // in transfers, by the recorded host
  int libraryStatusRequests = 0;   // in transfers, by the library replayed
  std::vector<std::string> files;  // what the session left in its working directory
};

// Runs the program in this process over the trace, with keys as its whole standard input, in
// a fresh working directory (R and 7 write their image files there).
Played PlayProgram(const std::vector<TraceLine>& lines, const std::string& keys,
                   replay::TraceBridge bridge = {}) {
  Played played;
  const std::string dir = MakeTempDirectory("brennolt-replay-");
  EXPECT_FALSE(dir.empty());
  const fs::path before = fs::current_path();
  fs::current_path(dir);

  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  FILE* in = std::tmpfile();
  std::fputs(keys.c_str(), in);
  std::rewind(in);
  con::SetStreams(out, err, in);
  clk::UseVirtual(true);
  ResetGaugeSession();
  ReplayTransport transport(lines, bridge);
  Cp2112UseTransport(&transport);

  played.exitCode = RunProgram();
  // A session that ended on an error may have left the bridge open.
  HidSmbus_Close(session.deviceHandle);

  Cp2112UseTransport(nullptr);
  con::SetStreams(nullptr, nullptr, nullptr);
  clk::UseVirtual(false);
  played.out = Slurp(out);
  std::fclose(out);
  std::fclose(err);
  std::fclose(in);
  played.mismatch = transport.Mismatch();
  played.remaining = transport.Remaining();
  played.traceStatusRequests = transport.TraceStatusRequests();
  played.libraryStatusRequests = transport.LibraryStatusRequests();
  for (const auto& entry : fs::directory_iterator(dir)) {
    played.files.push_back(entry.path().filename().string());
  }
  std::sort(played.files.begin(), played.files.end());
  fs::current_path(before);
  fs::remove_all(dir);
  return played;
}

class RecordedSession : public ::testing::TestWithParam<std::string> {
 protected:
  std::vector<TraceLine> Lines(replay::TraceBridge* bridge = nullptr) const {
    return Parse(ReadText(DataFile(GetParam(), ".trace")), bridge);
  }
  std::string Keys() const { return ReadText(DataFile(GetParam(), ".keys")); }
  std::string Screen() const { return ReadText(DataFile(GetParam(), ".screen")); }
};

TEST(RecordedSessions, EveryTraceComesWithItsKeysAndScreen) {
  const std::vector<std::string> names = FixtureNames();
  ASSERT_FALSE(names.empty()) << "no traces in " << BRENNOLT_TRACE_DATA;
  for (const std::string& name : names) {
    EXPECT_TRUE(fs::is_regular_file(DataFile(name, ".keys"))) << name;
    EXPECT_TRUE(fs::is_regular_file(DataFile(name, ".screen"))) << name;
  }
}

TEST_P(RecordedSession, ReplaysToTheRecordedScreen) {
  replay::TraceBridge bridge;
  const std::vector<TraceLine> lines = Lines(&bridge);
  EXPECT_TRUE(bridge.known) << "the trace does not name its bridge";
  const Played played = PlayProgram(lines, Keys(), bridge);
  EXPECT_EQ(played.mismatch, "");
  EXPECT_EQ(played.remaining, 0u) << "the session ended before the trace did";
  EXPECT_EQ(played.out, Screen());
  EXPECT_EQ(played.exitCode, 0);
  EXPECT_EQ(played.libraryStatusRequests, played.traceStatusRequests);
  EXPECT_GT(played.libraryStatusRequests, 0);
}

// The trace the library writes while replaying has the recorded reports, line for line.
TEST_P(RecordedSession, TracingAReplayWritesTheSameReports) {
  const std::string dir = MakeTempDirectory("brennolt-retrace-");
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + "/again.trace";
  ASSERT_TRUE(SetEnvironment("BRENNOLT_TRACE", path.c_str()));
  const std::vector<TraceLine> lines = Lines();
  const Played played = PlayProgram(lines, Keys());
  UnsetEnvironment("BRENNOLT_TRACE");
  EXPECT_EQ(played.mismatch, "");
  const std::string text = ReadText(path);
  // The header names the pair the program opened; the library's calls are comments.
  EXPECT_NE(text.find("\n# bridge VID 0x10C4 PID 0xEA90 index 0\n"), std::string::npos);
  EXPECT_NE(text.find("\n# HidSmbus_Open(index 0, VID 0x10C4, PID 0xEA90) = 0x00\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n# HidSmbus_TransferStatusRequest() = 0x00\n"), std::string::npos);
  const std::vector<TraceLine> again = Parse(text);
  ASSERT_EQ(again.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(again[i].kind, lines[i].kind) << "line " << lines[i].number;
    ASSERT_EQ(again[i].bytes, lines[i].bytes) << "line " << lines[i].number;
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Data, RecordedSession, ::testing::ValuesIn(FixtureNames()),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// A trace written by hand from the report layouts, played to the library alone: the reports
// nobody asked for after the configuration are dropped, the busy answer is polled through, and
// the read delivers the bytes of the trace.
TEST(Replay, PlaysAHandWrittenTraceToTheLibrary) {
  const std::vector<TraceLine> lines = Parse(
      "# brennolt trace 1: brennolt 0.2.0, bridge part 0x0c version 2\n"
      "0.000 F< 05 0c 02\n"
      "0.000 F< 06 00 01 86 a0 02 00 00 00 00 00 00 00 00\n"
      "0.120 F> 06 00 00 c3 50 02 00 03 84 03 84 00 00 0a\n"
      "0.900 I< 16 00 00 00 00 00 00\n"
      "0.950 I< 13 00 00\n"
      "1.210 O> 11 16 00 02 01 0d\n"
      "2.305 O> 15 01\n"
      "3.010 I< 16 01 02 00 00 00 00\n"
      "4.400 O> 15 01\n"
      "5.020 I< 16 02 05 00 00 00 02\n"
      "5.800 O> 12 00 02\n"
      "6.700 I< 13 00 02 34 12\n");
  ReplayTransport transport(lines);
  clk::UseVirtual(true);
  Cp2112UseTransport(&transport);
  HID_SMBUS_DEVICE handle = nullptr;
  ASSERT_EQ(HidSmbus_Open(&handle, 0, 0x10C4, 0xEA90), HID_SMBUS_SUCCESS);
  EXPECT_EQ(HidSmbus_SetSmbusConfig(handle, 50000, 0x02, 0, 900, 900, 0, 10), HID_SMBUS_SUCCESS);
  const uint8_t command[1] = {0x0D};
  EXPECT_EQ(HidSmbus_AddressReadRequest(handle, 0x16, 2, 1, command), HID_SMBUS_SUCCESS);
  EXPECT_EQ(HidSmbus_TransferStatusRequest(handle), HID_SMBUS_SUCCESS);
  uint8_t s0 = 0, s1 = 0;
  uint16_t retries = 0, count = 0;
  EXPECT_EQ(HidSmbus_GetTransferStatusResponse(handle, &s0, &s1, &retries, &count),
            HID_SMBUS_SUCCESS);
  EXPECT_EQ(s0, HID_SMBUS_S0_COMPLETE);
  EXPECT_EQ(HidSmbus_ForceReadResponse(handle, 2), HID_SMBUS_SUCCESS);
  uint8_t status = 0xEE, buffer[64] = {}, n = 0;
  EXPECT_EQ(HidSmbus_GetReadResponse(handle, &status, buffer, 64, &n), HID_SMBUS_SUCCESS);
  EXPECT_EQ(Bytes(buffer, buffer + n), (Bytes{0x34, 0x12}));
  HidSmbus_Close(handle);
  Cp2112UseTransport(nullptr);
  clk::UseVirtual(false);
  EXPECT_EQ(transport.Mismatch(), "");
  EXPECT_EQ(transport.Remaining(), 0u);
}

// --- How much a trace may differ from the library's own polling, and what it may not.

const char* kBatteryReport = "bq9000-report";

bool IsStatusRequest(const TraceLine& line) {
  return line.kind == "O>" && !line.bytes.empty() && line.bytes[0] == 0x15;
}

// The answer that ends a transfer: a transfer status that is not "busy".
bool IsFinalStatus(const TraceLine& line) {
  return line.kind == "I<" && line.bytes.size() >= 2 && line.bytes[0] == 0x16 &&
         line.bytes[1] != 0x01;
}

// A new trace in which edit has replaced each transfer's last status request and its final
// answer.
template <typename Edit>
std::vector<TraceLine> AroundFinalAnswers(const std::vector<TraceLine>& lines, Edit edit) {
  std::vector<TraceLine> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (IsStatusRequest(lines[i]) && i + 1 < lines.size() && IsFinalStatus(lines[i + 1])) {
      edit(lines[i], lines[i + 1], out);
      ++i;
    } else {
      out.push_back(lines[i]);
    }
  }
  return out;
}

struct Variation {
  const char* name;
  std::vector<TraceLine> (*make)(const std::vector<TraceLine>&);
  int libraryAsks;  // the library's status requests against the trace's: -1 fewer, 0, 1 more
};

std::vector<TraceLine> ThreeBusyAnswersFirst(const std::vector<TraceLine>& lines) {
  return AroundFinalAnswers(
      lines, [](const TraceLine& request, const TraceLine& final, std::vector<TraceLine>& out) {
        TraceLine busy = final;
        std::fill(busy.bytes.begin() + 1, busy.bytes.end(), 0);
        busy.bytes[1] = 0x01;  // S0 busy
        busy.bytes[2] = 0x02;  // S1 reading
        for (int i = 0; i < 3; ++i) {
          out.push_back(request);
          out.push_back(busy);
        }
        out.push_back(request);
        out.push_back(final);
      });
}

// The host asked again before the answer came (a request taken for lost, say).
std::vector<TraceLine> AskedTwiceForOneAnswer(const std::vector<TraceLine>& lines) {
  return AroundFinalAnswers(
      lines, [](const TraceLine& request, const TraceLine& final, std::vector<TraceLine>& out) {
        out.push_back(request);
        out.push_back(request);
        out.push_back(final);
      });
}

// The bridge answered busy, then the final state, to one request.
std::vector<TraceLine> BusyAndFinalToOneRequest(const std::vector<TraceLine>& lines) {
  return AroundFinalAnswers(
      lines, [](const TraceLine& request, const TraceLine& final, std::vector<TraceLine>& out) {
        TraceLine busy = final;
        std::fill(busy.bytes.begin() + 1, busy.bytes.end(), 0);
        busy.bytes[1] = 0x01;
        out.push_back(request);
        out.push_back(busy);
        out.push_back(final);
      });
}

TEST(Replay, ToleratesADifferentNumberOfStatusRequestsAndBusyAnswers) {
  const std::vector<TraceLine> recorded = Parse(ReadText(DataFile(kBatteryReport, ".trace")));
  const std::string keys = ReadText(DataFile(kBatteryReport, ".keys"));
  const std::string screen = ReadText(DataFile(kBatteryReport, ".screen"));
  const Variation variations[] = {
      {"three busy answers before each final one", ThreeBusyAnswersFirst, 0},
      {"the host asked twice for one answer", AskedTwiceForOneAnswer, -1},
      {"busy and final answered to one request", BusyAndFinalToOneRequest, 1},
  };
  for (const Variation& v : variations) {
    SCOPED_TRACE(v.name);
    const std::vector<TraceLine> lines = v.make(recorded);
    ASSERT_NE(lines.size(), recorded.size()) << "the variation changed nothing";
    const Played played = PlayProgram(lines, keys);
    EXPECT_EQ(played.mismatch, "");
    EXPECT_EQ(played.remaining, 0u);
    EXPECT_EQ(played.out, screen);
    EXPECT_EQ((played.libraryStatusRequests > played.traceStatusRequests) -
                  (played.libraryStatusRequests < played.traceStatusRequests),
              v.libraryAsks)
        << played.libraryStatusRequests << " against " << played.traceStatusRequests;
  }
}

TEST(Replay, ADepartureFromTheTraceFailsTheSession) {
  const std::vector<TraceLine> recorded = Parse(ReadText(DataFile(kBatteryReport, ".trace")));
  const std::string keys = ReadText(DataFile(kBatteryReport, ".keys"));
  const std::string screen = ReadText(DataFile(kBatteryReport, ".screen"));

  // The recorded host read another register than the library does.
  std::vector<TraceLine> otherRegister = recorded;
  const auto request =
      std::find_if(otherRegister.begin(), otherRegister.end(),
                   [](const TraceLine& l) { return l.kind == "O>" && l.bytes[0] == 0x11; });
  ASSERT_NE(request, otherRegister.end());
  request->bytes.back() ^= 0x01;
  // The trace ends in the middle of the session.
  std::vector<TraceLine> cut(recorded.begin(),
                             recorded.begin() + static_cast<std::ptrdiff_t>(recorded.size() / 2));
  // A feature report answered where the bridge's reports are asked for.
  std::vector<TraceLine> featureFirst = recorded;
  featureFirst.insert(featureFirst.begin(), TraceLine{0, 0, "F>", Bytes{0x01, 0x01}});

  const replay::TraceBridge anyBridge;
  const replay::TraceBridge otherPair{true, 0x10C4, 0xEA91, 0};

  const struct {
    const char* name;
    const std::vector<TraceLine>& lines;
    const replay::TraceBridge& bridge;
    const char* expected;
  } cases[] = {
      {"another register", otherRegister, anyBridge, "where the trace has line"},
      {"trace cut short", cut, anyBridge, "after the end of the trace"},
      {"a report the library never sends", featureFirst, anyBridge,
       "where the trace has line 0 F> 01 01"},
      {"recorded on another VID/PID pair", recorded, otherPair,
       "the program opened VID 0x10C4 PID 0xEA90 index 0, not the trace's bridge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Played played = PlayProgram(c.lines, keys, c.bridge);
    EXPECT_NE(played.mismatch.find(c.expected), std::string::npos) << played.mismatch;
    EXPECT_NE(played.out, screen);
  }
}

}  // namespace
