// Plays a recorded trace (the bridge library's BRENNOLT_TRACE file) back as the bridge: the
// library, or the whole program above it, must send exactly the reports the trace says the host
// sent, and gets the reports the trace says the bridge answered.
//
// - A report sent (F>, O>) must equal the trace's next F> / O> line, byte for byte.
// - A feature get returns the next F< line (which must be the report asked for).
// - An input read returns the next I< line, or nothing when the next line is the host's (the
//   read's time-out is then spent on the virtual clock, as the recorded read had to wait). An
//   input report is not handed out before its time in the trace: the virtual clock is moved on
//   to it, so the library's own time-outs fall where they fell in the recorded session.
// - A real bridge answers "busy" as often as its timing makes it, and a library asks for the
//   transfer status as its own timing says. So between a transfer's request (O> 10, 11, 14)
//   and the status answer that ends it (I< 16 with S0 other than busy), the trace's status
//   requests (O> 15) need no counterpart: the library asks when it likes, as often as it
//   likes, and each of its requests is answered by the trace's next status answer (busy ones
//   included), never before it was asked for. A status report that comes before the trace's
//   first request of the transfer is not an answer: it is played in order, like any report.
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
  uint64_t us = 0;   // microseconds since the bridge was opened
  std::string kind;  // "F>", "F<", "O>" or "I<"
  Bytes bytes;
};

// Bytes as a trace writes them: lower-case hex, one space apart.
std::string Hex(const uint8_t* data, size_t size);

// The VID/PID pair and index the recorded bridge was opened with (the trace's comment line
// "# bridge VID 0x10C4 PID 0xEA90 index 0"); known is false for a trace without that line.
struct TraceBridge {
  bool known = false;
  uint16_t vid = 0;
  uint16_t pid = 0;
  uint32_t index = 0;
};

// Reads a trace; comments ('#') and blank lines are left out, but for the bridge's pair, which
// goes to bridge when asked for. False, with the line and what is wrong with it in error, when
// a line is not a trace line.
bool ParseTrace(const std::string& text, std::vector<TraceLine>& lines, std::string& error,
                TraceBridge* bridge = nullptr);

class ReplayTransport : public HidTransport {
 public:
  explicit ReplayTransport(std::vector<TraceLine> lines, TraceBridge bridge = {});

  // One CP2112; opening it at another pair or index than the trace names is a departure.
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
  // Status requests made during transfers: by the trace's host and by the library replayed.
  int TraceStatusRequests() const { return traceStatusRequests_; }
  int LibraryStatusRequests() const { return libraryStatusRequests_; }

 private:
  // What a line is to the replay.
  enum class Role {
    Plain,          // played in order
    StatusRequest,  // a status request of the trace inside a transfer: needs no counterpart
    StatusAnswer,   // a status answer inside a transfer: handed out when asked for
  };

  bool Usable() const { return open_ && mismatch_.empty(); }
  const TraceLine* Peek() const { return next_ < lines_.size() ? &lines_[next_] : nullptr; }
  // Passes over the trace's status requests at the current place.
  void SkipStatusRequests();
  // Takes the next line when it is this report of the host; records a mismatch otherwise.
  bool ExpectSent(const char* kind, const uint8_t* data, size_t size);
  // Hands out the next line as an input or feature report, at its time.
  int Deliver(uint8_t* data, size_t size);
  void Fail(const std::string& what);

  std::vector<TraceLine> lines_;
  TraceBridge bridge_;
  std::vector<Role> roles_;
  std::vector<bool> inTransfer_;  // per line: a transfer is in progress when it comes up
  size_t next_ = 0;
  bool open_ = false;
  uint64_t openedAtMs_ = 0;
  std::string mismatch_;
  int owed_ = 0;  // status requests of the library in this transfer not answered yet
  int traceStatusRequests_ = 0;
  int libraryStatusRequests_ = 0;
};

}  // namespace replay
