/*
 * Runs brennolt-sim in a child process and gathers what it printed. The keys go into an unlinked
 * temporary file that becomes the child's standard input, and standard output and error go to two
 * more such files, which are read back after the child ends. The parent polls the child every 2 ms
 * and kills it once the time limit passes. When the tests run as root and ask for an unprivileged
 * run, the child drops to the unprivileged ids and runs a copy of the program, made once per
 * process. TempDir restores directory permissions before deleting its tree, so directories the
 * tests made read-only can still be removed.
 */
#include "tests/faults/sim_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#ifndef BRENNOLT_SIM_PATH
#error "BRENNOLT_SIM_PATH must name the built brennolt-sim"
#endif

namespace faults {

namespace {

std::string Slurp(int fd) {
  std::string text;
  // The child's writes moved the shared file offset to the end, so reading starts only after
  // rewinding.
  lseek(fd, 0, SEEK_SET);
  char chunk[65536];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
  return text;
}

int TempFd() {
  char name[] = "/tmp/brennolt-faults-io-XXXXXX";
  int fd = mkstemp(name);
  // Unlinked at once, so the file disappears when the last descriptor closes. Returns -1 when
  // mkstemp fails.
  if (fd >= 0) unlink(name);
  return fd;
}

int MakeWritable(const char* path, const struct stat*, int type, struct FTW*) {
  // Gives the owner back access to each directory it meets, so the removal pass can list and
  // delete that directory's entries.
  if (type == FTW_D || type == FTW_DNR || type == FTW_DP) chmod(path, 0700);
  return 0;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  // With FTW_DEPTH the entries come before their directory, so remove empties a directory before
  // it is removed. FTW_PHYS deletes a symlink itself rather than the file it points to.
  return remove(path);
}

// An unprivileged run may not reach into the build directory: it gets a copy of the program
// in a directory anyone can enter, made once and removed at exit.
char copyDir[] = "/tmp/brennolt-faults-sim-XXXXXX";
std::string copyPath;

void RemoveCopy() {
  nftw(copyDir, RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
}

std::string ReachableProgram() {
  if (!copyPath.empty()) return copyPath;
  std::string bytes;
  // Falls back to the build path when the directory cannot be made or the program cannot be read.
  if (!mkdtemp(copyDir) || !ReadFile(BRENNOLT_SIM_PATH, bytes)) return BRENNOLT_SIM_PATH;
  atexit(RemoveCopy);
  chmod(copyDir, 0755);
  const std::string path = std::string(copyDir) + "/brennolt-sim";
  WriteFile(path, bytes);
  chmod(path.c_str(), 0755);
  copyPath = path;
  return copyPath;
}

}  // namespace

unsigned UnprivilegedUid() {
  if (geteuid() != 0) return geteuid();
  const passwd* nobody = getpwnam("nobody");
  // 65534 is used when there is no "nobody" entry.
  return nobody ? nobody->pw_uid : 65534;
}

unsigned UnprivilegedGid() {
  if (geteuid() != 0) return getegid();
  const passwd* nobody = getpwnam("nobody");
  return nobody ? nobody->pw_gid : 65534;
}

SimResult RunSim(const SimOptions& options) {
  SimResult result;
  int in = TempFd(), out = TempFd(), err = TempFd();
  if (in < 0 || out < 0 || err < 0) {
    result.err = "cannot make temporary files";
    return result;
  }
  if (write(in, options.keys.data(), options.keys.size()) !=
      static_cast<ssize_t>(options.keys.size())) {
    result.err = "cannot write the keys";
    return result;
  }
  // Rewound so the child reads the keys from the first byte.
  lseek(in, 0, SEEK_SET);

  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "BRENNOLT_SIM_FAST=1"};
  env.insert(env.end(), options.settings.begin(), options.settings.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program =
      options.unprivileged && geteuid() == 0 ? ReachableProgram() : std::string(BRENNOLT_SIM_PATH);
  char* argv[] = {program.data(), nullptr};
  const uid_t uid = UnprivilegedUid();
  const gid_t gid = UnprivilegedGid();

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Exit codes 126, 125 and 127 mark a failed chdir, a failed id change and a failed exec. They
    // are told apart from the program's own codes further down.
    if (chdir(options.workDir.c_str()) != 0) _exit(126);
    if (options.unprivileged && geteuid() == 0) {
      // Supplementary groups and the gid are dropped before setuid, because once the uid is
      // changed the process can no longer change them.
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(125);
    }
    execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  int status = 0;
  for (;;) {
    // WNOHANG lets the loop check the clock between polls instead of blocking.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed > std::chrono::milliseconds(options.timeLimitMs)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // exitCode stays -1 after a kill or a signal.
  if (!result.timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.out = Slurp(out);
  result.err = Slurp(err);
  // Only counts as a start failure when nothing reached standard output.
  if (result.exitCode >= 125 && result.exitCode <= 127 && result.out.empty())
    result.err += "brennolt-sim could not be started (working directory, user or program)\n";
  close(in);
  close(out);
  close(err);
  return result;
}

TempDir::TempDir() {
  char name[] = "/tmp/brennolt-faults-XXXXXX";
  if (mkdtemp(name)) path_ = name;
  chmod(path_.c_str(), 0755);  // reachable by an unprivileged run
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  nftw(path_.c_str(), MakeWritable, 8, FTW_PHYS);
  nftw(path_.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
}

bool ReadFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
  fclose(f);
  return true;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(dir);
  }
  // Sorted, so lists taken before and after a run compare equal regardless of the order readdir
  // returns.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace faults
