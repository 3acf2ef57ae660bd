#ifndef ZEPHYRIX_CLOCK_H
#define ZEPHYRIX_CLOCK_H

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <ctime>

// The one source of "now" and of every worker sleep. On the board it is the
// system clock with real sleeps; the simulator and the tests install a
// virtual clock that can start at any date and run faster than real time.
class Clock {
 public:
  virtual ~Clock() = default;

  // Wall-clock time (seconds and nanoseconds since the epoch).
  virtual struct timespec now() = 0;

  // Blocks the calling thread for the given duration of this clock's time.
  virtual void sleepFor(std::chrono::nanoseconds duration) = 0;

  // Blocks the calling thread until the file descriptor has something to
  // read (data, a connection to accept, a hang-up) or until the timeout of
  // this clock's time has passed; a negative timeout waits without limit.
  // Returns 1 when readable, 0 on time-out, -1 on error (errno set). A
  // thread blocked here counts as asleep for a clock that paces its workers.
  int waitForInput(int fd, std::chrono::nanoseconds timeout);

  // The same for several descriptors at once (their events are POLLIN, the
  // call sets their revents): the number of descriptors with something to
  // read, 0 on time-out, -1 on error (errno set).
  virtual int waitForInput(struct pollfd* watched, std::size_t count, std::chrono::nanoseconds timeout) = 0;

  // Called by a worker thread when it ends, so that a clock that waits for
  // all its sleepers knows one less will come back.
  virtual void threadFinished() {}

  // A worker's start. The new thread calls threadStarted() before anything
  // else; the thread that started it calls waitForThreadStart() once the new
  // thread exists. A clock that paces its workers returns from the latter
  // when the new thread has first slept on it (or ended): workers then make
  // their first passes one after the other, in the order they were started.
  virtual void threadStarted() {}
  virtual void waitForThreadStart() {}

  time_t nowSeconds() { return now().tv_sec; }
};

// The system clock and real sleeps.
class SystemClock : public Clock {
 public:
  struct timespec now() override;
  void sleepFor(std::chrono::nanoseconds duration) override;
  using Clock::waitForInput;
  int waitForInput(struct pollfd* watched, std::size_t count, std::chrono::nanoseconds timeout) override;
};

// poll() for readability, timeout in real time (negative: none), restarted
// after a signal. The number readable, 0 timed out, -1 error.
int pollForInput(struct pollfd* watched, std::size_t count, std::chrono::nanoseconds timeout);
int pollForInput(int fd, std::chrono::nanoseconds timeout);

Clock& currentClock();
// Installs another clock (not owned); nullptr restores the system clock. Done
// before any worker runs.
void setCurrentClock(Clock* clock);

#endif
