#include <cstdlib>  // _environ, _putenv_s
#include <cstring>

#include "platform/environment.h"

namespace env {

std::vector<std::pair<std::string, std::string>> WithPrefix(const char* prefix) {
  std::vector<std::pair<std::string, std::string>> found;
  const size_t prefixLength = std::strlen(prefix);
  for (char** entry = _environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* text = *entry;
    if (std::strncmp(text, prefix, prefixLength) != 0) continue;
    const char* equals = std::strchr(text, '=');
    if (equals == nullptr) continue;
    found.emplace_back(std::string(text, static_cast<size_t>(equals - text)),
                       std::string(equals + 1));
  }
  return found;
}

// An empty value removes the variable (and it is not passed to children).
void Remove(const char* name) {
  _putenv_s(name, "");
}

}  // namespace env
