/*
 * Runs a command through cmd on Windows, writing lines to its standard input over an anonymous
 * pipe and collecting its standard output in buffer_ over an overlapped named pipe, so that a read
 * can wait with a time-out. Start sets up the handles, SendLine writes, FillBuffer and HasOutput
 * read, and Finish closes input, waits for or terminates the child, ends any read in flight and
 * closes the rest. At most one overlapped read is outstanding, held in overlapped_ and signalled
 * on event_.
 */
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/child_process.h"

namespace {

// Clearing the handle makes a second call do nothing, as when the destructor's Finish follows an
// earlier one.
void CloseOne(void*& handle) {
  if (handle != nullptr) CloseHandle(static_cast<HANDLE>(handle));
  handle = nullptr;
}

// Anonymous pipes cannot be waited on with a time-out, so the child's output is a named pipe
// of our own, opened for overlapped reads.
bool OutputPipe(HANDLE& ours, HANDLE& childs, SECURITY_ATTRIBUTES* inherit) {
  // The counter keeps the pipe names of several children of one process apart.
  static std::atomic<unsigned> serial{0};
  const std::string name = "\\\\.\\pipe\\brennolt-sim-" + std::to_string(GetCurrentProcessId()) +
                           "-" + std::to_string(serial++);
  ours = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                          PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  if (ours == INVALID_HANDLE_VALUE) return false;
  // The child's end is write-only and inheritable through inherit, so it can become the child's
  // standard output.
  childs = CreateFileA(name.c_str(), GENERIC_WRITE, 0, inherit, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (childs == INVALID_HANDLE_VALUE) {
    CloseHandle(ours);
    return false;
  }
  return true;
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
  if (!OutputPipe(outRead, outWrite, &inherit)) {
    CloseHandle(inRead);
    CloseHandle(inWrite);
    return false;
  }
  // Our ends stay with us.
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  // Standard error is shared with the child as it is; it must be inheritable to be handed over
  // with STARTF_USESTDHANDLES.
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
  // CreateProcessA may write into its command line, hence the modifiable buffer of a std::string.
  std::string line = "cmd /c " + command;
  // A process group of its own: Ctrl+C at the console reaches the program, which may be in
  // the middle of a write it must finish, and not the bridge it is writing through.
  const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE,
                                      CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info);
  // Without closing our copies of the child's ends, a read would never see the pipe close after
  // the child exits.
  CloseHandle(inRead);
  CloseHandle(outWrite);
  // Manual-reset and unset; FillBuffer resets it before each read.
  HANDLE event = started ? CreateEventA(nullptr, TRUE, FALSE, nullptr) : nullptr;
  if (!started || event == nullptr) {
    if (started) {
      // A child with no event to read through is not left running.
      TerminateProcess(info.hProcess, 1);
      CloseHandle(info.hProcess);
      CloseHandle(info.hThread);
    }
    CloseHandle(inWrite);
    CloseHandle(outRead);
    return false;
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  input_ = inWrite;
  output_ = outRead;
  event_ = event;
  closed_ = false;
  buffer_.clear();
  return true;
}

bool ChildProcess::SendLine(const std::string& line) {
  if (input_ == nullptr) return false;
  const std::string text = line + "\n";
  size_t done = 0;
  // WriteFile may take part of the text; the loop goes on until all of it, line and newline, is
  // written, and a write of zero bytes counts as failure.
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

// True only when new bytes were appended; false on time-out, end of output or error, the last two
// also setting closed_.
bool ChildProcess::FillBuffer(uint32_t waitMs) {
  if (output_ == nullptr || closed_) return false;
  HANDLE out = static_cast<HANDLE>(output_);
  if (overlapped_ == nullptr) {
    // Start a read; it may finish at once.
    auto* ov = new OVERLAPPED{};
    ov->hEvent = static_cast<HANDLE>(event_);
    ResetEvent(ov->hEvent);
    DWORD got = 0;
    if (ReadFile(out, chunk_, sizeof chunk_, &got, ov)) {
      delete ov;
      if (got == 0) {
        closed_ = true;
        return false;
      }
      buffer_.append(chunk_, got);
      return true;
    }
    // Any other error, such as the pipe breaking once the child has closed its end, ends the
    // output.
    if (GetLastError() != ERROR_IO_PENDING) {
      delete ov;
      closed_ = true;
      return false;
    }
    overlapped_ = ov;
  }
  // The read in flight stays in flight across a time-out: its bytes are not lost.
  if (WaitForSingleObject(static_cast<HANDLE>(event_), waitMs) != WAIT_OBJECT_0) return false;
  auto* ov = static_cast<OVERLAPPED*>(overlapped_);
  DWORD got = 0;
  const BOOL ok = GetOverlappedResult(out, ov, &got, FALSE);
  delete ov;
  overlapped_ = nullptr;
  if (!ok || got == 0) {
    closed_ = true;
    return false;
  }
  buffer_.append(chunk_, got);
  return true;
}

bool ChildProcess::HasOutput() {
  // A closed pipe counts as output, so the caller's next FillBuffer reports the end at once
  // instead of waiting.
  if (!buffer_.empty() || closed_) return true;
  if (output_ == nullptr) return false;
  if (overlapped_ != nullptr) {
    return WaitForSingleObject(static_cast<HANDLE>(event_), 0) == WAIT_OBJECT_0;
  }
  DWORD available = 0;
  if (!PeekNamedPipe(static_cast<HANDLE>(output_), nullptr, 0, nullptr, &available, nullptr)) {
    return true;  // closed
  }
  return available > 0;
}

void ChildProcess::Finish(uint32_t waitMs) {
  // Closing the input first lets a child that reads to the end of its input exit within waitMs.
  CloseOne(input_);
  if (process_ != nullptr) {
    if (WaitForSingleObject(static_cast<HANDLE>(process_), waitMs) != WAIT_OBJECT_0) {
      TerminateProcess(static_cast<HANDLE>(process_), 1);
      WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE);
    }
    CloseOne(process_);
  }
  if (overlapped_ != nullptr) {
    // The read in flight must end before its OVERLAPPED goes.
    auto* ov = static_cast<OVERLAPPED*>(overlapped_);
    DWORD got = 0;
    CancelIo(static_cast<HANDLE>(output_));
    GetOverlappedResult(static_cast<HANDLE>(output_), ov, &got, TRUE);
    delete ov;
    overlapped_ = nullptr;
  }
  CloseOne(output_);
  CloseOne(event_);
}
