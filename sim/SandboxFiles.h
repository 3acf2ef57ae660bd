#ifndef ZEPHYRIX_SIM_SANDBOXFILES_H
#define ZEPHYRIX_SIM_SANDBOXFILES_H

#include <string>

// Access to the plain files that stand in for sysfs attributes in a sandbox,
// from the simulated board's side. Both sides replace a file in one step (a
// new file renamed over it), so a reader sees a whole value, never an empty
// or half-written one.

// The first whitespace-delimited token of the file. False when the file
// cannot be read or is empty.
bool readSandboxToken(const std::string& path, std::string& token);

// The decimal integer at the start of the file.
bool readSandboxInteger(const std::string& path, long long& value);

// Writes content beside the file and renames it over the file.
bool replaceSandboxFile(const std::string& path, const std::string& content);

#endif
