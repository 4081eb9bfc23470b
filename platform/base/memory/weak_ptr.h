// WeakPtr and WeakPtrFactory: references that turn null when their object goes.
//
// Make and invalidate weak pointers on the object's own sequence; a WeakPtr may
// be copied and moved anywhere, but test and dereference it only on that
// sequence, where the object can't go away in between.
#ifndef PLATFORM_BASE_MEMORY_WEAK_PTR_H_
#define PLATFORM_BASE_MEMORY_WEAK_PTR_H_

#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>

namespace base {

namespace internal {

class WeakFlag {
 public:
  bool IsValid() const { return valid_.load(std::memory_order_acquire); }
  void Invalidate() { valid_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> valid_{true};
};

}  // namespace internal

template <typename T>
class WeakPtr {
 public:
  WeakPtr() = default;
  WeakPtr(std::nullptr_t) {}  // NOLINT
  template <typename U>
    requires std::is_convertible_v<U*, T*>
  WeakPtr(const WeakPtr<U>& other)  // NOLINT: upcasts as raw pointers do
      : ptr_(other.ptr_), flag_(other.flag_) {}

  T* get() const { return flag_ && flag_->IsValid() ? ptr_ : nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  // True while the object may still be alive (usable off-sequence as a hint).
  bool MaybeValid() const { return flag_ && flag_->IsValid(); }
  void reset() {
    ptr_ = nullptr;
    flag_.reset();
  }

 private:
  template <typename U>
  friend class WeakPtr;
  template <typename U>
  friend class WeakPtrFactory;

  WeakPtr(T* ptr, std::shared_ptr<internal::WeakFlag> flag)
      : ptr_(ptr), flag_(std::move(flag)) {}

  T* ptr_ = nullptr;
  std::shared_ptr<internal::WeakFlag> flag_;
};

// Declare the factory as the last member, so it invalidates before the other
// members are destroyed.
template <typename T>
class WeakPtrFactory {
 public:
  explicit WeakPtrFactory(T* ptr) : ptr_(ptr) {}
  ~WeakPtrFactory() { InvalidateWeakPtrs(); }
  WeakPtrFactory(const WeakPtrFactory&) = delete;
  WeakPtrFactory& operator=(const WeakPtrFactory&) = delete;

  WeakPtr<T> GetWeakPtr() {
    if (!flag_)
      flag_ = std::make_shared<internal::WeakFlag>();
    return WeakPtr<T>(ptr_, flag_);
  }

  // Existing weak pointers turn null; new ones may be made afterwards.
  void InvalidateWeakPtrs() {
    if (flag_) {
      flag_->Invalidate();
      flag_.reset();
    }
  }

  bool HasWeakPtrs() const { return flag_ && flag_.use_count() > 1; }

 private:
  T* ptr_;
  std::shared_ptr<internal::WeakFlag> flag_;
};

}  // namespace base

#endif  // PLATFORM_BASE_MEMORY_WEAK_PTR_H_
