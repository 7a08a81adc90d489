#include "sim/bench_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "sim/gauge_pack.h"

namespace {

// Loads path into image when it exists; false when it exists but cannot be read whole or is
// not expected bytes long.
bool LoadImage(const std::string& path, size_t expected, std::vector<uint8_t>& image) {
  image.clear();
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (!S_ISREG(info.st_mode) || static_cast<size_t>(info.st_size) != expected) return false;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  image.resize(expected);
  const size_t got = std::fread(image.data(), 1, expected, file);
  const bool more = std::fgetc(file) != EOF;
  std::fclose(file);
  if (got != expected || more) {
    image.clear();
    return false;
  }
  return true;
}

bool MakeDirectory(const std::string& dir) {
  // Makes every missing parent too, as mkdir -p does.
  for (size_t slash = dir.find('/', 1); slash != std::string::npos;
       slash = dir.find('/', slash + 1)) {
    const std::string parent = dir.substr(0, slash);
    if (mkdir(parent.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return false;
  struct stat info {};
  return stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::string DataImagePath(const std::string& dir, GaugeFamily family) {
  return dir + "/" + FamilyName(family) + "-data.bin";
}

std::string ProgramImagePath(const std::string& dir) {
  return dir + "/bq9000-program.bin";
}

bool LoadBenchState(const std::string& dir, GaugeFamily family, std::vector<uint8_t>& data,
                    std::vector<uint8_t>& program) {
  data.clear();
  program.clear();
  if (dir.empty() || !MakeDirectory(dir)) return false;
  if (!LoadImage(DataImagePath(dir, family), DataFlashSize(family), data)) return false;
  if (ProgramFlashSize(family) > 0 &&
      !LoadImage(ProgramImagePath(dir), ProgramFlashSize(family), program)) {
    return false;
  }
  return true;
}

bool SaveImage(const std::string& path, const std::vector<uint8_t>& image) {
  const std::string temporary = path + ".tmp";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (ok && done < image.size()) {
    const ssize_t wrote = write(fd, image.data() + done, image.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    ok = wrote > 0;
    if (ok) done += static_cast<size_t>(wrote);
  }
  // No fsync: the rename already keeps the file whole if the bench itself dies, and a W
  // saves after each of its 257 flash changes.
  ok = (close(fd) == 0) && ok;
  ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}
