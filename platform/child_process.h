// A child process started through the system's shell (POSIX /bin/sh -c, Windows cmd /c) with
// the caller's environment, spoken to in lines over its standard input and output; its
// standard error is the caller's. Every wait for it is bounded on the real clock, so a child
// that hangs costs a time-out, never the caller.
#pragma once

#include <cstdint>
#include <string>

class ChildProcess {
 public:
  ChildProcess() = default;
  // Ends the conversation: closes the child's input, waits for it a little, then ends it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts COMMAND; false when no process could be started (a shell that cannot find the
  // command still starts: it exits at once, which the first read sees).
  bool Start(const std::string& command);

  // Writes line and "\n"; false when the child no longer reads.
  bool SendLine(const std::string& line);

  enum class Got { Line, Closed, TimedOut, TooLong };
  // The next line of the child's output without its "\n" (and a "\r" before it), waiting at
  // most waitMs real milliseconds. Lines longer than maxLength are TooLong.
  Got ReadLine(std::string& line, uint32_t waitMs, size_t maxLength);

  // True when the child has written anything not yet read, or closed its output.
  bool HasOutput();

  // Closes the child's input, waits up to waitMs real milliseconds for it to end, then ends
  // it. Safe to call twice.
  void Finish(uint32_t waitMs);

 private:
  bool FillBuffer(uint32_t waitMs);  // false on time-out or end of output

  std::string buffer_;  // output read but not yet taken as lines
  bool closed_ = false;
#if defined(_WIN32)
  void* process_ = nullptr;
  void* input_ = nullptr;
  void* output_ = nullptr;  // a named pipe read with overlapped I/O: a wait with a time-out
  void* event_ = nullptr;
  void* overlapped_ = nullptr;  // the read in flight, if any
  char chunk_[4096];
#else
  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;
#endif
};
