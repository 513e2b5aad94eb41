// Where the resource folder (instruments, beats, fonts, licence text) lives.
#pragma once

#include <string>

// The folder as UTF-8, always ending in '/': resourceFolderFor the application's folder, unless
// setResourcePath chose another. The pointer stays valid until the process ends.
const char* resourcePath();

// "res_trial/" beside the program (the build tree), else "../share/moodloom/resources/" from it when
// that exists (an installed program), else the first.
std::string resourceFolderFor(const std::string& applicationDir);

// Uses dir instead of the folder beside the executable (a trailing '/' is added when missing).
// Meant to be called before the first resourcePath(); a later call still takes effect for later
// callers, and pointers handed out earlier stay valid.
void setResourcePath(const std::string& dir);
