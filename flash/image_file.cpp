#include "flash/image_file.h"

#include <sys/stat.h>

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
std::wstring Widen(const std::string& text) {
  int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), n);
  wide.resize(static_cast<size_t>(n - 1));
  return wide;
}
#endif

// The only platform-specific step: get the temporary file's bytes onto the disk, close it,
// and put it in place of the final name in one rename that survives a power cut.
bool SyncCloseAndReplace(FILE* stream, const std::string& tmpName, const std::string& name) {
  bool ok = fflush(stream) == 0;
#ifdef _WIN32
  ok = ok && _commit(_fileno(stream)) == 0;
  ok = (fclose(stream) == 0) && ok;
  if (!ok) return false;
  std::wstring from = Widen(tmpName);
  std::wstring to = Widen(name);
  if (from.empty() || to.empty()) return false;
  return MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  ok = ok && fsync(fileno(stream)) == 0;
  ok = (fclose(stream) == 0) && ok;
  if (!ok) return false;
  if (rename(tmpName.c_str(), name.c_str()) != 0) return false;
  // The image names have no directory part: the rename lives in the working directory.
  int dir = open(".", O_RDONLY);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
#endif
}

void RemoveFile(const std::string& name) {
#ifdef _WIN32
  _unlink(name.c_str());
#else
  // unlink, not remove: a directory in the way is left alone and makes the create fail.
  unlink(name.c_str());
#endif
}

// An existing NAME is replaced only when it is a regular file that may be written: a
// read-only image is the user's way of keeping it.
bool MayReplace(const std::string& name) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & S_IWUSR) == 0) return false;
#ifdef _WIN32
  return _access(name.c_str(), 2) == 0;
#else
  return access(name.c_str(), W_OK) == 0;
#endif
}

}  // namespace

bool OpenImageFile(ImageFile& image, const char* name) {
  image = ImageFile{};
  image.name = name;
  image.tmpName = image.name + ".tmp";
  if (!MayReplace(image.name)) return false;
  // A temporary file left by a run that was killed is stale: start it anew.
  RemoveFile(image.tmpName);
  image.stream = fopen(image.tmpName.c_str(), "wb");
  return image.stream != nullptr;
}

bool WriteImageRow(ImageFile& image, const uint8_t* bytes, size_t count) {
  if (image.stream == nullptr || image.writeFailed) return false;
  if (fwrite(bytes, 1, count, image.stream) != count) image.writeFailed = true;
  return !image.writeFailed;
}

bool CommitImageFile(ImageFile& image) {
  if (image.stream == nullptr) return false;
  if (image.writeFailed) {
    DiscardImageFile(image);
    return false;
  }
  FILE* stream = image.stream;
  image.stream = nullptr;
  if (!SyncCloseAndReplace(stream, image.tmpName, image.name)) {
    RemoveFile(image.tmpName);
    return false;
  }
  return true;
}

void DiscardImageFile(ImageFile& image) {
  if (image.stream != nullptr) {
    fclose(image.stream);
    image.stream = nullptr;
  }
  RemoveFile(image.tmpName);
}
