/*
 * POSIX versions of WithPrefix and Remove, reading the environ array and calling unsetenv; they
 * behave like the non-Windows branch of the same functions in environment.cpp.
 */
#include <cstdlib>
#include <cstring>

#include "platform/environment.h"

extern char** environ;

namespace env {

std::vector<std::pair<std::string, std::string>> WithPrefix(const char* prefix) {
  std::vector<std::pair<std::string, std::string>> found;
  const size_t prefixLength = std::strlen(prefix);
  // A null array or its terminating null entry ends the walk; entries that lack '=' are skipped
  // below.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* text = *entry;
    if (std::strncmp(text, prefix, prefixLength) != 0) continue;
    const char* equals = std::strchr(text, '=');
    if (equals == nullptr) continue;
    found.emplace_back(std::string(text, static_cast<size_t>(equals - text)),
                       std::string(equals + 1));
  }
  return found;
}

void Remove(const char* name) {
  unsetenv(name);
}

}  // namespace env
