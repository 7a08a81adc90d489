#include "sim/bench_state.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "sim/gauge_pack.h"

namespace fs = std::filesystem;

namespace {

// Loads path into image when it exists; false when it exists but cannot be read whole or is
// not expected bytes long.
bool LoadImage(const std::string& path, size_t expected, std::vector<uint8_t>& image) {
  image.clear();
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (status.type() == fs::file_type::not_found) return true;
  if (error || status.type() != fs::file_type::regular) return false;
  if (fs::file_size(path, error) != expected || error) return false;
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

// Makes the directory and every missing parent, as mkdir -p does; false when it is not a
// directory the bench can write into.
bool MakeDirectory(const std::string& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (!fs::is_directory(dir, error)) return false;
  const fs::path probe = fs::path(dir) / ".brennolt-sim-probe";
  FILE* file = std::fopen(probe.string().c_str(), "wb");
  if (file == nullptr) return false;
  std::fclose(file);
  fs::remove(probe, error);
  return true;
}

// Puts the temporary file in place of path in one step, replacing an existing file.
bool ReplaceFile(const std::string& temporary, const std::string& path) {
  return files::Replace(temporary.c_str(), path.c_str());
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
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(image.data(), 1, image.size(), file) == image.size();
  // No sync to disk: the rename already keeps the file whole if the bench itself dies, and a
  // W saves after each of its 257 flash changes.
  ok = (std::fclose(file) == 0) && ok;
  ok = ok && ReplaceFile(temporary, path);
  if (!ok) std::remove(temporary.c_str());
  return ok;
}
