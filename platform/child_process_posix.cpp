#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/child_process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

#if defined(MSG_NOSIGNAL)
constexpr int kNoSignal = MSG_NOSIGNAL;
#else
constexpr int kNoSignal = 0;  // SO_NOSIGPIPE on the socket instead
#endif

bool CloseOnExec(int fd) {
  return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

int MsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

ChildProcess::~ChildProcess() {
  Finish(10000);
}

bool ChildProcess::Start(const std::string& command) {
  if (pid_ >= 0) return false;
  // The child's input is a socket, so a write to a child that is gone fails with EPIPE
  // instead of raising SIGPIPE in the caller.
  int in[2];
  int out[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, in) != 0) return false;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  for (int fd : {in[0], in[1], out[0], out[1]}) CloseOnExec(fd);
#if defined(SO_NOSIGPIPE)
  const int on = 1;
  setsockopt(in[0], SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    // A group of its own: a child that hangs can be ended with everything it started, and
    // Ctrl+C at the terminal reaches the program (which may be finishing a write through the
    // bridge) and not the bridge.
    setpgid(0, 0);
    // The program ignores SIGPIPE and may hold other signals; the bridge starts as a shell would.
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(in[1], 0) < 0 || dup2(out[1], 1) < 0) _exit(127);
    execve("/bin/sh", const_cast<char* const*>(argv), environ);
    _exit(127);
  }
  close(in[1]);
  close(out[1]);
  if (pid < 0) {
    close(in[0]);
    close(out[0]);
    return false;
  }
  pid_ = pid;
  input_ = in[0];
  output_ = out[0];
  closed_ = false;
  buffer_.clear();
  return true;
}

bool ChildProcess::SendLine(const std::string& line) {
  if (input_ < 0) return false;
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = send(input_, text.data() + done, text.size() - done, kNoSignal);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ChildProcess::FillBuffer(uint32_t waitMs) {
  if (output_ < 0 || closed_) return false;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    pollfd fd{output_, POLLIN, 0};
    const int ready = poll(&fd, 1, MsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[4096];
    const ssize_t n = read(output_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }
}

bool ChildProcess::HasOutput() {
  if (!buffer_.empty() || closed_) return true;
  if (output_ < 0) return false;
  pollfd fd{output_, POLLIN, 0};
  return poll(&fd, 1, 0) > 0;
}

void ChildProcess::Finish(uint32_t waitMs) {
  CloseFd(input_);
  if (pid_ >= 0) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() >= deadline) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pid_ = -1;
  }
  CloseFd(output_);
}
