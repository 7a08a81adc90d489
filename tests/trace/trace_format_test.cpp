// The trace as the bridge library writes it (BRENNOLT_TRACE): one line per report in the order
// the transport saw them, exactly its bytes, flushed line by line, and nothing else changed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "platform/clock.h"
#include "platform/cp2112/cp2112_transport.h"
#include "platform/hidsmbus.h"
#include "sim/cp2112_sim.h"
#include "sim/sim_transport.h"
#include "tests/faults/sim_session.h"
#include "tests/support/portable.h"
#include "tests/trace/replay_transport.h"

namespace {

namespace fs = std::filesystem;
using replay::Hex;
using Bytes = std::vector<uint8_t>;

// Reads in binary mode so the trace's bytes and line endings arrive unchanged; a file that cannot
// be opened gives an empty string, which Lines turns into no lines at all.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Splits on '\n' with getline, so a final newline adds no empty last line and the count equals the
// lines written.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A line without its time.
std::string Untimed(const std::string& line) {
  // Drops everything up to and including the first space, e.g. "1234.000 F> 02 08" becomes "F> 02
  // 08", the form Recorder notes; a line with no space comes back whole.
  const size_t space = line.find(' ');
  return space == std::string::npos ? line : line.substr(space + 1);
}

// One register at 0x16 behind the simulated bridge.
class OneRegister : public SmbusTarget {
 public:
  // Any bytes are accepted, but only at 0x16, so a write to another address fails.
  bool Write(uint8_t address, const Bytes&) override { return address == 0x16; }
  // Any non-empty target reads 34 12, then padded with zeros or cut to length: a read of 2 gives
  // {0x34, 0x12}, which is what ReadWord must hand back.
  bool WriteRead(uint8_t address, const Bytes& target, size_t length, Bytes& out) override {
    if (address != 0x16 || target.empty()) return false;
    out = {0x34, 0x12};
    out.resize(length, 0);
    return true;
  }
  // Fills length zeros whatever the address, but reports success only at 0x16.
  bool Read(uint8_t address, size_t length, Bytes& out) override {
    out.assign(length, 0);
    return address == 0x16;
  }
};

// Between the library and the simulated bridge: notes every report that crosses, as
// "KIND hex", to compare with the trace.
class Recorder : public HidTransport {
 public:
  // Keeps a reference, so inner must outlive the recorder; the fixture declares simTransport_
  // before recorder_ for that.
  explicit Recorder(HidTransport& inner) : inner_(inner) {}
  int CountDevices(uint16_t vid, uint16_t pid) override { return inner_.CountDevices(vid, pid); }
  HidOpenResult Open(uint16_t vid, uint16_t pid, uint32_t index) override {
    return inner_.Open(vid, pid, index);
  }
  void Close() override { inner_.Close(); }
  bool IsOpen() const override { return inner_.IsOpen(); }
  // The outgoing report is noted before it is passed on, so a send that fails is still in seen.
  bool SendFeatureReport(const uint8_t* data, size_t size) override {
    seen.push_back("F> " + Hex(data, size));
    return inner_.SendFeatureReport(data, size);
  }
  int GetFeatureReport(uint8_t* data, size_t size) override {
    // Only reads that returned bytes are noted, and with n bytes rather than size, so the note
    // holds what the transport really returned.
    const int n = inner_.GetFeatureReport(data, size);
    if (n > 0) seen.push_back("F< " + Hex(data, static_cast<size_t>(n)));
    return n;
  }
  bool WriteReport(const uint8_t* data, size_t size) override {
    seen.push_back("O> " + Hex(data, size));
    return inner_.WriteReport(data, size);
  }
  int ReadReport(uint8_t* data, size_t size, uint32_t timeoutMs) override {
    const int n = inner_.ReadReport(data, size, timeoutMs);
    if (n > 0) seen.push_back("I< " + Hex(data, static_cast<size_t>(n)));
    return n;
  }

  // Reports in the order they crossed; the test compares this with the trace lines stripped of
  // their times and of the "# " lines.
  std::vector<std::string> seen;

 private:
  HidTransport& inner_;
};

class TraceFormat : public ::testing::Test {
 protected:
  // The library is routed through Recorder, then SimHidTransport, then SimCp2112, then
  // OneRegister, on a virtual clock, with the trace aimed at a fresh directory.
  void SetUp() override {
    dir_ = MakeTempDirectory("brennolt-trace-");
    ASSERT_FALSE(dir_.empty());
    path_ = dir_ + "/bench.trace";
    // Set before any Open; the unwritable-file test changes it between openings and expects each
    // opening to follow it.
    ASSERT_TRUE(SetEnvironment("BRENNOLT_TRACE", path_.c_str()));
    // The virtual clock makes the trace times exact; the timing test moves it with clk::Wait.
    clk::UseVirtual(true);
    sim_.SetVersion(2);
    Cp2112UseTransport(&recorder_);
  }
  void TearDown() override {
    // A handle left open is closed while the recorder is still in place, so that close's reports
    // cross the same path as the test's own.
    if (handle_ != nullptr) HidSmbus_Close(handle_);
    Cp2112UseTransport(nullptr);
    clk::UseVirtual(false);
    UnsetEnvironment("BRENNOLT_TRACE");
    fs::remove_all(dir_);
  }

  // An ASSERT here only returns from this helper; the test body goes on after a failed open.
  void Open() { ASSERT_EQ(HidSmbus_Open(&handle_, 0, 0x10C4, 0xEA90), HID_SMBUS_SUCCESS); }
  void Close() {
    EXPECT_EQ(HidSmbus_Close(handle_), HID_SMBUS_SUCCESS);
    // Cleared so TearDown does not close the same handle twice.
    handle_ = nullptr;
  }

  // The program's read of a word: request, status, forced read, response.
  Bytes ReadWord(uint8_t command) {
    const uint8_t target[1] = {command};
    // Asks 0x16 for 2 bytes after writing the 1-byte target, command; the status values are read
    // but not checked here.
    EXPECT_EQ(HidSmbus_AddressReadRequest(handle_, 0x16, 2, 1, target), HID_SMBUS_SUCCESS);
    EXPECT_EQ(HidSmbus_TransferStatusRequest(handle_), HID_SMBUS_SUCCESS);
    uint8_t s0 = 0, s1 = 0;
    uint16_t retries = 0, count = 0;
    EXPECT_EQ(HidSmbus_GetTransferStatusResponse(handle_, &s0, &s1, &retries, &count),
              HID_SMBUS_SUCCESS);
    EXPECT_EQ(HidSmbus_ForceReadResponse(handle_, 2), HID_SMBUS_SUCCESS);
    uint8_t status = 0, buffer[64] = {}, n = 0;
    EXPECT_EQ(HidSmbus_GetReadResponse(handle_, &status, buffer, 64, &n), HID_SMBUS_SUCCESS);
    // n is the count the library reported, so the result holds only the bytes the bridge returned.
    return Bytes(buffer, buffer + n);
  }

  std::string dir_;
  std::string path_;
  // Declaration order is construction order: each member is built from the one declared before it.
  OneRegister target_;
  SimCp2112 sim_{&target_};
  SimHidTransport simTransport_{&sim_};
  Recorder recorder_{simTransport_};
  HID_SMBUS_DEVICE handle_ = nullptr;
};

TEST_F(TraceFormat, HeaderThenEveryReportExactlyAsTheTransportSawIt) {
  Open();
  // 50000 Hz is 0xC350 and 900 ms is 0x0384, which is why the configuration report below reads c3
  // 50 and 03 84 twice, with retries 10 as 0a.
  ASSERT_EQ(HidSmbus_SetSmbusConfig(handle_, 50000, 0x02, 0, 900, 900, 0, 10), HID_SMBUS_SUCCESS);
  EXPECT_EQ(ReadWord(0x0D), (Bytes{0x34, 0x12}));
  const uint8_t reset[3] = {0x00, 0x01, 0x00};
  ASSERT_EQ(HidSmbus_WriteRequest(handle_, 0x16, reset, 3), HID_SMBUS_SUCCESS);
  Close();

  const std::vector<std::string> lines = Lines(ReadText(path_));
  ASSERT_GE(lines.size(), 2u);
  // The part 0x0c and version 2 come from the simulated bridge, whose version SetUp set.
  EXPECT_EQ(lines[0], std::string("# brennolt trace 1: brennolt-sim ") + BRENNOLT_VERSION +
                          ", bridge part 0x0c version 2");
  EXPECT_EQ(lines[1], "# bridge VID 0x10C4 PID 0xEA90 index 0");
  // A time with exactly three decimals, a direction tag, then one or more lowercase two-digit hex
  // bytes, each after a single space.
  const std::regex shape(R"(\d+\.\d{3} (F>|F<|O>|I<)( [0-9a-f]{2})+)");
  std::vector<std::string> reports;
  std::vector<std::string> calls;
  for (size_t i = 2; i < lines.size(); ++i) {
    // After the header, a line starting "# " is a note of a call rather than a report.
    if (lines[i].rfind("# ", 0) == 0) {
      calls.push_back(lines[i].substr(2));
      continue;
    }
    EXPECT_TRUE(std::regex_match(lines[i], shape)) << lines[i];
    reports.push_back(Untimed(lines[i]));
  }
  // Comparing whole vectors checks count and order together: no report was added, dropped or
  // reordered.
  EXPECT_EQ(reports, recorder_.seen);
  // Each call of the library after the reports it exchanged, with its arguments, its status
  // and what it handed back.
  const std::vector<std::string> expectedCalls = {
      "HidSmbus_Open(index 0, VID 0x10C4, PID 0xEA90) = 0x00",
      "HidSmbus_SetSmbusConfig(50000 Hz, address 0x02, auto read 0, write time-out 900 ms, read "
      "time-out 900 ms, SCL-low time-out 0, retries 10) = 0x00",
      "HidSmbus_AddressReadRequest(0x16, 2 bytes, target 0d) = 0x00",
      "HidSmbus_TransferStatusRequest() = 0x00",
      "HidSmbus_GetTransferStatusResponse() = 0x00 -> S0 0x02, S1 0x05, 0 retries, 2 bytes",
      "HidSmbus_ForceReadResponse(2 bytes) = 0x00",
      "HidSmbus_GetReadResponse(64 bytes room) = 0x00 -> status 0x00, 2 bytes",
      "HidSmbus_WriteRequest(0x16, 3 bytes) = 0x00",
      "HidSmbus_Close() = 0x00",
  };
  EXPECT_EQ(calls, expectedCalls);
  // expectedCalls[7] is the WriteRequest; the line just above its note must be its Data Write,
  // showing that a call's note follows its own reports.
  const auto write = std::find(lines.begin(), lines.end(), "# " + expectedCalls[7]);
  ASSERT_NE(write, lines.end());
  EXPECT_EQ(Untimed(*(write - 1)), "O> 14 16 03 00 01 00");
  // Bytes written from the report layouts: Get Version, the configuration asked for, the
  // write-read of 0x0D, a Data Write; input reports as long as the transport returned them.
  ASSERT_GE(reports.size(), 4u);
  // The first report is the Get Version read made while opening, with the same part and version as
  // the header.
  EXPECT_EQ(reports[0], "F< 05 0c 02");
  auto has = [&](const std::string& line) {
    return std::find(reports.begin(), reports.end(), line) != reports.end();
  };
  EXPECT_TRUE(has("F> 06 00 00 c3 50 02 00 03 84 03 84 00 00 0a"));
  // Report 0x11 to address 0x16: length 00 02, one target byte, target 0d, from ReadWord(0x0D).
  EXPECT_TRUE(has("O> 11 16 00 02 01 0d"));
  EXPECT_TRUE(has("O> 14 16 03 00 01 00"));
  EXPECT_TRUE(has("O> 15 01"));
  for (const std::string& r : reports) {
    if (r.rfind("I< ", 0) == 0) {
      // "I< " is 3 characters and 64 bytes print as 64 pairs with 63 spaces, so 3 + 64 * 3 - 1 =
      // 194 characters means each input report was 64 bytes.
      EXPECT_EQ(r.size(), 3u + 64 * 3 - 1) << r;
    }
  }
}

TEST_F(TraceFormat, TimesAreMillisecondsSinceTheBridgeOpenedOnTheProgramsClock) {
  clk::Wait(5000);  // the program ran a while before it opened the bridge
  Open();
  clk::Wait(1234);
  ASSERT_EQ(HidSmbus_SetGpioConfig(handle_, 0x08, 0x08, 0x06, 0), HID_SMBUS_SUCCESS);
  Close();
  std::vector<std::string> reports;
  for (const std::string& line : Lines(ReadText(path_)))
    if (line[0] != '#') reports.push_back(line);
  ASSERT_GE(reports.size(), 2u);
  // Although 5000 ms passed before opening, the Get Version read made while opening is stamped
  // 0.000.
  EXPECT_EQ(reports.front().substr(0, 9), "0.000 F< ");
  // The GPIO report is the last report line, so the close added no report after it.
  EXPECT_EQ(reports.back(), "1234.000 F> 02 08 08 06 00");
}

TEST_F(TraceFormat, EachLineIsInTheFileAsSoonAsItsReportCrossed) {
  Open();
  // Read while the bridge is still open, so lines found here were flushed before the close.
  const size_t afterOpen = Lines(ReadText(path_)).size();
  EXPECT_GE(afterOpen, 3u);  // header lines and Get Version, with the bridge still open
  ASSERT_EQ(HidSmbus_SetGpioConfig(handle_, 0x08, 0x08, 0x06, 0), HID_SMBUS_SUCCESS);
  const std::vector<std::string> lines = Lines(ReadText(path_));
  // Exactly two lines more: the report first, then the note of the call.
  ASSERT_EQ(lines.size(), afterOpen + 2);  // the report, then the call
  EXPECT_EQ(Untimed(lines[afterOpen]), "F> 02 08 08 06 00");
  EXPECT_EQ(lines.back(),
            "# HidSmbus_SetGpioConfig(direction 0x08, mode 0x08, special 0x06, divider 0) = 0x00");
}

TEST_F(TraceFormat, EachOpeningAppendsASessionWithItsOwnHeader) {
  // Existing content must survive, so a session is appended rather than the file truncated.
  std::ofstream(path_) << "# kept from before\n";
  for (int i = 0; i < 2; ++i) {
    Open();
    Close();
  }
  const std::vector<std::string> lines = Lines(ReadText(path_));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "# kept from before");
  int headers = 0;
  // Each line adds 0 or 1, counting one header per opening.
  for (const std::string& line : lines) headers += line.rfind("# brennolt trace 1: ", 0) == 0;
  EXPECT_EQ(headers, 2);
}

TEST_F(TraceFormat, ATransportCallThatFailedIsNotedAsAComment) {
  Open();
  sim_.Unplug();
  const uint8_t target[1] = {0x0D};
  // With the bridge unplugged the transport call fails and the library answers
  // HID_SMBUS_DEVICE_IO_FAILED, noted below as 0x14.
  EXPECT_EQ(HidSmbus_AddressReadRequest(handle_, 0x16, 2, 1, target), HID_SMBUS_DEVICE_IO_FAILED);
  const std::vector<std::string> lines = Lines(ReadText(path_));
  ASSERT_GE(lines.size(), 3u);
  // The second-to-last line is the note of the failed transport call, ahead of the call's own
  // note.
  const std::string& failed = lines[lines.size() - 2];
  EXPECT_EQ(failed[0], '#');
  EXPECT_NE(failed.find("failed"), std::string::npos) << failed;
  EXPECT_EQ(lines.back(), "# HidSmbus_AddressReadRequest(0x16, 2 bytes, target 0d) = 0x14");
}

TEST_F(TraceFormat, AFileThatCannotBeOpenedLeavesTheTraceOffAndTheLibraryAsItWas) {
  // One path lies under directories that do not exist and the other is the directory itself;
  // neither can be opened as a file.
  for (const std::string& unwritable : {dir_ + "/no/such/dir/bench.trace", dir_}) {
    SCOPED_TRACE(unwritable);
    ASSERT_TRUE(SetEnvironment("BRENNOLT_TRACE", unwritable.c_str()));
    Open();
    EXPECT_EQ(ReadWord(0x0D), (Bytes{0x34, 0x12}));
    Close();
  }
  EXPECT_FALSE(fs::exists(dir_ + "/no"));
  // Nothing was created in the directory, not even the missing directories or the fixture's own
  // path_.
  EXPECT_TRUE(fs::is_empty(dir_));
}

// The built program: the same standard output and exit code with the trace off, on, or aimed
// at a file that cannot be opened or a FIFO that nobody reads (which must not hold the start);
// those two add one line on standard error and write no trace.
TEST(TraceOfTheProgram, ChangesNothingTheProgramShows) {
  faults::TempDir work;
  const std::string keys = "1\n0\n";
  const std::string missing = work / "none/session.trace";
  const std::string fifo = work / "fifo.trace";
  // A FIFO with no reader; its run must not time out and must leave the program's output as it
  // was.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const faults::SimResult plain = faults::RunSim({work.Path(), keys, {}});
  const faults::SimResult traced =
      faults::RunSim({work.Path(), keys, {"BRENNOLT_TRACE=" + (work / "session.trace")}});
  const faults::SimResult unwritable =
      faults::RunSim({work.Path(), keys, {"BRENNOLT_TRACE=" + missing}});
  const faults::SimResult unread =
      faults::RunSim({work.Path(), keys, {"BRENNOLT_TRACE=" + fifo}, false, 5000});
  ASSERT_EQ(plain.exitCode, 0);
  ASSERT_FALSE(plain.out.empty());
  // Each run paired with the standard error it must show: the traced run matches the plain one,
  // and the two failures add one line each.
  const struct {
    const faults::SimResult& run;
    std::string err;
  } cases[] = {
      {traced, plain.err},
      {unwritable, plain.err + "brennolt: trace file " + missing +
                       ": No such file or directory; no trace is written\n"},
      {unread, plain.err + "brennolt: trace file " + fifo +
                   ": No such device or address; no trace is written\n"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.run.timedOut);
    EXPECT_EQ(c.run.exitCode, plain.exitCode);
    EXPECT_EQ(c.run.out, plain.out);
    EXPECT_EQ(c.run.err, c.err);
  }
  // Only the traced run's file is read back: a full session starting with the header.
  const std::string trace = ReadText(work / "session.trace");
  EXPECT_EQ(trace.rfind("# brennolt trace 1: brennolt-sim ", 0), 0u) << trace.substr(0, 80);
  EXPECT_GT(Lines(trace).size(), 100u);
}

}  // namespace
