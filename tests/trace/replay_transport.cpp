/*
 * Parses trace text into lines and plays those lines as the bridge. The constructor marks, once,
 * which lines are status requests and status answers inside a transfer. Each later send or read
 * moves next_ through the lines, passing over the trace's own status requests, and hands out
 * status answers only against the owed_ count that the library's requests build up. Fail keeps the
 * first mismatch, and Usable then makes every later call fail. Input reports wait on the virtual
 * clock for their recorded time.
 */
#include "tests/trace/replay_transport.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "platform/clock.h"

namespace replay {
namespace {

constexpr uint8_t kDataRead = 0x10;
constexpr uint8_t kDataWriteRead = 0x11;
constexpr uint8_t kDataWrite = 0x14;
constexpr uint8_t kStatusRequest = 0x15;
constexpr uint8_t kStatusResponse = 0x16;
// Compared with the second byte of a status answer to tell whether the transfer is still in
// progress.
constexpr uint8_t kBusy = 0x01;  // S0 of a transfer still in progress

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Describe(const TraceLine& line) {
  return "line " + std::to_string(line.number) + " " + line.kind + " " +
         Hex(line.bytes.data(), line.bytes.size());
}

bool IsStatusRequest(const uint8_t* data, size_t size) {
  return size >= 1 && data[0] == kStatusRequest;
}

bool IsStatusRequest(const TraceLine& line) {
  return line.kind == "O>" && IsStatusRequest(line.bytes.data(), line.bytes.size());
}

// "12.004 O> 11 16 00 02 01 0d": a time with three decimals, the kind, at least one byte.
bool ParseLine(const std::string& text, TraceLine& line) {
  size_t at = 0;
  uint64_t ms = 0;
  // At most 15 digits are taken before the point, so ms * 1000 cannot overflow.
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at < 15) {
    ms = ms * 10 + static_cast<uint64_t>(text[at++] - '0');
  }
  if (at == 0 || at >= text.size() || text[at] != '.') return false;
  ++at;
  uint64_t us = 0;
  for (int i = 0; i < 3; ++i, ++at) {
    if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
    us = us * 10 + static_cast<uint64_t>(text[at] - '0');
  }
  // "12.004" gives 12 and 4, so this stores 12004.
  line.us = ms * 1000 + us;
  // Here at is at most text.size(), so a line that ends after the decimals compares an empty
  // substring and is rejected without throwing.
  if (text.compare(at, 1, " ") != 0) return false;
  line.kind = text.substr(at + 1, 2);
  if (line.kind != "F>" && line.kind != "F<" && line.kind != "O>" && line.kind != "I<") {
    return false;
  }
  at += 3;
  line.bytes.clear();
  while (at < text.size()) {
    // Each byte is a space and two hex digits, so " 0d" gives 0x0d, while a trailing lone space or
    // a single digit rejects the line.
    if (at + 3 > text.size() || text[at] != ' ') return false;
    const int high = HexDigit(text[at + 1]);
    const int low = HexDigit(text[at + 2]);
    if (high < 0 || low < 0) return false;
    line.bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    at += 3;
  }
  // A line without bytes is rejected, which lets later code read bytes[0] without checking the
  // size.
  return !line.bytes.empty();
}

}  // namespace

std::string Hex(const uint8_t* data, size_t size) {
  std::string out;
  char byte[4];
  for (size_t i = 0; i < size; ++i) {
    // The buffer holds a space, two digits and the terminator, and only the first byte goes
    // without a leading space.
    std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : " %02x", data[i]);
    out += byte;
  }
  return out;
}

bool ParseTrace(const std::string& text, std::vector<TraceLine>& lines, std::string& error,
                TraceBridge* bridge) {
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    ++number;
    // Drops the carriage return of CRLF files so that the bridge line and the byte parsing both
    // match.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    unsigned vid = 0, pid = 0, index = 0;
    // This runs before comments are skipped, because the bridge line is itself a comment, and only
    // its first match is taken.
    if (bridge != nullptr && !bridge->known &&
        std::sscanf(raw.c_str(), "# bridge VID 0x%4X PID 0x%4X index %u", &vid, &pid, &index) ==
            3) {
      *bridge = {true, static_cast<uint16_t>(vid), static_cast<uint16_t>(pid), index};
    }
    if (raw.empty() || raw[0] == '#') continue;
    TraceLine line;
    // Every physical line is counted, blanks and comments included, so error messages and Describe
    // give file line numbers.
    line.number = number;
    if (!ParseLine(raw, line)) {
      error = "line " + std::to_string(number) + " is not a trace line: " + raw;
      return false;
    }
    lines.push_back(std::move(line));
  }
  return true;
}

ReplayTransport::ReplayTransport(std::vector<TraceLine> lines, TraceBridge bridge)
    : lines_(std::move(lines)),
      bridge_(bridge),
      roles_(lines_.size(), Role::Plain),
      inTransfer_(lines_.size()) {
  // Where the transfers are: from a request to the status answer that ends it.
  bool transfer = false;
  bool asked = false;  // the trace's host has asked for this transfer's status
  for (size_t i = 0; i < lines_.size(); ++i) {
    // The flag is stored before the line updates it, so a transfer's own request reads false and
    // its final answer reads true.
    inTransfer_[i] = transfer;
    const TraceLine& line = lines_[i];
    const uint8_t id = line.bytes[0];
    // Clearing asked keeps a status report that comes before the trace's first request of this
    // transfer Plain.
    if (line.kind == "O>" && (id == kDataRead || id == kDataWriteRead || id == kDataWrite)) {
      transfer = true;
      asked = false;
    } else if (transfer && IsStatusRequest(line)) {
      roles_[i] = Role::StatusRequest;
      asked = true;
    } else if (transfer && asked && line.kind == "I<" && id == kStatusResponse) {
      roles_[i] = Role::StatusAnswer;
      // A short answer or any S0 other than busy ends the transfer: I< 16 01 keeps it open, while
      // I< 16 02 closes it.
      if (line.bytes.size() < 2 || line.bytes[1] != kBusy) transfer = false;
    }
  }
}

// Counted at any pair, so that opening another one than the trace's is a departure to report.
int ReplayTransport::CountDevices(uint16_t, uint16_t) {
  // The count always includes the trace's index, so the program reaches Open with whatever pair it
  // asked for, and Open reports a foreign pair.
  return static_cast<int>(bridge_.index) + 1;
}

HidOpenResult ReplayTransport::Open(uint16_t vid, uint16_t pid, uint32_t index) {
  if (bridge_.known && (vid != bridge_.vid || pid != bridge_.pid || index != bridge_.index)) {
    char text[96];
    std::snprintf(text, sizeof text, "the program opened VID 0x%04X PID 0x%04X index %u", vid, pid,
                  static_cast<unsigned>(index));
    Fail(std::string(text) + ", not the trace's bridge");
    return HidOpenResult::NotFound;
  }
  // A second open, or a trace without a bridge line opened at an index other than 0, fails without
  // recording a mismatch.
  if (open_ || index != bridge_.index) return HidOpenResult::Failed;
  open_ = true;
  // Line times in Deliver count from this moment.
  openedAtMs_ = clk::NowMs();
  return HidOpenResult::Ok;
}

void ReplayTransport::Fail(const std::string& what) {
  // Only the first departure is kept, and Usable turns it into failure for every later call.
  if (mismatch_.empty()) mismatch_ = what;
}

void ReplayTransport::SkipStatusRequests() {
  // These lines need no counterpart from the library, and traceStatusRequests_ counts the ones
  // passed over.
  while (next_ < lines_.size() && roles_[next_] == Role::StatusRequest) {
    ++next_;
    ++traceStatusRequests_;
  }
}

bool ReplayTransport::ExpectSent(const char* kind, const uint8_t* data, size_t size) {
  SkipStatusRequests();
  const TraceLine* line = Peek();
  const std::string sent = std::string(kind) + " " + Hex(data, size);
  if (line == nullptr) {
    Fail("the library sent " + sent + " after the end of the trace");
    return false;
  }
  // Kind and bytes must match exactly; on a mismatch next_ stays where it is.
  if (line->kind != kind || line->bytes != Bytes(data, data + size)) {
    Fail("the library sent " + sent + " where the trace has " + Describe(*line));
    return false;
  }
  ++next_;
  return true;
}

int ReplayTransport::Deliver(uint8_t* data, size_t size) {
  // Callers have already checked through Peek that a line is left.
  const TraceLine& line = lines_[next_++];
  // If the bridge was opened at 500 ms and line.us is 12004, the report is due at 512, so a read
  // at 505 waits 7 ms.
  const uint64_t due = openedAtMs_ + line.us / 1000;
  const uint64_t now = clk::NowMs();
  if (now < due) clk::Wait(static_cast<uint32_t>(std::min<uint64_t>(due - now, UINT32_MAX)));
  // A shorter buffer gets the first size bytes, and the count returned is the number copied.
  const size_t n = std::min(size, line.bytes.size());
  std::copy(line.bytes.begin(), line.bytes.begin() + static_cast<std::ptrdiff_t>(n), data);
  return static_cast<int>(n);
}

bool ReplayTransport::SendFeatureReport(const uint8_t* data, size_t size) {
  if (!Usable() || data == nullptr || size == 0) return false;
  return ExpectSent("F>", data, size);
}

int ReplayTransport::GetFeatureReport(uint8_t* data, size_t size) {
  if (!Usable() || data == nullptr || size == 0) return -1;
  SkipStatusRequests();
  const TraceLine* line = Peek();
  // data[0] carries the report ID asked for, which must equal the first byte of the F< line.
  if (line == nullptr || line->kind != "F<" || line->bytes[0] != data[0]) {
    Fail("the library asked for feature report " + Hex(data, 1) + " where the trace has " +
         (line == nullptr ? std::string("its end") : Describe(*line)));
    return -1;
  }
  return Deliver(data, size);
}

bool ReplayTransport::WriteReport(const uint8_t* data, size_t size) {
  if (!Usable() || data == nullptr || size == 0) return false;
  if (IsStatusRequest(data, size) && next_ < lines_.size() && inTransfer_[next_]) {
    // Asked during a transfer: answered by the trace's next status answer, whenever the
    // trace's host asked for it. The request itself must still be one.
    const TraceLine* line = Peek();
    // If the next line is an answer rather than a trace request, the library's request is accepted
    // without a byte comparison.
    if (roles_[next_] == Role::StatusRequest && line->bytes != Bytes(data, data + size)) {
      Fail("the library sent O> " + Hex(data, size) + " where the trace has " + Describe(*line));
      return false;
    }
    // Each request absorbed here lets ReadReport release one status answer.
    ++owed_;
    ++libraryStatusRequests_;
    return true;
  }
  if (!ExpectSent("O>", data, size)) return false;
  // A new data request clears owed_, so unanswered requests from the previous transfer cannot
  // release answers of this one.
  if (data[0] == kDataRead || data[0] == kDataWriteRead || data[0] == kDataWrite) owed_ = 0;
  return true;
}

int ReplayTransport::ReadReport(uint8_t* data, size_t size, uint32_t timeoutMs) {
  if (!Usable() || data == nullptr || size == 0) return -1;
  SkipStatusRequests();
  const TraceLine* line = Peek();
  // A status answer comes only to a request; any other report of the bridge comes in its
  // turn. When the next line is the host's (a feature get included), this read got nothing
  // in the recorded session: it gets nothing now, after waiting out its time-out.
  const bool comes =
      line != nullptr && line->kind == "I<" && (roles_[next_] != Role::StatusAnswer || owed_ > 0);
  if (!comes) {
    clk::Wait(timeoutMs);
    return 0;
  }
  // Only a status answer uses up an owed request; other I< lines are handed out in their turn.
  if (roles_[next_] == Role::StatusAnswer) --owed_;
  return Deliver(data, size);
}

}  // namespace replay
