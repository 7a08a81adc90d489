// The external bridge's protocol: the answer and request lines, the --serve loop over the
// simulated CP2112, and the bench's transport over a scripted child.
#include "sim/external_bridge.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/cp2112_sim.h"
#include "sim/sim_transport.h"

namespace external {
namespace {

using Kind = Answer::Kind;

// Each row pairs a verb with an answer line and the kind ParseAnswer must give. The same word is
// accepted after one verb and Malformed after another ("fail" after Open or Close, "none" after
// Set), so the parser must check each answer against the request it follows. Count takes a bare
// decimal from 0 through 1000000, with no sign and no trailing space.
TEST(ExternalProtocol, AnswerLinesAreTakenOnlyWhereTheirRequestAllowsThem) {
  const struct {
    Verb verb;
    const char* line;
    Kind kind;
  } cases[] = {
      {Verb::Count, "1", Kind::Count},
      {Verb::Count, "0", Kind::Count},
      {Verb::Count, "1000000", Kind::Count},
      {Verb::Count, "1000001", Kind::Malformed},
      {Verb::Count, "-1", Kind::Malformed},
      {Verb::Count, "1 ", Kind::Malformed},
      {Verb::Count, "", Kind::Malformed},
      {Verb::Count, "ok", Kind::Malformed},
      {Verb::Open, "ok", Kind::Ok},
      {Verb::Open, "none", Kind::None},
      {Verb::Open, "denied", Kind::Denied},
      {Verb::Open, "fail", Kind::Malformed},
      {Verb::Open, "OK", Kind::Malformed},
      {Verb::Set, "ok", Kind::Ok},
      {Verb::Set, "fail", Kind::Fail},
      {Verb::Set, "none", Kind::Malformed},
      {Verb::Write, "ok", Kind::Ok},
      {Verb::Write, "fail", Kind::Fail},
      {Verb::Write, "in 16", Kind::Malformed},
      {Verb::Get, "got 05 0c 02", Kind::Got},
      {Verb::Get, "got 05 0C 0a", Kind::Got},
      {Verb::Get, "fail", Kind::Fail},
      {Verb::Get, "ok", Kind::Malformed},
      {Verb::Get, "got", Kind::Malformed},
      {Verb::Get, "got ", Kind::Malformed},
      {Verb::Get, "got 05 0c ", Kind::Malformed},
      {Verb::Get, "got 05  0c", Kind::Malformed},
      {Verb::Get, "got 5 0c", Kind::Malformed},
      {Verb::Get, "got 05 0g", Kind::Malformed},
      {Verb::Get, "in 05 0c 02", Kind::Malformed},
      {Verb::Read, "in 16 02 00", Kind::In},
      {Verb::Read, "none", Kind::None},
      {Verb::Read, "fail", Kind::Fail},
      {Verb::Read, "denied", Kind::Malformed},
      {Verb::Read, "got 16", Kind::Malformed},
      {Verb::Close, "ok", Kind::Ok},
      {Verb::Close, "fail", Kind::Malformed},
      // What the request cost on the child's clock may follow any answer.
      {Verb::Write, "ok +1.000", Kind::Ok},
      {Verb::Read, "in 16 02 00 +3", Kind::In},
      {Verb::Read, "none +100.5", Kind::None},
      {Verb::Count, "1 +0.000", Kind::Count},
      {Verb::Write, "ok +", Kind::Malformed},
      {Verb::Write, "ok +1.0000", Kind::Malformed},
      {Verb::Write, "ok +1.", Kind::Malformed},
      {Verb::Write, "ok +-1", Kind::Malformed},
      {Verb::Write, "ok+1", Kind::Malformed},
      {Verb::Write, "ok  +1", Kind::Malformed},
      {Verb::Write, "+1", Kind::Malformed},
  };
  for (const auto& c : cases) {
    // Labels each failing expectation with its answer line, so one bad row among the many can be
    // found.
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ParseAnswer(c.verb, c.line).kind, c.kind);
  }
  // "+12.05" is milliseconds on the child's clock, held in microseconds: 12.05 ms gives 12050. An
  // answer without the suffix leaves costed false.
  EXPECT_EQ(ParseAnswer(Verb::Count, "42").count, 42);
  const Answer costed = ParseAnswer(Verb::Read, "in 16 02 +12.05");
  EXPECT_EQ(costed.bytes, (std::vector<uint8_t>{0x16, 0x02}));
  EXPECT_TRUE(costed.costed);
  EXPECT_EQ(costed.costUs, 12050u);
  EXPECT_FALSE(ParseAnswer(Verb::Write, "ok").costed);
  // Hex bytes parse in either case: "0C" is 12 and "0a" is 10.
  EXPECT_EQ(ParseAnswer(Verb::Get, "got 05 0C 0a").bytes, (std::vector<uint8_t>{5, 12, 10}));

  // A report is at most 64 bytes.
  std::string full = "in 16";
  for (int i = 1; i < 64; ++i) full += " ff";
  EXPECT_EQ(ParseAnswer(Verb::Read, full).bytes.size(), 64u);
  EXPECT_EQ(ParseAnswer(Verb::Read, full + " ff").kind, Kind::Malformed);
}

// A request is a time stamp in milliseconds with at most three fraction digits, a verb, then its
// arguments. The stamp keeps whole milliseconds only: "12.004" gives 12. IDs are exactly four hex
// digits in either case, so "10c45" is refused.
TEST(ExternalProtocol, RequestLines) {
  Request r;
  ASSERT_TRUE(ParseRequest("12.004 open 10c4 EA90 3", r));
  EXPECT_EQ(r.verb, Verb::Open);
  EXPECT_EQ(r.ms, 12u);
  EXPECT_EQ(r.vid, 0x10C4);
  EXPECT_EQ(r.pid, 0xEA90);
  EXPECT_EQ(r.index, 3u);
  ASSERT_TRUE(ParseRequest("0 set 06 00 01", r));
  EXPECT_EQ(r.verb, Verb::Set);
  EXPECT_EQ(r.bytes, (std::vector<uint8_t>{6, 0, 1}));
  ASSERT_TRUE(ParseRequest("5.000 get 05 64", r));
  EXPECT_EQ(r.id, 5);
  EXPECT_EQ(r.length, 64u);
  ASSERT_TRUE(ParseRequest("7.5 read 110", r));
  EXPECT_EQ(r.length, 110u);

  // Refused lines include a missing stamp, a four-digit fraction, extra words, a missing argument,
  // a negative length and an unknown verb.
  for (const char* bad : {"", "close", "x close", "1.0000 close", "1 close now", "1 count 10c4",
                          "1 count 10c45 ea90", "1 open 10c4 ea90", "1 set", "1 write 1",
                          "1 get 05 0", "1 get 05 65", "1 read", "1 read -1", "1 hello"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseRequest(bad, r));
  }
}

// Runs --serve's loop over the text of requests, returns what it printed.
std::string Serve(const std::string& requests, HidTransport& transport) {
  // Temporary files carry the requests in and the printed answers out. Rewinding `in` lets Serve
  // read from the start, and rewinding `out` lets its output be read back.
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::fputs(requests.c_str(), in);
  std::rewind(in);
  external::Serve(in, out, transport);
  std::rewind(out);
  std::string printed;
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) printed += static_cast<char>(c);
  std::fclose(in);
  std::fclose(out);
  return printed;
}

// Expected answers, traced: the simulated bridge counts one device for its own IDs and none for
// 0000. A get before any open fails. Index 1 is none, since only index 0 opens. Get 05 3 answers
// the version set to 2 by SetVersion. A get of length 2 answers two bytes. Set 99 fails. A read
// with nothing queued is none. "nonsense" draws a fail, and the loop goes on to answer the close.
TEST(ExternalServe, AnswersEveryRequestWithTheSimulatedBridgeOnTheRequestsClock) {
  // On the virtual clock the requests' stamps drive the bench's time. It is switched back at the
  // end so later tests run on the real clock.
  clk::UseVirtual(true);
  SimCp2112 bridge(nullptr);
  bridge.SetVersion(2);
  SimHidTransport transport(&bridge);
  const std::string printed = Serve(
      "1.000 count 10c4 ea90\n"
      "1.000 count 0000 0000\n"
      "2.000 get 05 3\n"
      "2.000 open 10c4 ea90 1\n"
      "3.000 open 10c4 ea90 0\n"
      "4.000 get 05 3\n"
      "4.000 get 05 2\n"
      "5.000 set 99\n"
      "5000.000 read 10\n"
      "nonsense\n"
      "6.000 close\n",
      transport);
  // NowMs is expected to be 6 even though a request stamped 5000 came earlier.
  EXPECT_EQ(printed, "1\n0\nfail\nnone\nok\ngot 05 0c 02\ngot 05 0c\nfail\nnone\nfail\nok\n");
  // The clock is the last request's T, plus the time the read spent.
  EXPECT_EQ(clk::NowMs(), 6u);
  // The close request closed the transport that the loop was driving.
  EXPECT_FALSE(transport.IsOpen());
  clk::UseVirtual(false);
}

// With the timing model on, and Serve's fourth argument true, every answer carries its cost in
// milliseconds. Open costs 0, and each get, write and answered read costs one report's 1 ms. The
// read of 10 answers a full 64-byte report. The read of 7 at 10.000 finds nothing and costs its
// whole 7 ms time-out.
TEST(ExternalServe, WithItsTimingModelSaysWhatEachRequestCost) {
  clk::UseVirtual(true);
  SimCp2112 bridge(nullptr);
  bridge.UseTimingModel(true);  // 1 ms a report
  SimHidTransport transport(&bridge);
  std::string printed;
  {
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::fputs(
        "1.000 open 10c4 ea90 0\n"
        "2.000 get 05 3\n"
        "3.000 write 15 01\n"
        "4.000 read 10\n"
        "10.000 read 7\n",
        in);
    std::rewind(in);
    external::Serve(in, out, transport, true);
    std::rewind(out);
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, out)) > 0) printed.append(chunk, n);
    std::fclose(in);
    std::fclose(out);
  }
  EXPECT_EQ(
      printed,
      "ok +0.000\ngot 05 0c 02 +1.000\nok +1.000\nin 16 00 00 00 00 00 00 00 00 00 00 00 00 00 "
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 +1.000\nnone +7.000\n");
  clk::UseVirtual(false);
}

// A child as a script: its answers, the lines it was sent, and output it volunteers.
class ScriptedChild : public LineChannel {
 public:
  // The transport owns the ScriptedChild but the test owns the Log, so the Log must be declared
  // before the transport and outlive it.
  struct Log {
    std::vector<std::string> sent;
    std::deque<std::string> answers;
    bool chatter = false;  // output nobody asked for is waiting
    // Set by Abandon, so a test can see that the transport gave up on the child.
    bool abandoned = false;
  };
  explicit ScriptedChild(Log& log) : log_(log) {}
  bool SendLine(const std::string& line) override {
    log_.sent.push_back(line);
    return true;
  }
  // The time-out argument is ignored, and an empty queue reads as a child that closed or went
  // silent.
  bool ReadLine(std::string& line, uint32_t) override {
    if (log_.answers.empty()) return false;  // closed, or timed out
    line = log_.answers.front();
    log_.answers.pop_front();
    return true;
  }
  bool HasOutput() override { return log_.chatter; }
  void Abandon() override { log_.abandoned = true; }

 private:
  Log& log_;
};

TEST(ExternalTransport, SendsOneLineACallAndDeliversTheAnswers) {
  clk::UseVirtual(true);
  // Starts the bench clock at 12 ms, which is why every line up to the first none is stamped
  // 12.000.
  clk::Wait(12);
  ScriptedChild::Log log;
  log.answers = {"1",    "ok",        "ok",           "got 05 0C 02 ff",    "ok", "in 16 02 00",
                 "none", "ok +2.500", "none +40.000", "in 16 02 00 +0.500", "ok"};
  PipeHidTransport transport(std::make_unique<ScriptedChild>(log));
  EXPECT_EQ(transport.CountDevices(0x10C4, 0xEA90), 1);
  EXPECT_EQ(transport.Open(0x10C4, 0xEA90, 0), HidOpenResult::Ok);
  EXPECT_TRUE(transport.IsOpen());
  const uint8_t config[] = {0x06, 0x00, 0x01, 0x86, 0xA0};
  EXPECT_TRUE(transport.SendFeatureReport(config, sizeof config));
  // GetFeatureReport fills only the room it is given: 3 bytes, though the answer carried four.
  uint8_t version[3] = {0x05, 0, 0};  // room for three bytes: the fourth is not delivered
  EXPECT_EQ(transport.GetFeatureReport(version, sizeof version), 3);
  EXPECT_EQ(version[2], 0x02);
  const uint8_t request[] = {0x10, 0x16, 0x00, 0x02};
  EXPECT_TRUE(transport.WriteReport(request, sizeof request));
  uint8_t in[64] = {};
  EXPECT_EQ(transport.ReadReport(in, sizeof in, 5), 3);
  EXPECT_EQ(in[0], 0x16);
  // none: the bench's virtual clock spends the time-out.
  EXPECT_EQ(transport.ReadReport(in, sizeof in, 100), 0);
  // The unanswered read of 100 moves the clock from 12 to 112.
  EXPECT_EQ(clk::NowMs(), 112u);
  // An answer that says its cost moves the clock on by it (a none: by that, not the time-out),
  // fractions of a millisecond carried on.
  EXPECT_TRUE(transport.WriteReport(request, sizeof request));
  EXPECT_EQ(transport.ReadReport(in, sizeof in, 100), 0);
  EXPECT_EQ(transport.ReadReport(in, sizeof in, 5), 3);
  // Fractions carried, traced: 112 + 2.5 gives 114.5, stamped 114.000. Adding 40 gives 154.5,
  // stamped 154.000. Adding 0.5 gives exactly 155. In all, 112 + 43, written as 2 + 40 + 1.
  EXPECT_EQ(clk::NowMs(), 112u + 2 + 40 + 1);
  transport.Close();
  EXPECT_FALSE(transport.IsOpen());
  EXPECT_EQ(
      log.sent,
      (std::vector<std::string>{
          "12.000 count 10c4 ea90", "12.000 open 10c4 ea90 0", "12.000 set 06 00 01 86 a0",
          "12.000 get 05 3", "12.000 write 10 16 00 02", "12.000 read 5", "12.000 read 100",
          "112.000 write 10 16 00 02", "114.000 read 100", "154.000 read 5", "155.000 close"}));
  EXPECT_FALSE(log.abandoned);
  clk::UseVirtual(false);
}

// After an open answered ok, the read is answered wrongly in each case: nothing at all, bad hex,
// another verb's answer, or output already waiting. Each must end the child: the read returns -1,
// Abandon is called and the transport is no longer open.
TEST(ExternalTransport, AChildThatFailsToAnswerIsUnpluggedForGood) {
  clk::UseVirtual(true);
  const struct {
    const char* name;
    std::deque<std::string> answers;  // for open, then a read
    bool chatter;
  } cases[] = {
      {"no answer (closed or timed out)", {"ok"}, false},
      {"garbage", {"ok", "in 16 0x"}, false},
      {"an answer of another request", {"ok", "got 16 00"}, false},
      {"output before the request", {"ok", "none"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedChild::Log log;
    log.answers = c.answers;
    PipeHidTransport transport(std::make_unique<ScriptedChild>(log));
    ASSERT_EQ(transport.Open(0x10C4, 0xEA90, 0), HidOpenResult::Ok);
    // Chatter is raised only after the open succeeds, so it is the read that finds output waiting
    // before its request.
    log.chatter = c.chatter;
    uint8_t in[64] = {};
    EXPECT_EQ(transport.ReadReport(in, sizeof in, 1), -1);
    EXPECT_TRUE(transport.Unplugged());
    EXPECT_TRUE(log.abandoned);
    EXPECT_FALSE(transport.IsOpen());
    // Nothing more is asked: no device, every call fails.
    const size_t sent = log.sent.size();
    // The queue is refilled so that any call reaching the child would succeed; the unchanged sent
    // count proves that none reached it.
    log.answers = {"1", "ok", "ok"};
    EXPECT_EQ(transport.CountDevices(0x10C4, 0xEA90), 0);
    EXPECT_EQ(transport.Open(0x10C4, 0xEA90, 0), HidOpenResult::NotFound);
    EXPECT_FALSE(transport.WriteReport(in, 4));
    EXPECT_EQ(log.sent.size(), sent);
  }
  // A feature report other than the one asked for is out of turn too.
  ScriptedChild::Log log;
  // A get for report 05 answered with report 06 unplugs the child as well, even without an earlier
  // open.
  log.answers = {"got 06 00"};
  PipeHidTransport transport(std::make_unique<ScriptedChild>(log));
  uint8_t version[3] = {0x05, 0, 0};
  EXPECT_EQ(transport.GetFeatureReport(version, sizeof version), -1);
  EXPECT_TRUE(transport.Unplugged());
  clk::UseVirtual(false);
}

}  // namespace
}  // namespace external
