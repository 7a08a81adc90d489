// Small helpers that tests need on both Linux and Windows: a fresh temporary directory and
// setting environment variables. Header only, so any test program can use them.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

// Makes a new, empty directory in the system's temporary directory, named prefix followed
// by random letters, readable and writable by its owner only. Empty when none could be made.
inline std::string MakeTempDirectory(const std::string& prefix) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return std::string();
  // random_device alone may repeat between runs on some C libraries; the clock keeps two
  // runs started together apart, and create_directory refuses a name already taken.
  std::mt19937_64 random(
      std::random_device{}() ^
      static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
  const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; attempt++) {
    std::string name = prefix;
    for (int i = 0; i < 8; i++) name += letters[random() % (sizeof letters - 1)];
    const fs::path dir = base / name;
    if (fs::create_directory(dir, ec)) {
      fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
      return dir.string();
    }
    if (ec) return std::string();
  }
  return std::string();
}

// Sets one variable of this process's environment; true when it was set.
inline bool SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
  return _putenv_s(name, value) == 0;
#else
  return setenv(name, value, 1) == 0;
#endif
}

inline void UnsetEnvironment(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}
