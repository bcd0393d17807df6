// "file:" addresses of folders, for showing a folder in the system's file
// manager (SDL_OpenURL). Results only; nothing is logged, nothing throws.
#pragma once

#include <string>

// True with `url` set when `folder` (UTF-8, relative to the current folder
// or absolute) names an existing folder; otherwise false with the reason in
// `error`. Both outputs are emptied first.
bool launcher_directory_url(const char* folder, std::string* url, std::string* error);

// The address of a path, without looking at the file system: network shares
// become file://host/..., drive paths file:///C:/..., other absolute paths
// file:///...; bytes other than letters, digits, "-._~/" and a drive colon
// are percent-encoded.
std::string launcher_directory_path_url(const std::string& path);
