#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/console.h"
#include "platform/files.h"

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary file's name, kept where a signal handler may read it without allocating.
char guardedName[4096];
volatile sig_atomic_t guarded = 0;
struct sigaction actionBefore[std::size(kEndingSignals)];
bool caught[std::size(kEndingSignals)] = {};

void RemoveAndDie(int sig) {
  if (guarded) unlink(guardedName);
  con::RestoreTerminalAndDie(sig);
}

}  // namespace

namespace files {

FILE* CreateTemporary(const char* name) {
  ReleaseTemporary();
  FILE* stream = fopen(name, "wb");
  if (stream == nullptr || std::strlen(name) >= sizeof guardedName) return stream;
  std::strcpy(guardedName, name);
  // The name is whole before a handler may look at it.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guarded = 1;
  struct sigaction action {};
  action.sa_handler = RemoveAndDie;
  sigemptyset(&action.sa_mask);
  for (int sig : kEndingSignals) sigaddset(&action.sa_mask, sig);
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    // A signal the program was told to ignore (nohup, a background job) stays ignored.
    caught[i] = sigaction(kEndingSignals[i], nullptr, &actionBefore[i]) == 0 &&
                actionBefore[i].sa_handler != SIG_IGN &&
                sigaction(kEndingSignals[i], &action, nullptr) == 0;
  }
  return stream;
}

void ReleaseTemporary() {
  if (!guarded) return;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (caught[i]) sigaction(kEndingSignals[i], &actionBefore[i], nullptr);
    caught[i] = false;
  }
  guarded = 0;
}

bool MayReplace(const char* name) {
  struct stat st;
  if (stat(name, &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & S_IWUSR) == 0) return false;
  return access(name, W_OK) == 0;
}

bool IsRegularFile(const char* name) {
  struct stat st;
  return stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

FILE* OpenRegularFileForReading(const char* name) {
  // Non-blocking, so that the open of a FIFO returns at once; the type is then checked on
  // what was opened, not on a name that may have changed in between.
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE* stream = fdopen(fd, "rb");
  if (stream == nullptr) close(fd);
  return stream;
}

void Remove(const char* name) {
  // unlink, not remove: a directory in the way is left alone and makes the create fail.
  unlink(name);
}

bool Replace(const char* from, const char* to) {
  return rename(from, to) == 0;
}

bool SyncCloseAndReplace(FILE* stream, const char* tmpName, const char* name) {
  bool ok = fflush(stream) == 0;
  ok = ok && fsync(fileno(stream)) == 0;
  ok = (fclose(stream) == 0) && ok;
  if (!ok) return false;
  if (!Replace(tmpName, name)) return false;
  // The image names have no directory part: the rename lives in the working directory.
  int dir = open(".", O_RDONLY);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

FILE* OpenToAppend(const char* name, std::string& reason) {
  // O_NONBLOCK: a FIFO without a reader answers ENXIO instead of blocking the open.
  const int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    reason = std::strerror(errno);
    return nullptr;
  }
  // Open, the writes may wait like any file's.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE* stream = fdopen(fd, "a");
  if (stream == nullptr) {
    reason = std::strerror(errno);
    close(fd);
  }
  return stream;
}

bool Truncate(FILE* stream, long long size) {
  // What stdio still holds is dropped with the row it belonged to.
  fflush(stream);
  clearerr(stream);
  if (ftruncate(fileno(stream), static_cast<off_t>(size)) != 0) return false;
  return fseeko(stream, static_cast<off_t>(size), SEEK_SET) == 0;
}

}  // namespace files
