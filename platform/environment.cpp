/*
 * Reads and changes the process environment, choosing Windows CRT calls or POSIX ones at compile
 * time. WithPrefix walks the environment array directly because getenv cannot list names.
 */
#include "platform/environment.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#define PROCESS_ENVIRONMENT _environ
#else
extern char** environ;
#define PROCESS_ENVIRONMENT environ
#endif

namespace env {

std::vector<std::pair<std::string, std::string>> WithPrefix(const char* prefix) {
  std::vector<std::pair<std::string, std::string>> found;
  const size_t prefixLength = std::strlen(prefix);
  // Stops on a null array or on the null entry that ends it.
  for (char** entry = PROCESS_ENVIRONMENT; entry != nullptr && *entry != nullptr; ++entry) {
    const char* text = *entry;
    if (std::strncmp(text, prefix, prefixLength) != 0) continue;
    const char* equals = std::strchr(text, '=');
    // Entries without '=' are skipped. The name is the text before the first '=' and the value is
    // everything after it, so "A=b=c" gives A and "b=c".
    if (equals == nullptr) continue;
    found.emplace_back(std::string(text, static_cast<size_t>(equals - text)),
                       std::string(equals + 1));
  }
  return found;
}

bool HasValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

void Remove(const char* name) {
#if defined(_WIN32)
  _putenv((std::string(name) + "=").c_str());  // "NAME=" removes the variable
#else
  unsetenv(name);
#endif
}

void Set(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  // The final argument 1 overwrites an existing value.
  setenv(name, value.c_str(), 1);
#endif
}

}  // namespace env
