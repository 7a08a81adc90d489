/*
 * Implements both ends of the line protocol: parsers for request and answer lines, the serve loop
 * that answers requests with a local transport, and PipeHidTransport, which sends requests over a
 * LineChannel. On the bench side each transport call formats its arguments and goes through Ask,
 * which stamps the clock, sends one line, waits for one line and checks it with ParseAnswer
 * against the verb. An answer that is malformed or missing unplugs the transport for good, and a
 * stated cost moves the virtual clock through Spend. On the serving side Serve reads characters
 * into lines, ParseRequest checks each one, the clock is set to its T, and AnswerRequest produces
 * the answer, with the elapsed cost appended when withCost is set.
 */
#include "sim/external_bridge.h"

#include <algorithm>
#include <cinttypes>
#include <string>

#include "platform/clock.h"

namespace external {
namespace {

// Longer than any line of the protocol: 64 bytes of hex and a verb.
constexpr size_t kMaxLineLength = 512;
// More devices than any machine holds; a larger count is not an answer.
constexpr int kMaxCount = 1000000;

// Splits at the first single space, so two spaces in a row give an empty word that every parser
// rejects. "ab  cd" gives "ab" and leaves " cd". When no space is left, rest becomes empty.
std::string_view NextWord(std::string_view& rest) {
  const size_t space = rest.find(' ');
  const std::string_view word = rest.substr(0, space);
  rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
  return word;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex of at most maxDigits digits, at least one.
bool ParseHex(std::string_view word, size_t maxDigits, uint32_t& value) {
  // The digit limit keeps the value in range: callers pass 4 digits for a 16-bit id and 2 for a
  // byte, so the uint32_t never overflows.
  if (word.empty() || word.size() > maxDigits) return false;
  value = 0;
  for (char c : word) {
    const int digit = HexDigit(c);
    if (digit < 0) return false;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return true;
}

// Decimal digits only, at most max.
bool ParseDecimal(std::string_view word, uint64_t max, uint64_t& value) {
  // 20 is the number of digits in UINT64_MAX, and leading zeros count toward it.
  if (word.empty() || word.size() > 20) return false;
  value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // This holds exactly when value * 10 + digit <= max, and it is tested before the multiply.
    // With max 999, value 99 and digit 9, (999 - 9) / 10 = 99, so 999 is accepted; a value of 100
    // fails.
    if (value > (max - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// "XX XX ...": 1 to kMaxReportBytes bytes of two hex digits each, one space apart.
bool ParseBytes(std::string_view text, std::vector<uint8_t>& bytes) {
  bytes.clear();
  // The trailing-space check is needed because NextWord on "aa " returns "aa" with an empty rest,
  // which would otherwise be accepted. Leading or doubled spaces give an empty word, which fails
  // the size test.
  if (text.empty() || text.back() == ' ') return false;
  while (true) {
    const std::string_view word = NextWord(text);
    uint32_t value = 0;
    // The count is checked before the push, so a 65th byte fails the whole line.
    if (word.size() != 2 || !ParseHex(word, 2, value) || bytes.size() == kMaxReportBytes) {
      return false;
    }
    bytes.push_back(static_cast<uint8_t>(value));
    if (text.empty()) return true;
  }
}

// T: whole milliseconds, then optionally a point and up to three decimals.
bool ParseTime(std::string_view word, uint64_t& ms) {
  const size_t point = word.find('.');
  // Only the whole milliseconds are kept. The fraction is checked and then dropped, and "12." with
  // an empty fraction is accepted.
  if (!ParseDecimal(word.substr(0, point), UINT64_MAX / 2, ms)) return false;
  if (point == std::string_view::npos) return true;
  const std::string_view fraction = word.substr(point + 1);
  uint64_t ignored = 0;
  return fraction.size() <= 3 && (fraction.empty() || ParseDecimal(fraction, 999, ignored));
}

// Writes lower-case pairs one space apart, the same form that ParseBytes reads.
std::string HexBytes(const uint8_t* data, size_t size) {
  std::string text;
  char byte[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", data[i]);
    if (i > 0) text += ' ';
    text += byte;
  }
  return text;
}

std::string Pair(uint16_t vid, uint16_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x %04x", vid, pid);
  return text;
}

// Copies a report into the caller's buffer: as much as fits, as hidapi does.
int Deliver(const std::vector<uint8_t>& report, uint8_t* data, size_t size) {
  // Copies min(report size, size) bytes, so a short buffer silently truncates the report.
  const size_t n = report.size() < size ? report.size() : size;
  for (size_t i = 0; i < n; ++i) data[i] = report[i];
  return static_cast<int>(n);
}

class ChildChannel : public LineChannel {
 public:
  bool Start(const std::string& command) { return child_.Start(command); }
  bool SendLine(const std::string& line) override { return child_.SendLine(line); }
  // True only when a whole line of at most kMaxLineLength came within the wait.
  bool ReadLine(std::string& line, uint32_t waitMs) override {
    return child_.ReadLine(line, waitMs, kMaxLineLength) == ChildProcess::Got::Line;
  }
  bool HasOutput() override { return child_.HasOutput(); }
  void Abandon() override { child_.Finish(0); }

 private:
  ChildProcess child_;
};

// " +MS" at the end of an answer: taken off line, its microseconds in us.
bool TakeCost(std::string_view& line, uint64_t& us) {
  // Uses the last " +". For "in 01 02 +1.5" the cost is "1.5": ms 1 and fraction 5, scaled to 500,
  // so us is 1500. When the text after " +" is not a cost, line stays as it was and the whole
  // answer is parsed with it.
  const size_t plus = line.rfind(" +");
  if (plus == std::string_view::npos) return false;
  const std::string_view cost = line.substr(plus + 2);
  const size_t point = cost.find('.');
  uint64_t ms = 0, fraction = 0;
  // The ms bound keeps ms * 1000 + fraction far from overflow.
  if (!ParseDecimal(cost.substr(0, point), UINT64_MAX / 2000, ms)) return false;
  if (point != std::string_view::npos) {
    const std::string_view digits = cost.substr(point + 1);
    if (digits.empty() || digits.size() > 3 || !ParseDecimal(digits, 999, fraction)) return false;
    for (size_t i = digits.size(); i < 3; ++i) fraction *= 10;
  }
  us = ms * 1000 + fraction;
  line = line.substr(0, plus);
  return true;
}

}  // namespace

Answer ParseAnswer(Verb verb, std::string_view line) {
  Answer answer;
  using Kind = Answer::Kind;
  answer.costed = TakeCost(line, answer.costUs);
  std::string_view rest = line;
  const std::string_view word = NextWord(rest);
  // Alone means the line is one word with no space at all. For "ok ", word has 2 characters while
  // line has 3, so the answer is rejected.
  const bool alone = rest.empty() && word.size() == line.size();
  Kind kind = Kind::Malformed;
  if (verb == Verb::Count) {
    uint64_t count = 0;
    if (alone && ParseDecimal(word, kMaxCount, count)) {
      answer.count = static_cast<int>(count);
      kind = Kind::Count;
    }
  } else if (word == "ok" && alone) {
    // Get and Read must answer with data or none, so "ok" to them is out of turn.
    kind = verb == Verb::Get || verb == Verb::Read ? Kind::Malformed : Kind::Ok;
  } else if (word == "fail" && alone) {
    kind = verb == Verb::Open || verb == Verb::Close ? Kind::Malformed : Kind::Fail;
  } else if ((word == "none" || word == "denied") && alone) {
    // Any verb other than Open or Read leaves these words Malformed.
    if (verb == Verb::Open) kind = word == "none" ? Kind::None : Kind::Denied;
    if (verb == Verb::Read && word == "none") kind = Kind::None;
  } else if ((word == "got" && verb == Verb::Get) || (word == "in" && verb == Verb::Read)) {
    if (ParseBytes(rest, answer.bytes)) kind = word == "got" ? Kind::Got : Kind::In;
  }
  answer.kind = kind;
  // ParseBytes may have filled part of bytes before it failed, so they are cleared here.
  if (kind != Kind::Got && kind != Kind::In) answer.bytes.clear();
  // A malformed answer's cost is never spent on the clock.
  if (kind == Kind::Malformed) answer.costed = false;
  return answer;
}

bool ParseRequest(std::string_view line, Request& request) {
  // Reset first so that fields from an earlier line cannot carry over into this one.
  request = Request{};
  std::string_view rest = line;
  if (!ParseTime(NextWord(rest), request.ms)) return false;
  const std::string_view verb = NextWord(rest);
  uint32_t value = 0;
  uint64_t number = 0;
  if (verb == "count" || verb == "open") {
    request.verb = verb == "count" ? Verb::Count : Verb::Open;
    if (!ParseHex(NextWord(rest), 4, value)) return false;
    request.vid = static_cast<uint16_t>(value);
    if (!ParseHex(NextWord(rest), 4, value)) return false;
    request.pid = static_cast<uint16_t>(value);
    if (request.verb == Verb::Open) {
      if (!ParseDecimal(NextWord(rest), UINT32_MAX, number)) return false;
      request.index = static_cast<uint32_t>(number);
    }
    // Extra words after the last field make the line invalid.
    return rest.empty();
  }
  if (verb == "set" || verb == "write") {
    request.verb = verb == "set" ? Verb::Set : Verb::Write;
    return ParseBytes(rest, request.bytes);
  }
  if (verb == "get") {
    request.verb = Verb::Get;
    if (!ParseHex(NextWord(rest), 2, value)) return false;
    request.id = static_cast<uint8_t>(value);
    // A length of 1 to 64 keeps GetFeatureReport within the 64-byte report buffer in
    // AnswerRequest.
    if (!ParseDecimal(NextWord(rest), kMaxReportBytes, number) || number == 0) return false;
    request.length = static_cast<uint32_t>(number);
    return rest.empty();
  }
  if (verb == "read") {
    request.verb = Verb::Read;
    if (!ParseDecimal(NextWord(rest), UINT32_MAX, number)) return false;
    request.length = static_cast<uint32_t>(number);
    return rest.empty();
  }
  if (verb == "close") {
    request.verb = Verb::Close;
    return rest.empty();
  }
  return false;
}

std::string AnswerRequest(const Request& request, HidTransport& transport) {
  uint8_t report[kMaxReportBytes] = {};
  switch (request.verb) {
    case Verb::Count: {
      const int count = transport.CountDevices(request.vid, request.pid);
      // A negative count from the transport is answered as 0.
      return std::to_string(count < 0 ? 0 : count);
    }
    case Verb::Open:
      switch (transport.Open(request.vid, request.pid, request.index)) {
        case HidOpenResult::Ok:
          return "ok";
        case HidOpenResult::AccessDenied:
        // Access denied and a plain open failure both become "denied"; only NotFound becomes
        // "none".
        case HidOpenResult::Failed:
          return "denied";
        case HidOpenResult::NotFound:
          break;
      }
      return "none";
    case Verb::Set:
      return transport.SendFeatureReport(request.bytes.data(), request.bytes.size()) ? "ok"
                                                                                     : "fail";
    case Verb::Get: {
      report[0] = request.id;
      const int n = transport.GetFeatureReport(report, request.length);
      if (n <= 0) return "fail";
      return "got " + HexBytes(report, static_cast<size_t>(n));
    }
    case Verb::Write:
      return transport.WriteReport(request.bytes.data(), request.bytes.size()) ? "ok" : "fail";
    case Verb::Read: {
      // Reads into the whole buffer; request.length is the time-out here, not a size.
      const int n = transport.ReadReport(report, sizeof report, request.length);
      if (n < 0) return "fail";
      if (n == 0) return "none";
      return "in " + HexBytes(report, static_cast<size_t>(n));
    }
    case Verb::Close:
      transport.Close();
      return "ok";
  }
  return "fail";
}

void Serve(std::FILE* in, std::FILE* out, HidTransport& transport, bool withCost) {
  std::string line;
  // An unterminated last line at end of input is never answered.
  for (int c = std::fgetc(in); c != EOF; c = std::fgetc(in)) {
    if (c != '\n') {
      // A line too long to be a request is answered as one that failed.
      if (line.size() <= kMaxLineLength) line += static_cast<char>(c);
      continue;
    }
    // Strips the carriage return of CRLF line endings.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Request request;
    std::string answer = "fail";
    if (line.size() <= kMaxLineLength && ParseRequest(line, request)) {
      // The request's T becomes the clock, so time spent by the transport shows as the difference
      // afterwards.
      clk::SetNowMs(request.ms);
      answer = AnswerRequest(request, transport);
      if (withCost) {
        // Both clock readings are whole milliseconds, so the decimals are always 000. A 2 ms
        // transfer after T 100 gives " +2.000".
        const uint64_t us = (clk::NowMs() - request.ms) * 1000;
        char cost[40];
        std::snprintf(cost, sizeof cost, " +%" PRIu64 ".%03" PRIu64, us / 1000, us % 1000);
        answer += cost;
      }
    }
    std::fprintf(out, "%s\n", answer.c_str());
    // Nobody reads the answers any more (SIGPIPE is ignored here): the bench has gone.
    if (std::fflush(out) != 0 || std::ferror(out)) return;
    line.clear();
  }
}

std::unique_ptr<LineChannel> StartChild(const std::string& command) {
  auto channel = std::make_unique<ChildChannel>();
  // A shell that cannot be started is a bridge that is not there: the first request finds
  // the channel closed.
  channel->Start(command);
  // The channel is returned even when Start failed.
  return channel;
}

PipeHidTransport::PipeHidTransport(std::unique_ptr<LineChannel> channel, uint32_t answerTimeoutMs)
    : channel_(std::move(channel)), answerTimeoutMs_(answerTimeoutMs) {}

Answer PipeHidTransport::Ask(Verb verb, const std::string& arguments, uint32_t extraWaitMs) {
  Answer answer;
  // After Unplug, every request returns the default Malformed answer.
  if (channel_ == nullptr) return answer;
  char time[32];
  const uint64_t us = clk::NowUs();
  // The microseconds are written as milliseconds with three decimals: 1234567 us gives "1234.567
  // ".
  std::snprintf(time, sizeof time, "%" PRIu64 ".%03" PRIu64 " ", us / 1000, us % 1000);
  std::string line;
  // Output before the request is an answer out of turn.
  const bool asked = !channel_->HasOutput() && channel_->SendLine(time + arguments);
  const uint64_t wait = uint64_t{answerTimeoutMs_} + extraWaitMs;
  // The sum of the two waits is clamped to what ReadLine accepts.
  if (asked && channel_->ReadLine(line, wait > UINT32_MAX ? UINT32_MAX : uint32_t(wait))) {
    answer = ParseAnswer(verb, line);
  }
  if (answer.kind == Answer::Kind::Malformed) Unplug();
  Spend(answer);
  return answer;
}

void PipeHidTransport::Spend(const Answer& answer) {
  if (!answer.costed || !clk::IsVirtual()) return;
  // Costs below 1 ms carry over. Two costs of 0.6 ms wait 0 ms, then 1 ms, leaving 200 us.
  unspentUs_ += answer.costUs;
  const uint64_t ms = unspentUs_ / 1000;
  unspentUs_ %= 1000;
  clk::Wait(static_cast<uint32_t>(std::min<uint64_t>(ms, UINT32_MAX)));
}

void PipeHidTransport::Unplug() {
  // The child is abandoned before the channel is released, and Unplugged is true from here on.
  if (channel_ != nullptr) channel_->Abandon();
  channel_.reset();
  open_ = false;
}

int PipeHidTransport::CountDevices(uint16_t vid, uint16_t pid) {
  const Answer answer = Ask(Verb::Count, "count " + Pair(vid, pid));
  // Any answer other than a count, including an unplugged transport, counts no devices.
  return answer.kind == Answer::Kind::Count ? answer.count : 0;
}

HidOpenResult PipeHidTransport::Open(uint16_t vid, uint16_t pid, uint32_t index) {
  // A second open while one is held fails without asking the child.
  if (open_) return HidOpenResult::Failed;
  const Answer answer = Ask(Verb::Open, "open " + Pair(vid, pid) + " " + std::to_string(index));
  switch (answer.kind) {
    case Answer::Kind::Ok:
      open_ = true;
      return HidOpenResult::Ok;
    case Answer::Kind::Denied:
      return HidOpenResult::AccessDenied;
    default:
      // A malformed answer or "none" reports NotFound.
      return HidOpenResult::NotFound;
  }
}

void PipeHidTransport::Close() {
  if (open_) Ask(Verb::Close, "close");
  // The transport is marked closed whatever the child answered.
  open_ = false;
}

bool PipeHidTransport::SendFeatureReport(const uint8_t* data, size_t size) {
  // These bounds match what ParseBytes accepts on the child's side.
  if (data == nullptr || size == 0 || size > kMaxReportBytes) return false;
  return Ask(Verb::Set, "set " + HexBytes(data, size)).kind == Answer::Kind::Ok;
}

int PipeHidTransport::GetFeatureReport(uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) return -1;
  // The length is capped at 64 because ParseRequest rejects anything larger.
  const size_t length = size < kMaxReportBytes ? size : kMaxReportBytes;
  const Answer answer = Ask(Verb::Get, "get " + HexBytes(data, 1) + " " + std::to_string(length));
  if (answer.kind != Answer::Kind::Got) return -1;
  // A report other than the one asked for is an answer out of turn.
  if (answer.bytes[0] != data[0]) {
    Unplug();
    return -1;
  }
  return Deliver(answer.bytes, data, length);
}

bool PipeHidTransport::WriteReport(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0 || size > kMaxReportBytes) return false;
  return Ask(Verb::Write, "write " + HexBytes(data, size)).kind == Answer::Kind::Ok;
}

int PipeHidTransport::ReadReport(uint8_t* data, size_t size, uint32_t timeoutMs) {
  if (data == nullptr || size == 0) return -1;
  // A child on the real clock spends the time-out itself before it says none.
  const Answer answer = Ask(Verb::Read, "read " + std::to_string(timeoutMs), timeoutMs);
  if (answer.kind == Answer::Kind::In) return Deliver(answer.bytes, data, size);
  if (answer.kind != Answer::Kind::None) return -1;
  // The wait is the child's cost when it said one.
  if (clk::IsVirtual() && !answer.costed) clk::Wait(timeoutMs);
  return 0;
}

}  // namespace external
