// Where the resource folder (instruments, beats, fonts, licence text) lives.
#pragma once

#include <string>

// The folder as UTF-8, always ending in '/': the application's folder followed by "/res_trial/",
// unless setResourcePath chose another. The pointer stays valid until the process ends.
const char* resourcePath();

// Uses dir instead of the folder beside the executable (a trailing '/' is added when missing).
// Meant to be called before the first resourcePath(); a later call still takes effect for later
// callers, and pointers handed out earlier stay valid.
void setResourcePath(const std::string& dir);
