// Move-only OnceCallback and copyable RepeatingCallback, made by BindOnce and
// BindRepeating (bind.h).
//
// A OnceCallback runs at most once: `std::move(cb).Run(args)` consumes it, and
// destroying it unrun destroys what it bound. Small bound states live inside
// the callback, larger ones on the heap. A RepeatingCallback shares its
// state between copies; it stays alive for the length of a Run, so a callback
// may destroy its own owner while running.
#ifndef PLATFORM_BASE_CALLBACK_H_
#define PLATFORM_BASE_CALLBACK_H_

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace base {

template <typename Signature>
class OnceCallback;
template <typename Signature>
class RepeatingCallback;

using OnceClosure = OnceCallback<void()>;
using RepeatingClosure = RepeatingCallback<void()>;

namespace internal {

// Room for a bound state inside a OnceCallback: a method, its receiver and
// two more words, or a lambda with a few captures.
inline constexpr size_t kOnceInlineSize = 6 * sizeof(void*);
inline constexpr size_t kOnceInlineAlign = alignof(std::max_align_t);

template <typename R, typename... Args>
class OnceBindStateBase {
 public:
  virtual ~OnceBindStateBase() = default;
  virtual R RunOnce(Args&&... args) = 0;
  virtual bool IsCancelled() const = 0;
  // Only for states that fit the inline room: moves this state into
  // `storage`, destroys this one and returns the new one.
  virtual OnceBindStateBase* MoveTo(void* storage) = 0;
};

// Whether a state of type T is kept inside the callback.
template <typename T>
inline constexpr bool kFitsInline = sizeof(T) <= kOnceInlineSize &&
                                    alignof(T) <= kOnceInlineAlign &&
                                    std::is_nothrow_move_constructible_v<T>;

// MoveTo for a state of type T, which must fit inline.
template <typename T, typename Base>
Base* MoveStateTo(T* state, void* storage) {
  if constexpr (kFitsInline<T>) {
    Base* moved = new (storage) T(std::move(*state));
    state->~T();
    return moved;
  } else {
    __builtin_trap();  // heap states are never moved
  }
}

template <typename R, typename... Args>
class RepeatingBindStateBase {
 public:
  virtual ~RepeatingBindStateBase() = default;
  virtual R Run(Args&&... args) = 0;
  virtual bool IsCancelled() const = 0;
};

// Lets a OnceCallback hold a RepeatingCallback.
template <typename R, typename... Args>
class RepeatingToOnceState final : public OnceBindStateBase<R, Args...> {
 public:
  explicit RepeatingToOnceState(RepeatingCallback<R(Args...)> callback)
      : callback_(std::move(callback)) {}
  R RunOnce(Args&&... args) override {
    return callback_.Run(std::forward<Args>(args)...);
  }
  bool IsCancelled() const override { return callback_.IsCancelled(); }
  OnceBindStateBase<R, Args...>* MoveTo(void* storage) override {
    return MoveStateTo<RepeatingToOnceState, OnceBindStateBase<R, Args...>>(this, storage);
  }

 private:
  RepeatingCallback<R(Args...)> callback_;
};

}  // namespace internal

template <typename R, typename... Args>
class OnceCallback<R(Args...)> {
 public:
  using RunType = R(Args...);
  using State = internal::OnceBindStateBase<R, Args...>;

  OnceCallback() = default;
  OnceCallback(std::nullptr_t) {}  // NOLINT: null callbacks read naturally
  explicit OnceCallback(std::unique_ptr<State> state) : state_(state.release()) {}
  OnceCallback(RepeatingCallback<R(Args...)> other) {  // NOLINT: implicit, as with closures
    if (!other.is_null())
      Emplace<internal::RepeatingToOnceState<R, Args...>>(std::move(other));
  }
  ~OnceCallback() { Reset(); }

  OnceCallback(OnceCallback&& other) noexcept { TakeFrom(other); }
  OnceCallback& operator=(OnceCallback&& other) noexcept {
    if (this != &other) {
      Reset();
      TakeFrom(other);
    }
    return *this;
  }
  OnceCallback(const OnceCallback&) = delete;
  OnceCallback& operator=(const OnceCallback&) = delete;

  // Makes the state in place: inside the callback when it fits.
  template <typename T, typename... Params>
  static OnceCallback Make(Params&&... params) {
    OnceCallback callback;
    callback.template Emplace<T>(std::forward<Params>(params)...);
    return callback;
  }

  bool is_null() const { return !state_; }
  explicit operator bool() const { return !is_null(); }
  void Reset() {
    State* state = std::exchange(state_, nullptr);
    if (!state)
      return;
    if (IsInline(state))
      state->~State();
    else
      delete state;
  }
  // True when the bound receiver is gone; running it would do nothing.
  bool IsCancelled() const { return state_ && state_->IsCancelled(); }

  R Run(Args... args) && {
    State* state = std::exchange(state_, nullptr);
    if (!IsInline(state)) {
      const std::unique_ptr<State> owned(state);
      return owned->RunOnce(std::forward<Args>(args)...);
    }
    // Off this object first: the run may destroy the callback's owner.
    alignas(internal::kOnceInlineAlign) unsigned char local[internal::kOnceInlineSize];
    struct Destroy {
      State* state;
      ~Destroy() { state->~State(); }
    } moved{state->MoveTo(local)};
    return moved.state->RunOnce(std::forward<Args>(args)...);
  }

 private:
  bool IsInline(const State* state) const {
    return static_cast<const void*>(state) == static_cast<const void*>(storage_);
  }

  template <typename T, typename... Params>
  void Emplace(Params&&... params) {
    if constexpr (internal::kFitsInline<T>)
      state_ = new (storage_) T(std::forward<Params>(params)...);
    else
      state_ = new T(std::forward<Params>(params)...);
  }

  void TakeFrom(OnceCallback& other) {
    State* state = std::exchange(other.state_, nullptr);
    state_ = state && other.IsInline(state) ? state->MoveTo(storage_) : state;
  }

  State* state_ = nullptr;
  alignas(internal::kOnceInlineAlign) unsigned char storage_[internal::kOnceInlineSize];
};

template <typename R, typename... Args>
class RepeatingCallback<R(Args...)> {
 public:
  using RunType = R(Args...);
  using State = internal::RepeatingBindStateBase<R, Args...>;

  RepeatingCallback() = default;
  RepeatingCallback(std::nullptr_t) {}  // NOLINT
  explicit RepeatingCallback(std::shared_ptr<State> state) : state_(std::move(state)) {}

  bool is_null() const { return !state_; }
  explicit operator bool() const { return !is_null(); }
  void Reset() { state_.reset(); }
  bool IsCancelled() const { return state_ && state_->IsCancelled(); }

  R Run(Args... args) const {
    // Keeps the bound state alive if the run destroys this callback.
    std::shared_ptr<State> state = state_;
    return state->Run(std::forward<Args>(args)...);
  }

  bool operator==(const RepeatingCallback& other) const { return state_ == other.state_; }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace base

#endif  // PLATFORM_BASE_CALLBACK_H_
