#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/files.h"

namespace {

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

}  // namespace files
