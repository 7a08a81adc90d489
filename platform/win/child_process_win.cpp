#include <windows.h>

#include <string>

#include "platform/child_process.h"

namespace {

void CloseOne(void*& handle) {
  if (handle != nullptr) CloseHandle(static_cast<HANDLE>(handle));
  handle = nullptr;
}

}  // namespace

ChildProcess::~ChildProcess() {
  Finish(10000);
}

bool ChildProcess::Start(const std::string& command) {
  if (process_ != nullptr) return false;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
  if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) return false;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) {
    CloseHandle(inRead);
    CloseHandle(inWrite);
    return false;
  }
  // Our ends stay with us.
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err != nullptr && err != INVALID_HANDLE_VALUE) {
    SetHandleInformation(err, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = err;
  PROCESS_INFORMATION info{};
  std::string line = "cmd /c " + command;
  // A process group of its own: Ctrl+C at the console reaches the program, which may be in
  // the middle of a write it must finish, and not the bridge it is writing through.
  const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE,
                                      CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info);
  CloseHandle(inRead);
  CloseHandle(outWrite);
  if (!started) {
    CloseHandle(inWrite);
    CloseHandle(outRead);
    return false;
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  input_ = inWrite;
  output_ = outRead;
  closed_ = false;
  buffer_.clear();
  return true;
}

bool ChildProcess::SendLine(const std::string& line) {
  if (input_ == nullptr) return false;
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    DWORD wrote = 0;
    if (!WriteFile(static_cast<HANDLE>(input_), text.data() + done,
                   static_cast<DWORD>(text.size() - done), &wrote, nullptr) ||
        wrote == 0) {
      return false;
    }
    done += wrote;
  }
  return true;
}

bool ChildProcess::FillBuffer(uint32_t waitMs) {
  if (output_ == nullptr || closed_) return false;
  // Anonymous pipes have no waitable read with a time-out: look, then sleep a millisecond.
  const ULONGLONG deadline = GetTickCount64() + waitMs;
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(static_cast<HANDLE>(output_), nullptr, 0, nullptr, &available, nullptr)) {
      closed_ = true;
      return false;
    }
    if (available > 0) {
      char chunk[4096];
      DWORD got = 0;
      const DWORD want = available < sizeof chunk ? available : DWORD{sizeof chunk};
      if (!ReadFile(static_cast<HANDLE>(output_), chunk, want, &got, nullptr) || got == 0) {
        closed_ = true;
        return false;
      }
      buffer_.append(chunk, got);
      return true;
    }
    if (GetTickCount64() >= deadline) return false;
    ::Sleep(1);
  }
}

ChildProcess::Got ChildProcess::ReadLine(std::string& line, uint32_t waitMs, size_t maxLength) {
  const ULONGLONG deadline = GetTickCount64() + waitMs;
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
    const ULONGLONG now = GetTickCount64();
    const uint32_t left = now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
    if (!FillBuffer(left)) return closed_ ? Got::Closed : Got::TimedOut;
  }
}

bool ChildProcess::HasOutput() {
  if (!buffer_.empty() || closed_) return true;
  if (output_ == nullptr) return false;
  DWORD available = 0;
  if (!PeekNamedPipe(static_cast<HANDLE>(output_), nullptr, 0, nullptr, &available, nullptr)) {
    return true;  // closed
  }
  return available > 0;
}

void ChildProcess::Finish(uint32_t waitMs) {
  CloseOne(input_);
  if (process_ != nullptr) {
    if (WaitForSingleObject(static_cast<HANDLE>(process_), waitMs) != WAIT_OBJECT_0) {
      TerminateProcess(static_cast<HANDLE>(process_), 1);
      WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE);
    }
    CloseOne(process_);
  }
  CloseOne(output_);
}
