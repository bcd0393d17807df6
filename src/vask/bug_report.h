// Bug reports from the running session. When the player asks for one (the
// session's hotkey or menu entry), the callback gathers this session's
// diagnostic replay files, the save files, the latest local co-op
// session's files, the mod selection state and the settings files of the
// working folder into <program folder>/bug-reports/<date-time>/, writes a
// README.txt listing them, and opens the folder in the desktop's file
// browser so that the player can zip and send it. The cartridge image is
// never copied.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "session/run_options.h"

namespace vask {

// Stores the callback in the record's bug-report member.
void bugReportRegister(velantric::RunOptions& options);

// The callback: a report for the session whose save file is `save_path`
// (null or empty: no save files).
void bugReport(const char* save_path);

// The same with `programFolder` in place of the running program's folder;
// the report folder, empty when it could not be created.
std::filesystem::path bugReportFrom(const char* save_path,
                                    const std::filesystem::path& programFolder);

// Starts a program from an argument vector (the first element is its name,
// looked up on PATH). Tests install their own; null restores the system's.
using FolderOpener = void (*)(const std::vector<std::string>& argv);
void setFolderOpenerForTesting(FolderOpener opener);

}  // namespace vask
