// The folder the program runs from: the launcher reads its assets and keeps
// its one-line sidecar files there.
#pragma once

// The program's own folder (without a trailing separator); empty when it
// cannot be found. Tests may put another folder in its place.
const char* launcher_program_dir();
void launcher_set_program_dir_for_tests(const char* dir);
