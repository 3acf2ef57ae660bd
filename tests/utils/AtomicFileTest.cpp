/*
 * Checks AtomicFile, whose replace writes a temporary beside the target and renames it over. It
 * returns an empty string on success and an error text otherwise. A new file gets the mode asked
 * for, while a replaced one keeps its own. The tests cover failed writes, renames and missing
 * directories, a writer that dies between write and commit, and keepAside, which moves a bad file
 * to a name stamped from the current clock with a counter.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>

#include "support/Sandbox.h"
#include "support/ScopedTimeZone.h"
#include "utils/AtomicFile.h"
#include "platform/VirtualClock.h"

namespace {

// Lists the file names in a directory, so tests can show whether any temporary was left behind.
std::set<std::string> namesIn(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class AtomicFileTest : public ::testing::Test {
 protected:
  TempDirectory directory_;
  // target_ is initialised after directory_ because it is declared after it, so the directory's
  // path already exists.
  const std::string target_ = directory_.file("energy.json");
};

}  // namespace

TEST_F(AtomicFileTest, ReplacesOrCreatesKeepingPermissionsAndNoLeftovers) {
  EXPECT_EQ("", AtomicFile::replace(target_, "first"));
  EXPECT_EQ("first", readWholeFile(target_));
  // The mode is changed before the second replace, so the check below shows the replaced file kept
  // 0600.
  ASSERT_EQ(0, ::chmod(target_.c_str(), 0600));
  EXPECT_EQ("", AtomicFile::replace(target_, "second, longer"));
  EXPECT_EQ("second, longer", readWholeFile(target_));
  struct stat status {};
  ASSERT_EQ(0, ::stat(target_.c_str(), &status));
  EXPECT_EQ(0600u, status.st_mode & 07777);
  // Only the target remains, since the temporary was renamed onto it.
  EXPECT_EQ(std::set<std::string>{"energy.json"}, namesIn(directory_.path()));

  // A new file gets the mode asked for (the settings: the owner's alone); a
  // replaced one keeps its own.
  std::string secret = directory_.file("zephyrix.conf");
  EXPECT_EQ("", AtomicFile::replace(secret, "{}", 0600));
  ASSERT_EQ(0, ::stat(secret.c_str(), &status));
  EXPECT_EQ(0600u, status.st_mode & 07777);
  ASSERT_EQ(0, ::chmod(secret.c_str(), 0640));
  EXPECT_EQ("", AtomicFile::replace(secret, "{ }", 0600));
  ASSERT_EQ(0, ::stat(secret.c_str(), &status));
  EXPECT_EQ(0640u, status.st_mode & 07777);
}

TEST_F(AtomicFileTest, FailuresLeaveTheOldFileAndNoTemporary) {
  writeWholeFile(target_, "old content");
  // A short write: the file size limit stops the temporary half-way.
  struct sigaction ignore {}, previousAction {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previousAction);
  struct rlimit previousLimit {};
  ::getrlimit(RLIMIT_FSIZE, &previousLimit);
  struct rlimit small = previousLimit;
  // A limit of 4 bytes, so the temporary stops after four bytes of the new content, a short write
  // replace must report.
  small.rlim_cur = 4;
  ::setrlimit(RLIMIT_FSIZE, &small);
  std::string shortWrite = AtomicFile::replace(target_, "new content that does not fit");
  ::setrlimit(RLIMIT_FSIZE, &previousLimit);
  ::sigaction(SIGXFSZ, &previousAction, nullptr);
  EXPECT_NE("", shortWrite);

  // A target the rename cannot replace.
  std::string directoryTarget = directory_.file("settings");
  // A non-empty directory at the target path: renaming a file onto it fails, and the directory and
  // its contents must survive.
  std::filesystem::create_directories(directoryTarget + "/inside");
  EXPECT_NE("", AtomicFile::replace(directoryTarget, "text"));
  EXPECT_TRUE(std::filesystem::is_directory(directoryTarget + "/inside"));

  // The parent directory is missing, so not even the temporary can be made.
  EXPECT_NE("", AtomicFile::replace(directory_.file("missing/energy.json"), "text"));
  EXPECT_EQ("old content", readWholeFile(target_));
  // Only the original file and the directory remain, so each failed attempt removed its temporary.
  EXPECT_EQ((std::set<std::string>{"energy.json", "settings"}), namesIn(directory_.path()));
}

TEST_F(AtomicFileTest, CrashBetweenWriteAndRenameKeepsTheOldFileWhole) {
  writeWholeFile(target_, "old content");
  // Two-phase use: write fills the temporary, and the target stays untouched until commit.
  AtomicFile file(target_);
  ASSERT_EQ("", file.write("new content"));
  EXPECT_EQ("old content", readWholeFile(target_));
  EXPECT_EQ("new content", readWholeFile(file.getTemporaryPath()));

  // A process that dies right after writing leaves its temporary behind.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    AtomicFile crashing(target_);
    ::_exit(crashing.write("content of the crashed writer").empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ("old content", readWholeFile(target_));
  // Three entries: the target, this writer's pending temporary and the child's leftover, so the
  // two temporaries had different names.
  EXPECT_EQ(3u, namesIn(directory_.path()).size());

  // The leftover neither disturbs nor is taken by the next writer.
  EXPECT_EQ("", file.commit());
  EXPECT_EQ("new content", readWholeFile(target_));
  EXPECT_EQ("", AtomicFile::replace(target_, "newest content"));
  EXPECT_EQ("newest content", readWholeFile(target_));
  // Two entries: the target and the child's leftover, which the later replace neither used nor
  // removed.
  EXPECT_EQ(2u, namesIn(directory_.path()).size());
  // After a successful commit the temporary is gone, so a second commit returns an error.
  EXPECT_NE("", file.commit());  // nothing left to commit
}

TEST_F(AtomicFileTest, KeepAsideNeverOverwrites) {
  // UTC0 and a manual clock fix the time stamp, so the kept-aside names are known in advance.
  ScopedTimeZone zone("UTC0");
  VirtualClock clock(1394028428, VirtualClock::Mode::MANUAL);  // 2014-03-05 14:07:08
  setCurrentClock(&clock);
  // A file already at the stamped name forces the numbered suffixes below.
  const std::string base = target_ + ".bad-20140305-140708";
  writeWholeFile(base, "kept earlier");
  writeWholeFile(target_, "bad one");
  // base is taken, so the first file goes to base-1. The second finds -1 taken and goes to -2. The
  // third finds no target and returns empty with an error.
  std::string first = AtomicFile::keepAside(target_);
  writeWholeFile(target_, "bad two");
  std::string second = AtomicFile::keepAside(target_);
  std::string error;
  std::string missing = AtomicFile::keepAside(target_, &error);
  // The clock is unset before the checks, while the local VirtualClock still exists.
  setCurrentClock(nullptr);

  EXPECT_EQ(base + "-1", first);
  EXPECT_EQ(base + "-2", second);
  EXPECT_EQ("kept earlier", readWholeFile(base));
  EXPECT_EQ("bad one", readWholeFile(first));
  EXPECT_EQ("bad two", readWholeFile(second));
  // keepAside moves the file, so the target no longer exists.
  EXPECT_FALSE(std::filesystem::exists(target_));
  EXPECT_EQ("", missing);
  EXPECT_NE("", error);
}
