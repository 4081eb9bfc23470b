// Lock (non-recursive mutex), AutoLock/AutoUnlock, and a read/write lock.
#ifndef PLATFORM_BASE_SYNCHRONIZATION_LOCK_H_
#define PLATFORM_BASE_SYNCHRONIZATION_LOCK_H_

#include <mutex>
#include <shared_mutex>

namespace base {

// Wraps one std::mutex. Acquire blocks, and Try returns at once with whether it took the lock. A
// thread that already holds it must not acquire it again.
class Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void Acquire() { mutex_.lock(); }
  void Release() { mutex_.unlock(); }
  bool Try() { return mutex_.try_lock(); }
  // Gives the underlying mutex for code that needs a std::mutex directly; it is the same lock that
  // Acquire and Release use.
  std::mutex& native() { return mutex_; }

 private:
  std::mutex mutex_;
};

// Holds the lock from construction to the end of the scope, so the Lock must outlive it.
class AutoLock {
 public:
  explicit AutoLock(Lock& lock) : lock_(lock) { lock_.Acquire(); }
  ~AutoLock() { lock_.Release(); }
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;

 private:
  Lock& lock_;
};

// Releases a held lock for its scope.
class AutoUnlock {
 public:
  // The caller must hold the lock on entry. It is taken again when the scope ends, so code after
  // the scope runs locked as before.
  explicit AutoUnlock(Lock& lock) : lock_(lock) { lock_.Release(); }
  ~AutoUnlock() { lock_.Acquire(); }
  AutoUnlock(const AutoUnlock&) = delete;
  AutoUnlock& operator=(const AutoUnlock&) = delete;

 private:
  Lock& lock_;
};

namespace subtle {

// Many readers or one writer; not recursive.
class ReadWriteLock {
 public:
  ReadWriteLock() = default;
  ReadWriteLock(const ReadWriteLock&) = delete;
  ReadWriteLock& operator=(const ReadWriteLock&) = delete;

  void ReadAcquire() { mutex_.lock_shared(); }
  void ReadRelease() { mutex_.unlock_shared(); }
  void WriteAcquire() { mutex_.lock(); }
  void WriteRelease() { mutex_.unlock(); }

 private:
  std::shared_mutex mutex_;
};

// Keeps a shared hold for the scope: other readers may enter, while writers wait.
class AutoReadLock {
 public:
  explicit AutoReadLock(ReadWriteLock& lock) : lock_(lock) { lock_.ReadAcquire(); }
  ~AutoReadLock() { lock_.ReadRelease(); }
  AutoReadLock(const AutoReadLock&) = delete;
  AutoReadLock& operator=(const AutoReadLock&) = delete;

 private:
  ReadWriteLock& lock_;
};

// Keeps the only hold for the scope.
class AutoWriteLock {
 public:
  explicit AutoWriteLock(ReadWriteLock& lock) : lock_(lock) { lock_.WriteAcquire(); }
  ~AutoWriteLock() { lock_.WriteRelease(); }
  AutoWriteLock(const AutoWriteLock&) = delete;
  AutoWriteLock& operator=(const AutoWriteLock&) = delete;

 private:
  ReadWriteLock& lock_;
};

}  // namespace subtle
}  // namespace base

#endif  // PLATFORM_BASE_SYNCHRONIZATION_LOCK_H_
