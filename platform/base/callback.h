// Move-only OnceCallback and copyable RepeatingCallback, made by BindOnce and
// BindRepeating (bind.h).
//
// A OnceCallback runs at most once: `std::move(cb).Run(args)` consumes it, and
// destroying it unrun destroys what it bound. A RepeatingCallback shares its
// state between copies; it stays alive for the length of a Run, so a callback
// may destroy its own owner while running.
#ifndef PLATFORM_BASE_CALLBACK_H_
#define PLATFORM_BASE_CALLBACK_H_

#include <memory>
#include <utility>

namespace base {

template <typename Signature>
class OnceCallback;
template <typename Signature>
class RepeatingCallback;

using OnceClosure = OnceCallback<void()>;
using RepeatingClosure = RepeatingCallback<void()>;

namespace internal {

template <typename R, typename... Args>
class OnceBindStateBase {
 public:
  virtual ~OnceBindStateBase() = default;
  virtual R RunOnce(Args&&... args) = 0;
  virtual bool IsCancelled() const = 0;
};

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
  explicit OnceCallback(std::unique_ptr<State> state) : state_(std::move(state)) {}
  OnceCallback(RepeatingCallback<R(Args...)> other)  // NOLINT: implicit, as with closures
      : state_(other.is_null() ? nullptr
                               : std::make_unique<internal::RepeatingToOnceState<R, Args...>>(
                                     std::move(other))) {}

  OnceCallback(OnceCallback&&) noexcept = default;
  OnceCallback& operator=(OnceCallback&&) noexcept = default;
  OnceCallback(const OnceCallback&) = delete;
  OnceCallback& operator=(const OnceCallback&) = delete;

  bool is_null() const { return !state_; }
  explicit operator bool() const { return !is_null(); }
  void Reset() { state_.reset(); }
  // True when the bound receiver is gone; running it would do nothing.
  bool IsCancelled() const { return state_ && state_->IsCancelled(); }

  R Run(Args... args) && {
    std::unique_ptr<State> state = std::move(state_);
    return state->RunOnce(std::forward<Args>(args)...);
  }

 private:
  std::unique_ptr<State> state_;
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
