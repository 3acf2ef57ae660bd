#ifndef BLACKLIB_BLACKTHREAD_H
#define BLACKLIB_BLACKTHREAD_H

#include <pthread.h>

#include <atomic>
#include <vector>

namespace BlackLib {

// Base of every worker: wraps one POSIX thread that runs onStartHandler() and,
// when that returns or the thread calls stop(), onStopHandler(). The sleeps go
// through the installed clock, so a simulated run can pace its workers.
class BlackThread {
 public:
  enum state { Stateless = 0, Running = 1, Stopped = 2, Paused = 3 };
  enum priority {
    PriorityDEFAULT = -1,
    PriorityLOWEST = 0,
    PriorityLOW = 1,
    PriorityNORMAL = 2,
    PriorityHIGH = 3,
    PriorityHIGHEST = 4,
    PriorityIDLE = 5
  };

  BlackThread();
  // Neither stops nor waits for the thread; a finished thread not yet joined
  // is released.
  virtual ~BlackThread();
  BlackThread(const BlackThread&) = delete;
  BlackThread& operator=(const BlackThread&) = delete;

  virtual void onStopHandler() {}
  virtual void onPauseHandler() {}
  virtual void onResumeHandler() {}
  virtual void onStartHandler() {}

  // Starts the thread unless it is running (or paused). A failed start leaves
  // the state as it was, so run() may be tried again. Under a clock that
  // paces its workers it returns once the new thread first sleeps on it.
  void run();
  // Ends the calling worker thread at once; onStopHandler() still runs. Only
  // the worker's own thread can stop itself: from another thread it does
  // nothing.
  void stop();
  // Asks the worker to end at its next sleep (BlackThread::sleep, msleep or
  // usleep on its own thread); onStopHandler() still runs. From any thread.
  // A worker never holds a lock across a sleep, so it ends holding none.
  void requestStop() { stopRequested_.store(true); }
  bool isStopRequested() const { return stopRequested_.load(); }
  // Waits for the thread to end.
  void waitUntilFinish();

  bool isRunning() const;
  bool isFinished() const;
  state getState() const { return threadState_.load(); }
  // Whether the last run() created its thread.
  bool isCreated() const { return isCreated_; }

  // The class run() asks for. Real-time classes need privilege: without it
  // the thread is not created.
  void setPriority(priority requested) { requestedPriority_ = requested; }
  // The class the thread was last started with.
  priority getPriority() const { return threadPriority_; }
  // The SCHED_RR priorities of PriorityLOWEST .. PriorityHIGHEST.
  const std::vector<int>& getPriorities() const { return priorities_; }

  static pthread_t getThreadId();
  static void sleep(unsigned seconds);
  static void msleep(unsigned milliseconds);
  static void usleep(unsigned microseconds);
  static void yield();

 private:
  static void* threadBody(void* worker);
  static void threadCleanup(void* worker);
  bool setAttributes(pthread_attr_t* attributes) const;
  void joinThread();
  // The calling worker ends here when it was asked to.
  static void endIfStopRequested();

  bool isCreated_ = false;
  bool joinPending_ = false;  // a created thread not yet joined
  pthread_t nativeThread_{};
  std::atomic<state> threadState_{Stateless};
  std::atomic<bool> stopRequested_{false};
  priority requestedPriority_ = PriorityDEFAULT;
  priority threadPriority_ = PriorityDEFAULT;
  std::vector<int> priorities_;
};

}  // namespace BlackLib

#endif
