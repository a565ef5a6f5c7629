// Paths for the files taken out of a cabinet. Every search for a separator steps through
// the text by code page 936 characters, so a trail byte 0x5C is never taken for one. Which
// names are accepted is the platform's rule (win::IsKeptRelativePath).
#pragma once
#include <string>

// The destination folder without its trailing backslashes, then without its trailing
// slashes, joined to the name from the cabinet by one backslash.
std::string TargetPath(const char* pszExtractDir, const char* pszName);

// Splits a cabinet path after its last separator into folder (with that separator) and name.
void SplitCabinetPath(const char* pszPath, std::string* folder, std::string* name);

// Creates the folder before each backslash (or slash) of the path, from the first to the
// last; failures are ignored. Returns the result of the last CreateDirectoryA call, 0 if none.
int CreatePathFolders(const char* pszPath);
