#include "hal/BlackThread.h"

#include <sched.h>

#include <chrono>

#include "platform/Clock.h"

namespace BlackLib {

namespace {
// The worker whose thread this is (null outside worker threads).
thread_local BlackThread* ownWorker = nullptr;
}  // namespace

BlackThread::BlackThread() {
  int max = ::sched_get_priority_max(SCHED_RR) - 18;
  int min = ::sched_get_priority_min(SCHED_RR);
  int mid = (min + max) / 2;
  priorities_ = {min, (min + mid) / 2, mid, (mid + max) / 2, max};
}

BlackThread::~BlackThread() {
  if (joinPending_) {
    ::pthread_detach(nativeThread_);
  }
}

bool BlackThread::setAttributes(pthread_attr_t* attributes) const {
  // Explicit, so that a worker never inherits the class of whoever starts it.
  if (::pthread_attr_setinheritsched(attributes, PTHREAD_EXPLICIT_SCHED) != 0) {
    return false;
  }
  struct sched_param parameters {};
  int policy = SCHED_RR;
  if (requestedPriority_ == PriorityDEFAULT || requestedPriority_ == PriorityIDLE) {
    // The C library takes no SCHED_IDLE attribute: an idle worker starts as
    // a normal one and drops to idle itself (threadBody).
    policy = SCHED_OTHER;
  } else {
    parameters.sched_priority = priorities_.at(static_cast<std::size_t>(requestedPriority_));
  }
  return ::pthread_attr_setschedpolicy(attributes, policy) == 0 &&
         ::pthread_attr_setschedparam(attributes, &parameters) == 0;
}

void BlackThread::run() {
  state previous = threadState_.load();
  if (previous == Running || previous == Paused) {
    return;
  }
  // The previous thread of a stopped worker has ended; release it.
  joinThread();
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) {
    isCreated_ = false;
    return;
  }
  if (!setAttributes(&attributes)) {
    ::pthread_attr_destroy(&attributes);
    isCreated_ = false;
    return;
  }
  threadPriority_ = requestedPriority_;
  stopRequested_.store(false);
  // Running before the thread exists: a body that ends at once sets Stopped,
  // which must not be overwritten afterwards.
  threadState_.store(Running);
  isCreated_ = ::pthread_create(&nativeThread_, &attributes, threadBody, this) == 0;
  ::pthread_attr_destroy(&attributes);
  if (isCreated_) {
    joinPending_ = true;
    currentClock().waitForThreadStart();
  } else {
    threadState_.store(previous);
  }
}

void* BlackThread::threadBody(void* worker) {
  ownWorker = static_cast<BlackThread*>(worker);
  currentClock().threadStarted();
  if (ownWorker->threadPriority_ == PriorityIDLE) {
    struct sched_param none {};
    ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &none);
  }
  // Runs on return and on pthread_exit (stop()), whose forced unwind passes
  // through here.
  pthread_cleanup_push(threadCleanup, worker);
  ownWorker->onStartHandler();
  pthread_cleanup_pop(1);
  return nullptr;
}

void BlackThread::threadCleanup(void* worker) {
  auto* self = static_cast<BlackThread*>(worker);
  self->onStopHandler();
  currentClock().threadFinished();
  self->threadState_.store(Stopped);
}

void BlackThread::stop() {
  if (ownWorker == this) {
    ::pthread_exit(nullptr);
  }
}

void BlackThread::waitUntilFinish() {
  if (ownWorker != this) {
    joinThread();
  }
}

void BlackThread::joinThread() {
  if (joinPending_) {
    ::pthread_join(nativeThread_, nullptr);
    joinPending_ = false;
  }
}

bool BlackThread::isRunning() const {
  state current = threadState_.load();
  return current == Running || current == Paused;
}

bool BlackThread::isFinished() const { return threadState_.load() == Stopped; }

pthread_t BlackThread::getThreadId() { return ::pthread_self(); }

void BlackThread::endIfStopRequested() {
  if (ownWorker != nullptr && ownWorker->stopRequested_.load()) {
    ownWorker->stop();
  }
}

void BlackThread::sleep(unsigned seconds) {
  endIfStopRequested();
  currentClock().sleepFor(std::chrono::seconds(seconds));
  endIfStopRequested();
}

void BlackThread::msleep(unsigned milliseconds) {
  endIfStopRequested();
  currentClock().sleepFor(std::chrono::milliseconds(milliseconds));
  endIfStopRequested();
}

void BlackThread::usleep(unsigned microseconds) {
  endIfStopRequested();
  currentClock().sleepFor(std::chrono::microseconds(microseconds));
  endIfStopRequested();
}

void BlackThread::yield() { ::sched_yield(); }

}  // namespace BlackLib
