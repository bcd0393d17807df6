// printf-style formatting appended to a string, for the text producers of
// every layer (reports, replies, generated module source). Any length.
#pragma once

#include <string>

namespace velantric {

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace velantric
