/*
 * Checks the status message table, including its unlisted codes, and runs the built binary to
 * check that its version options print only the version and exit with status 0.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "src/app/Zephyrix.h"

TEST(OperationStatusMessage, TableAndUnknownValues) {
  EXPECT_EQ("Unknown", Zephyrix::getOperationStatusMessage(Zephyrix::UNKNONW));
  EXPECT_EQ("Solar differential operation ACTIVE", Zephyrix::getOperationStatusMessage(2));
  EXPECT_EQ("Collector sensor T1 is malfunctioning.\nSolar operation on R1 is disabled",
            Zephyrix::getOperationStatusMessage(Zephyrix::T1_MALFUNCTION));
  EXPECT_EQ("Manual OVERRIDE by controller manual switch", Zephyrix::getOperationStatusMessage(11));
  EXPECT_EQ("Collector temperature above HIGH LIMIT.\nSolar pump stopped to protect the collector loop",
            Zephyrix::getOperationStatusMessage(Zephyrix::COLLECTOR_HIGH_LIMIT));
  // Fixes the numeric value of COLLECTOR_HIGH_LIMIT, because callers also pass raw integers such
  // as 2 and 11.
  EXPECT_EQ(23, Zephyrix::COLLECTOR_HIGH_LIMIT);
  // Codes missing from the table, and negative codes, all get the same fallback text.
  for (int unlisted : {10, 12, 20, 24, -1}) {
    EXPECT_EQ("UNKONWN STATUS", Zephyrix::getOperationStatusMessage(unlisted)) << unlisted;
  }
}

namespace {
// Runs the built controller binary and returns what it printed.
std::string runController(const std::string& arguments, int* exitStatus) {
  // Redirecting stderr to stdout lets the comparison catch anything printed to either stream.
  std::string command = std::string(ZEPHYRIX_BINARY) + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  *exitStatus = ::pclose(pipe);
  return output;
}
}  // namespace

TEST(ProcessEntry, VersionOptionPrintsOnlyTheVersion) {
  // "--unknown -v" shows that an unknown option before -v does not stop the version from being
  // printed.
  for (const char* option : {"-v", "--version", "--unknown -v"}) {
    int status = -1;
    EXPECT_EQ("5.20\n", runController(option, &status)) << option;
    EXPECT_EQ(0, status) << option;
  }
}
