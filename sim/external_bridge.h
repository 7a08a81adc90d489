// The external bridge: the bench's HidTransport carried over a child process's standard input
// and output, so that a bridge model written elsewhere, or a forwarder to a real CP2112, can
// stand behind the program. One request line, one answer line:
//
//   T count VVVV PPPP      -> decimal count
//   T open VVVV PPPP N     -> ok | none | denied
//   T set XX XX ...        -> ok | fail            (a feature report, ID first)
//   T get ID LEN           -> got XX XX ... | fail (hex ID, decimal buffer length)
//   T write XX XX ...      -> ok | fail            (an output report, ID first)
//   T read MS              -> in XX XX ... | none | fail
//   T close                -> ok
//
// T is the bench clock in milliseconds with three decimals; hex is two digits a byte, one
// space apart, lower case from the bench, either case from the child. Any answer may end with
// " +MS" (milliseconds, up to three decimals): what the request cost on the child's bridge,
// by which the bench moves its virtual clock on, so that a child with a timing model gives
// the built-in bench's times. Both ends of the
// protocol are in this file: the transport the bench uses, and the loop of
// brennolt-sim --serve that answers with a transport of its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"
#include "platform/hid/hid_transport.h"

namespace external {

enum class Verb { Count, Open, Set, Get, Write, Read, Close };

// The longest report a line carries: a HID report of the CP2112 is at most 64 bytes.
constexpr size_t kMaxReportBytes = 64;

struct Answer {
  enum class Kind { Malformed, Count, Ok, None, Denied, Fail, Got, In };
  Kind kind = Kind::Malformed;
  int count = 0;
  std::vector<uint8_t> bytes;  // Got and In: the report, ID first, 1 to kMaxReportBytes bytes
  bool costed = false;         // the answer said what the request cost on the child's clock
  uint64_t costUs = 0;
};
// The answer line to a request with this verb; Malformed when it is not one of the answers
// the verb allows (an answer out of turn).
Answer ParseAnswer(Verb verb, std::string_view line);

struct Request {
  Verb verb = Verb::Close;
  uint64_t ms = 0;  // T, whole milliseconds
  uint16_t vid = 0;
  uint16_t pid = 0;
  uint32_t index = 0;          // open
  std::vector<uint8_t> bytes;  // set, write
  uint8_t id = 0;              // get
  uint32_t length = 0;         // get: the buffer's length; read: the time-out in ms
};
// A request line; false when it is not one.
bool ParseRequest(std::string_view line, Request& request);

// The answer line of transport to one request (what brennolt-sim --serve prints).
std::string AnswerRequest(const Request& request, HidTransport& transport);

// brennolt-sim --serve: answers request lines from in on out with transport, taking each
// request's T as the clock, until in ends. With withCost (its timing model on) each answer
// ends with " +MS", the time the request took on that clock.
void Serve(std::FILE* in, std::FILE* out, HidTransport& transport, bool withCost = false);

// Where the bench's requests go: a child process, or a script in tests.
class LineChannel {
 public:
  virtual ~LineChannel() = default;
  virtual bool SendLine(const std::string& line) = 0;
  // false when no line came within waitMs, the child closed its output, or the line was
  // too long.
  virtual bool ReadLine(std::string& line, uint32_t waitMs) = 0;
  // True when the child wrote something nobody asked for (or closed its output).
  virtual bool HasOutput() = 0;
  // The conversation is over (the bridge is unplugged): a child that hangs is ended now.
  virtual void Abandon() = 0;
};

// A child process started through the shell, as a LineChannel.
std::unique_ptr<LineChannel> StartChild(const std::string& command);

// The bench's transport over a LineChannel. A child that exits, closes its output, answers
// out of turn or takes longer than answerTimeoutMs (real clock) to answer is an unplugged
// bridge from then on: no device counted, every call fails.
class PipeHidTransport : public HidTransport {
 public:
  static constexpr uint32_t kAnswerTimeoutMs = 10000;

  explicit PipeHidTransport(std::unique_ptr<LineChannel> channel,
                            uint32_t answerTimeoutMs = kAnswerTimeoutMs);

  int CountDevices(uint16_t vid, uint16_t pid) override;
  HidOpenResult Open(uint16_t vid, uint16_t pid, uint32_t index) override;
  void Close() override;
  bool IsOpen() const override { return open_; }
  bool SendFeatureReport(const uint8_t* data, size_t size) override;
  int GetFeatureReport(uint8_t* data, size_t size) override;
  bool WriteReport(const uint8_t* data, size_t size) override;
  int ReadReport(uint8_t* data, size_t size, uint32_t timeoutMs) override;

  bool Unplugged() const { return channel_ == nullptr; }

 private:
  // Sends the request and returns its answer; Malformed (and unplugged from then on) when
  // the child fails to give one.
  external::Answer Ask(Verb verb, const std::string& arguments, uint32_t extraWaitMs = 0);
  void Unplug();

  // Moves the virtual clock on by what the child said the request cost.
  void Spend(const Answer& answer);

  std::unique_ptr<LineChannel> channel_;
  uint32_t answerTimeoutMs_;
  bool open_ = false;
  uint64_t unspentUs_ = 0;  // costs below the clock's whole milliseconds, carried on
};

}  // namespace external
