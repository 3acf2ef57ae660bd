#ifndef MONGOOSE_MUTEX_H
#define MONGOOSE_MUTEX_H

#include <pthread.h>

namespace Mongoose {

// One plain (non-recursive) POSIX mutex.
class Mutex {
 public:
  Mutex();
  virtual ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  virtual void lock();
  virtual void unlock();

 private:
  pthread_mutex_t mutex_;
};

// Holds a Mutex for the life of the scope.
class MutexHold {
 public:
  explicit MutexHold(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexHold() { mutex_.unlock(); }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace Mongoose

#endif
