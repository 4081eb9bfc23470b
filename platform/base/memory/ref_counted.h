// Thread-safe intrusive reference counting: RefCountedThreadSafe, scoped_refptr
// and MakeRefCounted. The object is deleted by whichever thread drops the last
// reference.
#ifndef PLATFORM_BASE_MEMORY_REF_COUNTED_H_
#define PLATFORM_BASE_MEMORY_REF_COUNTED_H_

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace base {

// T derives from this class; Release deletes through T*, so T's own destructor runs without being
// virtual.
template <typename T>
class RefCountedThreadSafe {
 public:
  RefCountedThreadSafe(const RefCountedThreadSafe&) = delete;
  RefCountedThreadSafe& operator=(const RefCountedThreadSafe&) = delete;

  // Relaxed ordering suffices: a new reference is only made from an existing one, so the object
  // cannot be freed meanwhile.
  void AddRef() const { ref_count_.fetch_add(1, std::memory_order_relaxed); }
  void Release() const {
    // acq_rel makes the other threads' writes visible before the last releaser deletes; fetch_sub
    // returning 1 means this call dropped the count to 0.
    if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
      delete static_cast<const T*>(this);
  }
  bool HasOneRef() const { return ref_count_.load(std::memory_order_acquire) == 1; }
  // A snapshot; other threads may change it at any moment.
  int32_t ref_count() const { return ref_count_.load(std::memory_order_acquire); }

 protected:
  RefCountedThreadSafe() = default;
  // The protected destructor keeps callers from deleting the object directly instead of through
  // Release.
  ~RefCountedThreadSafe() = default;

 private:
  mutable std::atomic<int32_t> ref_count_{0};
};

template <typename T>
class scoped_refptr {
 public:
  using element_type = T;

  scoped_refptr() = default;
  scoped_refptr(std::nullptr_t) {}  // NOLINT
  // Adds a reference rather than adopting one: a new object starts at count 0, so wrapping it here
  // brings it to 1.
  scoped_refptr(T* ptr) : ptr_(ptr) {  // NOLINT: adopts like Chromium's
    if (ptr_)
      ptr_->AddRef();
  }
  scoped_refptr(const scoped_refptr& other) : scoped_refptr(other.ptr_) {}
  template <typename U>
    requires std::is_convertible_v<U*, T*>
  scoped_refptr(const scoped_refptr<U>& other) : scoped_refptr(other.get()) {}  // NOLINT
  // Moves take the pointer without touching the count.
  scoped_refptr(scoped_refptr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  template <typename U>
    requires std::is_convertible_v<U*, T*>
  scoped_refptr(scoped_refptr<U>&& other) noexcept  // NOLINT
      : ptr_(other.release()) {}
  ~scoped_refptr() {
    if (ptr_)
      ptr_->Release();
  }

  // Taking `other` by value covers both copy and move assignment and makes self-assignment
  // harmless; the old pointer is released when `other` is destroyed.
  scoped_refptr& operator=(scoped_refptr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  void reset() { scoped_refptr().swap(*this); }
  void swap(scoped_refptr& other) noexcept { std::swap(ptr_, other.ptr_); }
  // Gives up the reference without dropping it.
  [[nodiscard]] T* release() { return std::exchange(ptr_, nullptr); }

  template <typename U>
  bool operator==(const scoped_refptr<U>& other) const { return ptr_ == other.get(); }
  bool operator==(std::nullptr_t) const { return ptr_ == nullptr; }

 private:
  T* ptr_ = nullptr;
};

// Returns the only reference to a new T built from `args`.
template <typename T, typename... Args>
scoped_refptr<T> MakeRefCounted(Args&&... args) {
  return scoped_refptr<T>(new T(std::forward<Args>(args)...));
}

}  // namespace base

#endif  // PLATFORM_BASE_MEMORY_REF_COUNTED_H_
