#pragma once
// Names of the set-up's internal grid files: the source name cut before its
// last '.' (directories included), or whole without one, then the suffix.
#include <string>

std::string internal_name(const std::string& source, const std::string& suffix);
