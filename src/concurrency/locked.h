#pragma once
// Values behind a lock, reachable only through a guard.
#include <mutex>
#include <shared_mutex>

namespace tolv {

template <class T, class Lock>
class Guarded {
 public:
  Guarded(T& value, Lock lock) : value_(&value), lock_(std::move(lock)) {}
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  T* value_;
  Lock lock_;
};

// A value behind a reader-writer lock.
template <class T>
class RwLock {
 public:
  RwLock() = default;
  explicit RwLock(T value) : value_(std::move(value)) {}

  Guarded<const T, std::shared_lock<std::shared_mutex>> read() const {
    return {value_, std::shared_lock(mutex_)};
  }
  Guarded<T, std::unique_lock<std::shared_mutex>> write() { return {value_, std::unique_lock(mutex_)}; }

 private:
  mutable std::shared_mutex mutex_;
  T value_;
};

// A value behind a mutex.
template <class T, class M = std::mutex>
class Mutex {
 public:
  Mutex() = default;
  explicit Mutex(T value) : value_(std::move(value)) {}

  Guarded<T, std::unique_lock<M>> lock() { return {value_, std::unique_lock(mutex_)}; }

 private:
  M mutex_;
  T value_;
};

}  // namespace tolv
