#ifndef ZEPHYRIX_PROGRAM_H
#define ZEPHYRIX_PROGRAM_H

#include <string>
#include <vector>

// Runs a program (no shell: arguments are passed as they are) and waits for
// it. Its standard output and standard error, interleaved, go to *output;
// standard input is /dev/null. Returns the exit status, or -1 when the
// program could not be started or did not exit normally.
int runProgram(const std::vector<std::string>& arguments, std::string* output);

#endif
