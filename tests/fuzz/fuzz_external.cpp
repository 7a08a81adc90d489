// The external bridge's lines from a child that may say anything: the answer parser, the
// bench's transport fed the input as its child's answers, and the --serve side fed the input
// as requests. Nothing may read past a buffer, hand out more than the buffer asked for, or
// wait: the scripted child answers at once or is gone.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/cp2112_sim.h"
#include "sim/external_bridge.h"
#include "sim/sim_transport.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using external::Verb;

class LinesChild : public external::LineChannel {
 public:
  explicit LinesChild(std::deque<std::string> lines) : lines_(std::move(lines)) {}
  bool SendLine(const std::string&) override { return true; }
  bool ReadLine(std::string& line, uint32_t) override {
    if (lines_.empty()) return false;
    line = lines_.front();
    lines_.pop_front();
    return true;
  }
  bool HasOutput() override { return false; }
  void Abandon() override {}

 private:
  std::deque<std::string> lines_;
};

// A heap buffer of exactly n bytes, so a write past it is caught.
std::unique_ptr<uint8_t[]> Buffer(size_t n, uint8_t first) {
  std::unique_ptr<uint8_t[]> b(new uint8_t[n]);
  for (size_t i = 0; i < n; ++i) b[i] = 0;
  b[0] = first;
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  clk::UseVirtual(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::deque<std::string> lines;
  std::string line;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(data[i]);
    }
  }
  lines.push_back(line);

  for (const std::string& l : lines) {
    for (Verb verb :
         {Verb::Count, Verb::Open, Verb::Set, Verb::Get, Verb::Write, Verb::Read, Verb::Close}) {
      const external::Answer a = external::ParseAnswer(verb, l);
      const bool report =
          a.kind == external::Answer::Kind::Got || a.kind == external::Answer::Kind::In;
      if (report && (a.bytes.empty() || a.bytes.size() > external::kMaxReportBytes))
        fuzz::Fail("a report answer outside 1..64 bytes");
      if (!report && !a.bytes.empty()) fuzz::Fail("bytes with an answer that has none");
      if (a.count < 0) fuzz::Fail("a negative count");
    }
  }

  // The bench's side: every call of a session, answered by the input's lines.
  external::PipeHidTransport transport(std::make_unique<LinesChild>(lines));
  for (int round = 0; round < 4 && !transport.Unplugged(); ++round) {
    if (transport.CountDevices(0x10C4, 0xEA90) < 0) fuzz::Fail("a negative count");
    transport.Open(0x10C4, 0xEA90, 0);
    const uint8_t config[] = {0x06, 0x00, 0x01, 0x86, 0xA0};
    transport.SendFeatureReport(config, sizeof config);
    for (size_t n : {size_t{1}, size_t{3}, size_t{14}}) {
      auto buffer = Buffer(n, 0x05);
      if (transport.GetFeatureReport(buffer.get(), n) > static_cast<int>(n))
        fuzz::Fail("more feature bytes than the buffer");
    }
    const uint8_t request[] = {0x10, 0x16, 0x00, 0x02};
    transport.WriteReport(request, sizeof request);
    for (size_t n : {size_t{1}, size_t{7}, size_t{64}}) {
      auto buffer = Buffer(n, 0);
      if (transport.ReadReport(buffer.get(), n, 1) > static_cast<int>(n))
        fuzz::Fail("more input bytes than the buffer");
    }
    transport.Close();
  }

  // The --serve side: the lines as requests to the simulated bridge.
  SimCp2112 bridge(nullptr);
  bridge.RecordHostReports(false);
  SimHidTransport sim(&bridge);
  for (const std::string& l : lines) {
    external::Request request;
    if (!external::ParseRequest(l, request)) continue;
    // Keep the clock short of overflow, as a bench's own clock would be.
    request.ms %= 1000000000;
    if (request.verb == Verb::Read) request.length %= 100000;
    clk::SetNowMs(request.ms);
    const std::string answer = external::AnswerRequest(request, sim);
    if (answer.empty()) fuzz::Fail("no answer");
  }
  return 0;
}
