// Plays a recorded trace (the bridge library's BRENNOLT_TRACE file) back as the bridge: the
// library, or the whole program above it, must send exactly the reports the trace says the host
// sent, and gets the reports the trace says the bridge answered.
//
// - A report sent (F>, O>) must equal the trace's next F> / O> line, byte for byte.
// - A feature get returns the next F< line (which must be the report asked for).
// - An input read returns the next I< line, or nothing when the next line is the host's (the
//   read's time-out is then spent on the virtual clock, as a real bridge would make it wait).
// - A real bridge answers "busy" as often as its timing makes it, so between a transfer's
//   request (O> 10, 11, 14) and the answer that ends it (I< 16 with S0 other than busy),
//   status requests (O> 15) and busy answers may differ in number: a status request the trace
//   does not have at that point is taken as one more, and a status request of the trace that
//   the library did not make is passed over when the library reads its answer.
//
// The first departure from the trace is kept and makes that call and every later one fail, as
// a bridge that vanished would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/hid/hid_transport.h"

namespace replay {

using Bytes = std::vector<uint8_t>;

struct TraceLine {
  int number = 0;    // in the file, from 1
  std::string kind;  // "F>", "F<", "O>" or "I<"
  Bytes bytes;
};

// Reads a trace; comments ('#') and blank lines are left out. False, with the line and what is
// wrong with it in error, when a line is not a trace line.
bool ParseTrace(const std::string& text, std::vector<TraceLine>& lines, std::string& error);

class ReplayTransport : public HidTransport {
 public:
  explicit ReplayTransport(std::vector<TraceLine> lines) : lines_(std::move(lines)) {}

  // One CP2112 at any VID/PID: the trace does not say which pair was typed.
  int CountDevices(uint16_t vid, uint16_t pid) override;
  HidOpenResult Open(uint16_t vid, uint16_t pid, uint32_t index) override;
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  bool SendFeatureReport(const uint8_t* data, size_t size) override;
  int GetFeatureReport(uint8_t* data, size_t size) override;
  bool WriteReport(const uint8_t* data, size_t size) override;
  int ReadReport(uint8_t* data, size_t size, uint32_t timeoutMs) override;

  // The first departure from the trace; empty while there is none.
  const std::string& Mismatch() const { return mismatch_; }
  // Lines not played yet.
  size_t Remaining() const { return lines_.size() - next_; }
  // Status requests the library made beyond the trace's, and the trace's it did not make.
  int ExtraStatusRequests() const { return extraStatusRequests_; }
  int SkippedStatusRequests() const { return skippedStatusRequests_; }

 private:
  bool Usable() const { return open_ && mismatch_.empty(); }
  const TraceLine* Peek() const { return next_ < lines_.size() ? &lines_[next_] : nullptr; }
  // Takes the next line when it is this report of the host; records a mismatch otherwise.
  bool ExpectSent(const char* kind, const uint8_t* data, size_t size);
  void Fail(const std::string& what);

  std::vector<TraceLine> lines_;
  size_t next_ = 0;
  bool open_ = false;
  std::string mismatch_;
  bool inTransfer_ = false;  // between a transfer's request and the answer that ends it
  int unanswered_ = 0;       // status requests of the library in this transfer not yet answered
  int extraStatusRequests_ = 0;
  int skippedStatusRequests_ = 0;
};

}  // namespace replay
