// The one routine through which every failed internal check of the library
// ends the process. It prints nothing: the failing check logs first. The base
// kit's CHECK is routed here for every program that links this runtime.
#ifndef TAMREL_BASE_CORE_ABORT_ON_CHECK_FAILURE_H_
#define TAMREL_BASE_CORE_ABORT_ON_CHECK_FAILURE_H_

namespace tamrel {

// Any thread; ends the process at once (SIGABRT, so crash handlers see it).
[[noreturn]] void AbortOnCheckFailure();

}  // namespace tamrel

#endif  // TAMREL_BASE_CORE_ABORT_ON_CHECK_FAILURE_H_
