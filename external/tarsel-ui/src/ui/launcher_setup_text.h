// The setup wizard's job status line: at most two text lines. A longer text
// is cut to its longest prefix that fits two lines followed by "…", never
// inside a multi-byte UTF-8 character.
#pragma once

#include <cstddef>
#include <string>

// Whether a text fits in two lines of the status area.
using FitsTwoLines = bool (*)(const char* text, void* context);

// The text to show for `status` (empty: "Working…"), at most 259 bytes.
std::string setup_status_text(const char* status, FitsTwoLines fits, void* context);
