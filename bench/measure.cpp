// Runs one session of a menu program and reports what the kernel counted for it, as one line
// in the file named by the first argument:
//   cpu_us=      CPU time (user + system) of the whole run, in microseconds
//   command_us=  CPU time between the moment the program waits for the command's first key and
//                the moment it waits for the key after the command, in microseconds: both read
//                from the program's own CPU clock, so the difference is never negative
//   maxrss_kb=   peak resident memory, in KiB
//   exit=        the exit code
// The keys come on this program's standard input, one per line: every line but the last is the
// command (with its answers), the last one is the key that ends the session. No keys at all: a
// command of the command line, which runs to its end; its command_us is then the CPU time of
// the whole run. The program's standard output and error pass through untouched.
//   measure RESULT_FILE PROGRAM [ARGS...] < KEYS
// Linux only: whether the program waits for a key is read from /proc.
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace {

// True while the program sits in read() on its standard input with nothing left in the pipe:
// it has taken every key written so far and waits for the next one.
bool WaitsForKey(pid_t child, int pipeWriteEnd) {
  int pending = 0;
  if (ioctl(pipeWriteEnd, FIONREAD, &pending) != 0 || pending != 0) return false;
  std::ifstream syscallFile("/proc/" + std::to_string(child) + "/syscall");
  long number = -1;
  std::string fd;
  if (!(syscallFile >> number >> fd)) return false;  // "running", or gone
  return number == SYS_read && fd == "0x0";
}

// Waits until the program waits for a key; false when it ended first or took over 5 minutes.
bool AwaitKeyRead(pid_t child, int pipeWriteEnd) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG | WNOWAIT) == child) return false;
    if (WaitsForKey(child, pipeWriteEnd)) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

bool CpuNs(clockid_t clock, long long& ns) {
  timespec now{};
  if (clock_gettime(clock, &now) != 0) return false;
  ns = now.tv_sec * 1000000000LL + now.tv_nsec;
  return true;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: measure RESULT_FILE PROGRAM [ARGS...] < KEYS\n");
    return 2;
  }
  std::string keys((std::istreambuf_iterator<char>(std::cin.rdbuf())),
                   std::istreambuf_iterator<char>());
  if (!keys.empty() && keys.back() != '\n') keys += '\n';
  const bool commandLine = keys.empty();
  // A single key is a session without a command: its command_us is 0.
  const size_t lastLine = keys.size() >= 2 ? keys.rfind('\n', keys.size() - 2) : std::string::npos;
  const size_t split = lastLine == std::string::npos ? 0 : lastLine + 1;
  const std::string command = keys.substr(0, split);
  const std::string closing = keys.substr(split);

  std::signal(SIGPIPE, SIG_IGN);
  int input[2];
  if (pipe(input) != 0) {
    std::perror("measure: pipe");
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::perror("measure: fork");
    return 2;
  }
  if (child == 0) {
    dup2(input[0], STDIN_FILENO);
    close(input[0]);
    close(input[1]);
    execv(argv[2], argv + 2);
    std::perror("measure: exec");
    _exit(127);
  }
  close(input[0]);

  clockid_t clock{};
  long long before = 0;
  long long after = 0;
  bool measured = commandLine || (clock_getcpuclockid(child, &clock) == 0 &&
                                  AwaitKeyRead(child, input[1]) && CpuNs(clock, before));
  after = before;
  if (measured && !commandLine && !command.empty()) {
    measured = WriteAll(input[1], command) && AwaitKeyRead(child, input[1]) && CpuNs(clock, after);
  }
  WriteAll(input[1], closing);
  close(input[1]);

  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) {
    std::perror("measure: wait4");
    return 2;
  }
  if (!measured) {
    std::fprintf(stderr,
                 "measure: the program did not wait for a key before and after the command\n");
    return 2;
  }
  const long long cpuUs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL +
                          usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (commandLine) after = before + cpuUs * 1000;
  FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror("measure: result file");
    return 2;
  }
  std::fprintf(out, "cpu_us=%lld command_us=%.1f maxrss_kb=%ld exit=%d\n", cpuUs,
               static_cast<double>(after - before) / 1000.0, usage.ru_maxrss, code);
  return std::fclose(out) == 0 ? 0 : 2;
}
