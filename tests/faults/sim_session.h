// Runs the built brennolt-sim as a separate process in a working directory of its own, with
// its keys as the whole standard input, a clean environment holding only the bench's
// settings (always BRENNOLT_SIM_FAST=1), and a limit on the time it may take.
#pragma once

#include <string>
#include <vector>

namespace faults {

struct SimResult {
  int exitCode = -1;  // -1: ended by a signal or killed at the time limit
  bool timedOut = false;
  double seconds = 0;
  std::string out;
  std::string err;
};

struct SimOptions {
  std::string workDir;
  std::string keys;
  std::vector<std::string> settings;  // "NAME=VALUE" of the bench
  bool unprivileged = false;          // run as an ordinary user even when we are root
  int timeLimitMs = 20000;
};

SimResult RunSim(const SimOptions& options);

// The user id RunSim takes for an unprivileged run (ours when we are not root).
unsigned UnprivilegedUid();
unsigned UnprivilegedGid();

// A temporary directory, removed with all it holds (permissions restored first).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

bool ReadFile(const std::string& path, std::string& bytes);
void WriteFile(const std::string& path, const std::string& bytes);
// Names in a directory, sorted.
std::vector<std::string> ListDir(const std::string& path);

}  // namespace faults
