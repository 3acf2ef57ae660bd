#ifndef ZEPHYRIX_SIM_SANDBOXFILES_H
#define ZEPHYRIX_SIM_SANDBOXFILES_H

#include <string>

// Access to the plain files that stand in for sysfs attributes in a sandbox,
// from the simulated board's side. The controller rewrites a file in place
// (truncate, then write), so a reader can catch it empty for a moment; these
// readers wait that moment out, and the writer replaces a file in one step so
// the controller never catches it half-written.

// The first whitespace-delimited token of the file. False when the file
// cannot be read or stays empty.
bool readSandboxToken(const std::string& path, std::string& token);

// The decimal integer at the start of the file.
bool readSandboxInteger(const std::string& path, long long& value);

// Writes content beside the file and renames it over the file.
bool replaceSandboxFile(const std::string& path, const std::string& content);

#endif
