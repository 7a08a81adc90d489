// What both systems share: the child's output taken apart into lines.
#include "platform/child_process.h"

#include <chrono>

ChildProcess::Got ChildProcess::ReadLine(std::string& line, uint32_t waitMs, size_t maxLength) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      line.assign(buffer_, 0, end);
      buffer_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line.size() > maxLength ? Got::TooLong : Got::Line;
    }
    // A "\r" may still come before the "\n".
    if (buffer_.size() > maxLength + 1) return Got::TooLong;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (!FillBuffer(left < 0 ? 0 : static_cast<uint32_t>(left))) {
      return closed_ ? Got::Closed : Got::TimedOut;
    }
  }
}
