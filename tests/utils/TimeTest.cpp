/*
 * Checks Time's local-time view and its dealings with the system. Conversions follow the process
 * TZ, so each test fixes it through ScopedTimeZone with POSIX rules that need no zone file, and
 * utc builds UTC instants with timegm as inputs. The tests cover string and calendar fields, local
 * offsets with and without daylight saving, and epoch day and month counting. They also cover
 * mkgmtime as a validating inverse of gmtime, setTimeZone's name checks and link replacement under
 * a sandboxed system root, conversions racing a zone change, and clock updates routed through the
 * system actions.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/SystemActions.h"
#include "platform/SystemRoot.h"
#include "sim/SimSystemActions.h"
#include "support/Sandbox.h"
#include "support/ScopedTimeZone.h"
#include "utils/Time.h"
#include "platform/VirtualClock.h"

namespace {

// Eight hours west of Greenwich, no daylight saving.
const char* const WEST_EIGHT = "XST8";
// UTC−8 in standard time and UTC−7 from the second Sunday of March to the first Sunday of
// November.
const char* const PACIFIC_WITH_DST = "PST8PDT,M3.2.0,M11.1.0";

// month is 1-based here, unlike tm_mon. timegm ignores TZ, so the instant does not depend on the
// zone under test.
time_t utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  struct tm fields {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return ::timegm(&fields);
}

}  // namespace

TEST(Time, CalendarFieldsAndStringFormsAreLocal) {
  ScopedTimeZone zone(WEST_EIGHT);
  // 2014-03-05 06:07:08 local is 14:07:08 UTC, a Wednesday.
  Time time(utc(2014, 3, 5, 14, 7, 8));
  // true joins date and time with an underscore, false with a space.
  EXPECT_EQ("2014/03/05_06:07:08", time.getAsString(true));
  EXPECT_EQ("2014/03/05 06:07:08", time.getAsString(false));
  // The zone abbreviation followed by its offset as [±HHMM].
  EXPECT_EQ("XST[-0800]", time.getTimeZone());
  EXPECT_EQ(2014, time.getYear());
  // The month counts from 0 (2 is March), and the day of week counts from Sunday as 0, so
  // Wednesday is 3.
  EXPECT_EQ(2, time.getMonth());
  EXPECT_EQ("MAR", time.getMonthName());
  EXPECT_EQ(5, time.getDayOfMonth());
  EXPECT_EQ(3, time.getDayOfWeek());
  EXPECT_EQ(6, time.getHour());
  EXPECT_EQ(7, time.getMinute());
  EXPECT_EQ(8, time.getSecond());
  EXPECT_EQ(6 * 3600 + 7 * 60 + 8, time.getSecondsSinceMidnight());
}

TEST(Time, LocalOffsetFollowsZoneAndDaylightSaving) {
  {
    ScopedTimeZone zone(WEST_EIGHT);
    for (time_t t : {utc(2014, 1, 15), utc(2014, 7, 15), utc(2037, 12, 31, 23)}) {
      // -28800 is −8 × 3600, the same in winter, in summer and near the end of a 32-bit time_t.
      EXPECT_EQ(-28800, Time::getLocalSecondOffset(t)) << t;
    }
    // Local 1969 at the epoch: a board whose clock was never set starts here.
    EXPECT_EQ(-28800, Time::getLocalSecondOffset(0));
  }
  ScopedTimeZone zone(PACIFIC_WITH_DST);
  EXPECT_EQ(-28800, Time::getLocalSecondOffset(utc(2014, 1, 15)));
  // July falls in daylight saving: −7 × 3600 = −25200.
  EXPECT_EQ(-25200, Time::getLocalSecondOffset(utc(2014, 7, 15)));
}

TEST(Time, LocalEpochDayChangesAtLocalMidnight) {
  ScopedTimeZone zone(WEST_EIGHT);
  // Midnight in UTC−8 is 08:00 UTC.
  time_t localMidnight = utc(2014, 3, 6, 8);
  Time before(localMidnight - 1);
  Time at(localMidnight);
  // getEpochDay counts UTC days, so 07:59:59 and 08:00 UTC share a day, while the local count
  // steps by one between them.
  EXPECT_EQ(before.getEpochDay(), at.getEpochDay());  // both 6 March in UTC
  EXPECT_EQ(at.getEpochDay(), static_cast<int>(utc(2014, 3, 6) / 86400));
  EXPECT_EQ(before.getEpochDayLocal() + 1, at.getEpochDayLocal());
  // At local midnight the local date equals the UTC date, so both counts agree.
  EXPECT_EQ(at.getEpochDay(), at.getEpochDayLocal());
  // Just after the epoch the local day is still 31 December 1969.
  EXPECT_EQ(-1, Time(0).getEpochDayLocal());
  // One second before the epoch is day −1, so the count rounds down rather than toward zero.
  EXPECT_EQ(-1, Time(-1).getEpochDay());
}

TEST(Time, EpochMonthCountsLocalMonthsFrom1971) {
  ScopedTimeZone zone(WEST_EIGHT);
  time_t january1971 = utc(1971, 1, 1, 8);  // local midnight
  // Month 0 begins at local midnight of January 1971, and the second before it is month −1.
  EXPECT_EQ(0, Time(january1971).getEpochMonth());
  EXPECT_EQ(-1, Time(january1971 - 1).getEpochMonth());
  // For March 2014 this is (2014 − 1971) × 12 + 2 = 43 × 12 + 2 = 518.
  EXPECT_EQ((2014 - 1971) * 12 + 2, Time(utc(2014, 3, 5, 14)).getEpochMonth());
  // The monthly records are keyed by the local month of the shifted value:
  // with the offset applied twice, the key changes at 08:00 local time on
  // the first of the month here, and stored records depend on that.
  time_t changeover = utc(2014, 4, 1, 16);
  EXPECT_EQ(Time(changeover - 1).getEpochMonthLocal() + 1, Time(changeover).getEpochMonthLocal());
  EXPECT_EQ((2014 - 1971) * 12 + 3, Time(changeover).getEpochMonthLocal());
}

TEST(Time, MkgmtimeIsTheInverseOfGmtime) {
  // Every 12 days and some seconds up to the end of a 32-bit time_t.
  for (long long step = 0; step <= 0x7fffffffLL; step += 1036807) {
    time_t t = static_cast<time_t>(step);
    struct tm expected {};
    ASSERT_NE(nullptr, ::gmtime_r(&t, &expected));
    struct tm fields = expected;
    // Wrong yday, wday and isdst values go in, so the checks show mkgmtime fills in the first two
    // itself and sets isdst to 0.
    fields.tm_yday = -1;
    fields.tm_wday = -1;
    fields.tm_isdst = 1;
    ASSERT_EQ(t, Time::mkgmtime(&fields)) << step;
    EXPECT_EQ(expected.tm_yday, fields.tm_yday) << step;
    EXPECT_EQ(expected.tm_wday, fields.tm_wday) << step;
    EXPECT_EQ(0, fields.tm_isdst);
  }
}

TEST(Time, MkgmtimeValidatesTheBreakdown) {
  struct Case {
    int year, month, day, hour, minute, second;
    bool valid;
  };
  // Months are 0-based here, so month 1 day 29 means 29 February. A valid case must match timegm,
  // and an invalid one must give −1. Seconds up to 61 are accepted and 62 is refused.
  const Case cases[] = {
      {2000, 1, 29, 0, 0, 0, true},     // divisible by 400: leap
      {2100, 1, 29, 0, 0, 0, false},    // divisible by 100 only: not leap
      {2012, 1, 29, 12, 0, 0, true},    {2013, 1, 29, 0, 0, 0, false},
      {1900, 1, 29, 0, 0, 0, false},    {1969, 11, 31, 23, 59, 59, false},
      {1970, 0, 1, 0, 0, 0, true},      {2014, 3, 31, 0, 0, 0, false},
      {2014, 12, 1, 0, 0, 0, false},    {2014, -1, 1, 0, 0, 0, false},
      {2014, 0, 0, 0, 0, 0, false},     {2014, 0, 1, 24, 0, 0, false},
      {2014, 0, 1, -1, 0, 0, false},    {2014, 0, 1, 0, 60, 0, false},
      {2014, 0, 1, 0, 0, 61, true},     {2014, 0, 1, 0, 0, 62, false},
      {2014, 0, 1, 0, 0, -1, false},
  };
  for (const Case& c : cases) {
    struct tm fields {};
    fields.tm_year = c.year - 1900;
    fields.tm_mon = c.month;
    fields.tm_mday = c.day;
    fields.tm_hour = c.hour;
    fields.tm_min = c.minute;
    fields.tm_sec = c.second;
    // A separate copy for timegm, which may rewrite its argument, so mkgmtime gets the fields
    // exactly as set.
    struct tm copy = fields;
    time_t expected = c.valid ? ::timegm(&copy) : -1;
    EXPECT_EQ(expected, Time::mkgmtime(&fields)) << c.year << "-" << c.month + 1 << "-" << c.day;
  }
  // Past 2038-01-19 03:14:07 a 32-bit time_t cannot hold the result.
  struct tm late {};
  late.tm_year = 2038 - 1900;
  late.tm_mday = 20;
  // A 64-bit time_t holds the result, 2147558400; a 32-bit one makes mkgmtime refuse with −1.
  EXPECT_EQ(sizeof(time_t) == 4 ? -1 : 2147558400LL, static_cast<long long>(Time::mkgmtime(&late)));
}

class TimeZoneChange : public ::testing::Test {
 protected:
  // With the system root in the temporary directory, setTimeZone's /etc/localtime link lands
  // inside the sandbox.
  void SetUp() override { BlackLib::setSystemRoot(sandbox_.path()); }
  void TearDown() override { BlackLib::setSystemRoot(""); }

  std::string linkTarget() {
    char target[512];
    // readlink adds no terminator, so length bounds the string; a missing path or a path that is
    // not a link reads as "(no link)".
    ssize_t length = ::readlink(sandbox_.file("/etc/localtime").c_str(), target, sizeof target);
    return length < 0 ? std::string("(no link)") : std::string(target, static_cast<std::size_t>(length));
  }

  TempDirectory sandbox_;
  // Restores TZ after each test, since setTimeZone changes it.
  ScopedTimeZone savedZone_;
};

TEST_F(TimeZoneChange, UnknownZoneLeavesADanglingLinkAndSetsTz) {
  writeWholeFile(sandbox_.file("/etc/localtime"), "old zone data");
  // An unknown but well-formed name still succeeds: the link may point at no file, and TZ is set
  // to the name.
  EXPECT_EQ(0, Time::setTimeZone("Nowhere/Atlantis"));
  EXPECT_EQ("/usr/share/zoneinfo/Nowhere/Atlantis", linkTarget());
  ASSERT_NE(nullptr, std::getenv("TZ"));
  EXPECT_STREQ("Nowhere/Atlantis", std::getenv("TZ"));
}

TEST_F(TimeZoneChange, MalformedZoneNamesAreRefusedAndTheOldZoneStays) {
  std::filesystem::create_directories(sandbox_.file("/etc"));
  ASSERT_EQ(0, Time::setTimeZone("US/Pacific"));
  // Each refused name leaves both the link and TZ at US/Pacific. The refused forms are empty,
  // absolute, with parent-directory parts, and with a space, backslash, newline, semicolon, comma
  // or wildcard.
  for (const char* name : {"", "/etc/passwd", "../../etc/shadow", "US/../../../tmp/x", "US/Pac ific", "US\\Pacific",
                           "US/Pacific\n", "Zone;rm", "PST8PDT,M3.2.0,M11.1.0", "Etc/GMT*"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(-1, Time::setTimeZone(name));
    EXPECT_EQ("/usr/share/zoneinfo/US/Pacific", linkTarget());
    ASSERT_NE(nullptr, std::getenv("TZ"));
    EXPECT_STREQ("US/Pacific", std::getenv("TZ"));
  }
  // Well-formed names: letters, digits, "_", "-", "+" and "/".
  for (const char* name : {"America/Port-au-Prince", "Etc/GMT+5", "America/Argentina/Buenos_Aires", "UTC0"}) {
    EXPECT_EQ(0, Time::setTimeZone(name)) << name;
    EXPECT_EQ(std::string("/usr/share/zoneinfo/") + name, linkTarget());
  }
}

TEST_F(TimeZoneChange, TheZoneLinkIsReplacedByARename) {
  // A new link beside the old one, renamed over it: /etc/localtime is never
  // missing, and nothing is left beside it, not even the half-made link of
  // a run the power cut.
  std::filesystem::create_directories(sandbox_.file("/etc"));
  ASSERT_EQ(0, ::symlink("/usr/share/zoneinfo/US/Eastern", sandbox_.file("/etc/localtime").c_str()));
  // A leftover temporary link, as an interrupted run would leave; afterwards /etc must hold
  // localtime alone.
  ASSERT_EQ(0, ::symlink("/usr/share/zoneinfo/Europe/Paris", sandbox_.file("/etc/localtime.tmp-99999").c_str()));
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Watches /etc for deletions and rename targets; a deletion of localtime would mean a moment
  // with no link at all.
  ASSERT_GE(inotify_add_watch(watch, sandbox_.file("/etc").c_str(), IN_DELETE | IN_MOVED_TO), 0);
  ASSERT_EQ(0, Time::setTimeZone("US/Central"));
  EXPECT_EQ("/usr/share/zoneinfo/US/Central", linkTarget());
  alignas(inotify_event) char buffer[4096];
  // The non-blocking read takes every event queued so far. Each record is a header plus len name
  // bytes, which the loop steps over.
  ssize_t got = ::read(watch, buffer, sizeof buffer);
  ::close(watch);
  bool deleted = false;
  bool renamedOver = false;
  for (char* at = buffer; got > 0 && at < buffer + got;) {
    auto* event = reinterpret_cast<inotify_event*>(at);
    std::string name = event->len > 0 ? event->name : "";
    if ((event->mask & IN_DELETE) && name == "localtime") deleted = true;
    if ((event->mask & IN_MOVED_TO) && name == "localtime") renamedOver = true;
    at += sizeof(inotify_event) + event->len;
  }
  EXPECT_FALSE(deleted);
  EXPECT_TRUE(renamedOver);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(sandbox_.file("/etc"))) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(std::vector<std::string>{"localtime"}, names);
}

TEST_F(TimeZoneChange, NewZoneAppliesToLaterConversionsEvenWhenTheLinkFails) {
  // No etc directory in the sandbox: neither removal nor link can work.
  EXPECT_EQ(0, Time::setTimeZone(WEST_EIGHT));
  EXPECT_EQ("(no link)", linkTarget());
  EXPECT_EQ(-28800, Time::getLocalSecondOffset(utc(2014, 7, 1)));
  EXPECT_EQ(0, Time::setTimeZone("UTC0"));
  EXPECT_EQ(0, Time::getLocalSecondOffset(utc(2014, 7, 1)));
}

TEST_F(TimeZoneChange, ConversionsStayWholeWhileAnotherThreadChangesTheZone) {
  // /etc exists with a localtime file, so every zone change in the thread also goes through the
  // link work.
  writeWholeFile(sandbox_.file("/etc/localtime"), "");
  // Before the thread: the C library sets up its zone state on first use,
  // under a lock of its own that ThreadSanitizer does not see.
  Time time(utc(2014, 3, 5, 14, 7, 8));
  std::atomic<bool> done{false};
  std::thread changer([&] {
    for (int i = 0; i < 100; ++i) {
      Time::setTimeZone(i % 2 == 0 ? WEST_EIGHT : "UTC0");
    }
    done = true;
  });
  int conversions = 0;
  // Loops until the changer finishes and at least one conversion has run. Each text and each zone
  // name must be wholly that of one of the two zones.
  while (!done || conversions == 0) {
    std::string text = time.getAsString(false);
    std::string zone = time.getTimeZone();
    EXPECT_TRUE(text == "2014/03/05 06:07:08" || text == "2014/03/05 14:07:08") << text;
    EXPECT_TRUE(zone == "XST[-0800]" || zone == "UTC[+0000]") << zone;
    ++conversions;
  }
  changer.join();
}

TEST(Time, ClockChangesGoThroughTheSystemActions) {
  VirtualClock clock(utc(2014, 3, 5), VirtualClock::Mode::MANUAL);
  SimSystemActions actions(&clock);
  setCurrentClock(&clock);
  // Installs the simulated actions globally, so the updates below are recorded and move the
  // virtual clock instead of the host's.
  BlackLib::setSystemActions(&actions);
  EXPECT_EQ(utc(2014, 3, 5), Time().getEpochTime());
  EXPECT_EQ(0, Time::updateSystemTime(utc(2020, 6, 1, 12)));
  EXPECT_EQ(0, Time::updateRtc());
  Time later;
  // The globals are reset before the checks; later was read while they were still installed.
  BlackLib::setSystemActions(nullptr);
  setCurrentClock(nullptr);
  EXPECT_EQ(utc(2020, 6, 1, 12), later.getEpochTime());
  EXPECT_EQ(std::vector<time_t>{utc(2020, 6, 1, 12)}, actions.getClockSettings());
  // updateRtc issues one hardware clock command, recorded exactly as the simulated actions store
  // it.
  EXPECT_EQ(std::vector<std::string>{"/sbin/hwclock -w -f /dev/rtc1"}, actions.getHardwareClockCommands());
}
