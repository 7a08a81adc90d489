#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/files.h"

namespace {

// The temporary file being written, for the console control handler, which the system runs
// on a thread of its own while the program's thread may be writing to the file.
std::atomic<HANDLE> guardedHandle{INVALID_HANDLE_VALUE};
bool handlerAdded = false;

// Marks the temporary file to be deleted when its last handle closes (the process ending
// closes it), then lets the next handler end the program as before.
BOOL WINAPI DeleteTemporaryOnControl(DWORD) {
  HANDLE handle = guardedHandle.exchange(INVALID_HANDLE_VALUE);
  if (handle != INVALID_HANDLE_VALUE) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
  }
  return FALSE;
}

// The names come in the program's narrow character set; the wide API takes them whole.
std::wstring Widen(const char* text) {
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
  wide.resize(static_cast<size_t>(n - 1));
  return wide;
}

}  // namespace

namespace files {

bool MayReplace(const char* name) {
  struct stat st;
  if (stat(name, &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & S_IWUSR) == 0) return false;
  return _access(name, 2) == 0;
}

bool IsRegularFile(const char* name) {
  struct stat st;
  return stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

FILE* OpenRegularFileForReading(const char* name) {
  // A name in the working directory cannot be a pipe here; devices (NUL, COM1) and
  // directories are what the check keeps out.
  if (!IsRegularFile(name)) return nullptr;
  FILE* stream = fopen(name, "rb");
  if (stream == nullptr) return nullptr;
  struct stat st;
  if (fstat(_fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) {
    fclose(stream);
    return nullptr;
  }
  return stream;
}

FILE* CreateTemporary(const char* name) {
  ReleaseTemporary();
  std::wstring wide = Widen(name);
  if (wide.empty()) return nullptr;
  // DELETE access and FILE_SHARE_DELETE, so that the control handler can have the file
  // removed while this handle still writes to it.
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  FILE* stream = _fdopen(fd, "wb");
  if (stream == nullptr) {
    _close(fd);
    return nullptr;
  }
  guardedHandle = handle;
  // The handler added last is asked first: it runs before the one that ends the program.
  if (!handlerAdded) handlerAdded = SetConsoleCtrlHandler(DeleteTemporaryOnControl, TRUE) != 0;
  return stream;
}

void ReleaseTemporary() {
  guardedHandle = INVALID_HANDLE_VALUE;
}

void Remove(const char* name) {
  _unlink(name);
}

bool Replace(const char* from, const char* to) {
  std::wstring wideFrom = Widen(from);
  std::wstring wideTo = Widen(to);
  if (wideFrom.empty() || wideTo.empty()) return false;
  return MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool SyncCloseAndReplace(FILE* stream, const char* tmpName, const char* name) {
  bool ok = fflush(stream) == 0;
  ok = ok && _commit(_fileno(stream)) == 0;
  ok = (fclose(stream) == 0) && ok;
  if (!ok) return false;
  return Replace(tmpName, name);
}

FILE* OpenToAppend(const char* name, std::string& reason) {
  // No FIFOs to wait on here: a plain open.
  FILE* stream = std::fopen(name, "a");
  if (stream == nullptr) reason = std::strerror(errno);
  return stream;
}

bool Truncate(FILE* stream, long long size) {
  fflush(stream);
  clearerr(stream);
  if (_chsize_s(_fileno(stream), size) != 0) return false;
  return _fseeki64(stream, size, SEEK_SET) == 0;
}

}  // namespace files
