// BindOnce and BindRepeating: a callable plus leading arguments make a callback
// of the remaining arguments.
//
// The callable may be a function, a lambda or functor, another callback, or a
// member function whose first bound argument is the receiver: a raw pointer,
// Unretained(p), a scoped_refptr, a std::shared_ptr, a WeakPtr or a
// std::weak_ptr. With a weak receiver the call is skipped once the object is
// gone (such methods must return void); a std::weak_ptr is locked for the
// length of the call. Owned(p) hands a heap object to the callback.
#ifndef PLATFORM_BASE_BIND_H_
#define PLATFORM_BASE_BIND_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/base/callback.h"
#include "platform/base/memory/weak_ptr.h"

namespace base {

namespace internal {

// Holds a bare pointer without owning it; Unwrap and ReceiverPointer hand back the T* at call
// time.
template <typename T>
class UnretainedWrapper {
 public:
  explicit UnretainedWrapper(T* ptr) : ptr_(ptr) {}
  T* get() const { return ptr_; }

 private:
  T* ptr_;
};

// Owns the object through a unique_ptr, so it lives as long as the bind state that stores the
// wrapper. Every run receives the same raw pointer, and the object is deleted together with that
// state.
template <typename T>
class OwnedWrapper {
 public:
  explicit OwnedWrapper(T* ptr) : ptr_(ptr) {}
  T* get() const { return ptr_.get(); }

 private:
  std::unique_ptr<T> ptr_;
};

template <typename... Ts>
struct TypeList {};

// Drops the first N types of a list one step at a time; DropTypes<1, TypeList<int, int>> gives
// TypeList<int>, the parameters of Subtract left after binding one.
template <size_t N, typename List>
struct DropTypes;
template <typename... Ts>
struct DropTypes<0, TypeList<Ts...>> {
  using Type = TypeList<Ts...>;
};
// The requires clause keeps this case from matching N == 0, which the case above handles.
template <size_t N, typename T, typename... Ts>
  requires(N > 0)
struct DropTypes<N, TypeList<T, Ts...>> : DropTypes<N - 1, TypeList<Ts...>> {};

// Rebuilds a function type from a return type and a list of parameters, for the signature of the
// resulting callback.
template <typename R, typename List>
struct FunctionTypeOf;
template <typename R, typename... Ts>
struct FunctionTypeOf<R, TypeList<Ts...>> {
  using Type = R(Ts...);
};

template <typename Signature>
struct SignatureParts;
// Splits a function type into its return type and its parameter list, so that DropTypes can work
// on the parameters.
template <typename R, typename... Args>
struct SignatureParts<R(Args...)> {
  using Return = R;
  using Params = TypeList<Args...>;
};

// RunType of a callable; for methods the receiver comes first.
template <typename F, typename = void>
struct FunctorTraits;

template <typename R, typename... Args>
struct FunctorTraits<R (*)(Args...)> {
  using RunType = R(Args...);
  static constexpr bool kIsMethod = false;
};
// For member functions the receiver pointer becomes the first parameter, so a bound receiver
// counts as one of the leading arguments that are dropped.
template <typename R, typename C, typename... Args>
struct FunctorTraits<R (C::*)(Args...)> {
  using RunType = R(C*, Args...);
  static constexpr bool kIsMethod = true;
};
template <typename R, typename C, typename... Args>
struct FunctorTraits<R (C::*)(Args...) const> {
  using RunType = R(const C*, Args...);
  static constexpr bool kIsMethod = true;
};
// A callback used as the callable keeps its own signature, so it can be bound again.
template <typename Sig>
struct FunctorTraits<OnceCallback<Sig>> {
  using RunType = Sig;
  static constexpr bool kIsMethod = false;
};
template <typename Sig>
struct FunctorTraits<RepeatingCallback<Sig>> {
  using RunType = Sig;
  static constexpr bool kIsMethod = false;
};

template <typename CallOperator>
struct CallOperatorTraits;
// Strips the class from a call operator, so a lambda's RunType lists only its own parameters. A
// generic or overloaded call operator has no single address and does not match.
template <typename R, typename C, typename... Args>
struct CallOperatorTraits<R (C::*)(Args...)> {
  using RunType = R(Args...);
};
template <typename R, typename C, typename... Args>
struct CallOperatorTraits<R (C::*)(Args...) const> {
  using RunType = R(Args...);
};

// Lambdas and other functors with one call operator.
template <typename F>
struct FunctorTraits<F, std::void_t<decltype(&F::operator())>> {
  using RunType = typename CallOperatorTraits<decltype(&F::operator())>::RunType;
  // Functors are invoked directly and never on a receiver, so their first bound argument is passed
  // on as an ordinary argument.
  static constexpr bool kIsMethod = false;
};

// Bound arguments reach the callable as they are, except the wrappers.
template <typename T>
T&& Unwrap(T&& value) {
  // Everything except the wrappers is forwarded unchanged, keeping whether it arrived as an lvalue
  // or an rvalue.
  return std::forward<T>(value);
}
template <typename T>
T* Unwrap(UnretainedWrapper<T>& value) {
  // Both wrappers become their raw pointer, whether the bound state passes them as lvalues
  // (repeating) or as rvalues (once).
  return value.get();
}
template <typename T>
T* Unwrap(UnretainedWrapper<T>&& value) {
  return value.get();
}
template <typename T>
T* Unwrap(OwnedWrapper<T>& value) {
  return value.get();
}
template <typename T>
T* Unwrap(OwnedWrapper<T>&& value) {
  return value.get();
}

// IsWeakPtr covers both kinds of weak receiver, for the void-return rule and the liveness check.
// IsStdWeakPtr singles out std::weak_ptr, which must be locked instead of being tested as a bool.
template <typename T>
struct IsWeakPtr : std::false_type {};
template <typename T>
struct IsWeakPtr<WeakPtr<T>> : std::true_type {};
template <typename T>
struct IsWeakPtr<std::weak_ptr<T>> : std::true_type {};

template <typename T>
struct IsStdWeakPtr : std::false_type {};
template <typename T>
struct IsStdWeakPtr<std::weak_ptr<T>> : std::true_type {};

// The raw pointer a method is called on.
template <typename T>
auto* ReceiverPointer(T& receiver) {
  // A receiver stored as a raw pointer is used as it is.
  if constexpr (std::is_pointer_v<T>) {
    return receiver;
  } else if constexpr (requires { receiver.get(); }) {
    return receiver.get();  // smart pointers, WeakPtr, Unretained, Owned
  } else {
    // A receiver stored by value is called on the copy held inside the bind state.
    return &receiver;
  }
}

template <typename T>
struct IsOnceCallback : std::false_type {};
template <typename Sig>
struct IsOnceCallback<OnceCallback<Sig>> : std::true_type {};

// A OnceCallback stored as the callable has to be run as an rvalue, which uses it up. Anything
// else goes through std::invoke, which also calls member pointers with the receiver pointer first.
template <typename F, typename... Args>
decltype(auto) InvokeFunctor(F& functor, Args&&... args) {
  if constexpr (IsOnceCallback<F>::value) {
    return std::move(functor).Run(std::forward<Args>(args)...);
  } else {
    return std::invoke(functor, std::forward<Args>(args)...);
  }
}

template <bool kIsMethod, typename R, typename F, typename Tuple, size_t... I,
          typename... Unbound>
R ApplyBound(F& functor, Tuple&& bound, std::index_sequence<I...>, Unbound&&... unbound) {
  if constexpr (kIsMethod) {
    auto& receiver = std::get<0>(bound);
    using Receiver = std::decay_t<decltype(receiver)>;
    if constexpr (IsStdWeakPtr<Receiver>::value) {
      static_assert(std::is_void_v<R>, "methods bound to a weak_ptr must return void");
      // Held for the length of the call.
      const auto locked = receiver.lock();
      // The locked shared_ptr keeps the object alive until the call returns, even if every other
      // owner lets go of it during the call.
      if (!locked)
        return;
      return InvokeFunctor(functor, locked.get(),
                           Unwrap(std::get<I + 1>(std::forward<Tuple>(bound)))...,
                           std::forward<Unbound>(unbound)...);
    } else {
      if constexpr (IsWeakPtr<Receiver>::value) {
        static_assert(std::is_void_v<R>, "methods bound to a WeakPtr must return void");
        // A WeakPtr tests false once it has been invalidated. The call is then skipped with no
        // value to return, which is why the method must return void.
        if (!receiver)
          return;
      }
      return InvokeFunctor(functor, ReceiverPointer(receiver),
                           Unwrap(std::get<I + 1>(std::forward<Tuple>(bound)))...,
                           std::forward<Unbound>(unbound)...);
    }
  } else {
    return InvokeFunctor(functor, Unwrap(std::get<I>(std::forward<Tuple>(bound)))...,
                         std::forward<Unbound>(unbound)...);
  }
}

template <bool kIsMethod, typename Tuple>
bool ReceiverIsGone(const Tuple& bound) {
  // Callables with no receiver, and methods bound to strong receivers, are never reported as
  // cancelled.
  if constexpr (kIsMethod && std::tuple_size_v<Tuple> > 0) {
    using Receiver = std::tuple_element_t<0, Tuple>;
    if constexpr (IsStdWeakPtr<Receiver>::value)
      return std::get<0>(bound).expired();
    else if constexpr (IsWeakPtr<Receiver>::value)
      return !std::get<0>(bound);
  }
  return false;
}

template <bool kIsMethod, typename Functor, typename R, typename UnboundList,
          typename... Bound>
class OnceBindState;
// Stores the callable and decayed copies of the bound arguments. RunOnce moves the tuple, so
// move-only arguments such as unique_ptr reach the callable by value, and a second run would find
// them already moved out.
template <bool kIsMethod, typename Functor, typename R, typename... Unbound,
          typename... Bound>
class OnceBindState<kIsMethod, Functor, R, TypeList<Unbound...>, Bound...> final
    : public OnceBindStateBase<R, Unbound...> {
 public:
  template <typename F, typename... B>
  explicit OnceBindState(F&& functor, B&&... bound)
      : functor_(std::forward<F>(functor)), bound_(std::forward<B>(bound)...) {}

  R RunOnce(Unbound&&... args) override {
    constexpr size_t kPassed = sizeof...(Bound) - (kIsMethod ? 1 : 0);
    return ApplyBound<kIsMethod, R>(functor_, std::move(bound_),
                                    std::make_index_sequence<kPassed>(),
                                    std::forward<Unbound>(args)...);
  }
  bool IsCancelled() const override { return ReceiverIsGone<kIsMethod>(bound_); }
  OnceBindStateBase<R, Unbound...>* MoveTo(void* storage) override {
    return MoveStateTo<OnceBindState, OnceBindStateBase<R, Unbound...>>(this, storage);
  }

 private:
  Functor functor_;
  std::tuple<Bound...> bound_;
};

template <bool kIsMethod, typename Functor, typename R, typename UnboundList,
          typename... Bound>
class RepeatingBindState;
// Run passes bound_ as an lvalue, so the stored arguments stay in place for the next run and each
// run receives them as lvalues.
template <bool kIsMethod, typename Functor, typename R, typename... Unbound,
          typename... Bound>
class RepeatingBindState<kIsMethod, Functor, R, TypeList<Unbound...>, Bound...> final
    : public RepeatingBindStateBase<R, Unbound...> {
 public:
  template <typename F, typename... B>
  explicit RepeatingBindState(F&& functor, B&&... bound)
      : functor_(std::forward<F>(functor)), bound_(std::forward<B>(bound)...) {}

  R Run(Unbound&&... args) override {
    constexpr size_t kPassed = sizeof...(Bound) - (kIsMethod ? 1 : 0);
    return ApplyBound<kIsMethod, R>(functor_, bound_, std::make_index_sequence<kPassed>(),
                                    std::forward<Unbound>(args)...);
  }
  bool IsCancelled() const override { return ReceiverIsGone<kIsMethod>(bound_); }

 private:
  Functor functor_;
  std::tuple<Bound...> bound_;
};

// Works out the callback's signature as the callable's RunType without its bound leading
// parameters. For BindOnce(&Counter::Add, &counter, 1), RunType is void(Counter*, int); two
// parameters are bound, which leaves void().
template <typename F, typename... Args>
struct BindTraits {
  using Functor = std::decay_t<F>;
  using Traits = FunctorTraits<Functor>;
  using Parts = SignatureParts<typename Traits::RunType>;
  using Return = typename Parts::Return;
  using UnboundList = typename DropTypes<sizeof...(Args), typename Parts::Params>::Type;
  using UnboundRunType = typename FunctionTypeOf<Return, UnboundList>::Type;
  // Binding a method with no arguments at all would leave no receiver for ApplyBound to read from
  // the start of the tuple.
  static_assert(!Traits::kIsMethod || sizeof...(Args) > 0, "a method needs a receiver");
};

}  // namespace internal

// Bound arguments are stored decayed, so a string literal such as "n=" is kept as a const char*
// and only converted to the parameter type when the callback runs.
template <typename F, typename... Args>
auto BindOnce(F&& functor, Args&&... args) {
  using B = internal::BindTraits<F, Args...>;
  using State = internal::OnceBindState<B::Traits::kIsMethod, typename B::Functor,
                                        typename B::Return, typename B::UnboundList,
                                        std::decay_t<Args>...>;
  return OnceCallback<typename B::UnboundRunType>::template Make<State>(
      std::forward<F>(functor), std::forward<Args>(args)...);
}

template <typename F, typename... Args>
auto BindRepeating(F&& functor, Args&&... args) {
  using B = internal::BindTraits<F, Args...>;
  // Running a OnceCallback uses it up, so it could never serve more than one run.
  static_assert(!internal::IsOnceCallback<typename B::Functor>::value,
                "a OnceCallback cannot be bound repeatedly");
  using State = internal::RepeatingBindState<B::Traits::kIsMethod, typename B::Functor,
                                             typename B::Return, typename B::UnboundList,
                                             std::decay_t<Args>...>;
  // The state sits behind a shared_ptr, so copies of a RepeatingCallback share one state, and the
  // bound objects go only when the last copy is gone.
  return RepeatingCallback<typename B::UnboundRunType>(
      std::make_shared<State>(std::forward<F>(functor), std::forward<Args>(args)...));
}

// The callback does not keep `ptr` alive; the caller guarantees it outlives it.
template <typename T>
internal::UnretainedWrapper<T> Unretained(T* ptr) {
  return internal::UnretainedWrapper<T>(ptr);
}

// The callback owns `ptr` and deletes it when the callback is destroyed.
template <typename T>
internal::OwnedWrapper<T> Owned(T* ptr) {
  return internal::OwnedWrapper<T>(ptr);
}
template <typename T>
internal::OwnedWrapper<T> Owned(std::unique_ptr<T> ptr) {
  // Ownership moves from the unique_ptr into the wrapper, and from there into the bind state.
  return internal::OwnedWrapper<T>(ptr.release());
}

}  // namespace base

#endif  // PLATFORM_BASE_BIND_H_
