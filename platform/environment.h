// The process environment, for the simulated bench's settings (the program itself reads none)
// and for what its child processes inherit.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace env {

// Every variable whose name begins with prefix, as name and value, in the environment's order.
std::vector<std::pair<std::string, std::string>> WithPrefix(const char* prefix);

// True when the variable is set to a value that is not empty (an empty NO_COLOR means unset).
bool HasValue(const char* name);

// Removes the variable from the process environment, so that children started later do not
// inherit it.
void Remove(const char* name);

// Sets the variable for this process and the children it starts (replacing an earlier value).
void Set(const char* name, const std::string& value);

}  // namespace env
