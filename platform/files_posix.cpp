#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace files {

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

}  // namespace files
