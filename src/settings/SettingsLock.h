#ifndef ZEPHYRIX_SETTINGSLOCK_H
#define ZEPHYRIX_SETTINGSLOCK_H

#include <memory>
#include <mutex>
#include <utility>

// The one lock of a settings tree. The web and display threads write the tree
// while every worker reads it, so each getter, setter, load and save of every
// section takes this lock; a whole-document load holds it from its first key
// to its last, and a reader sees the tree before or after the load, never half
// of it. It is recursive because a load calls the setters of the sections it
// loads. Copies of a SettingsLock share the same mutex: the root hands its own
// to every section; a section built on its own gets a fresh one.
class SettingsLock {
 public:
  SettingsLock() : mutex_(std::make_shared<std::recursive_mutex>()) {}

  std::unique_lock<std::recursive_mutex> hold() const { return std::unique_lock<std::recursive_mutex>(*mutex_); }

  // A copy of a member taken under the lock (strings never tear).
  template <typename T>
  T read(const T& member) const {
    std::lock_guard<std::recursive_mutex> guard(*mutex_);
    return member;
  }

  template <typename T, typename V>
  void write(T& member, V&& value) const {
    std::lock_guard<std::recursive_mutex> guard(*mutex_);
    member = std::forward<V>(value);
  }

 private:
  std::shared_ptr<std::recursive_mutex> mutex_;
};

#endif
