// Every C++ throw passes through here: while raise tracking is on, the thrower's stack is
// recorded for its thread, then the exception is raised as usual. Kept apart from the
// rest of the stack code because the C++ ABI headers declare this routine differently.
#include <dlfcn.h>

#include <atomic>

namespace zorvu::detail {
extern std::atomic<bool> GRaiseTracking;
void RecordRaise(void* Object, void* Thrower);
// Referenced by the tracking switch, so this hook is linked wherever tracking is used.
bool ThrowHookLinked() { return true; }
}  // namespace zorvu::detail

extern "C" {
typedef void (*TCxaThrow)(void*, void*, void (*)(void*));

[[noreturn]] void __cxa_throw(void* Object, void* Type, void (*Destructor)(void*)) {
  static TCxaThrow next = reinterpret_cast<TCxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
  if (zorvu::detail::GRaiseTracking.load(std::memory_order_relaxed)) 
    zorvu::detail::RecordRaise(Object, __builtin_return_address(0));
  next(Object, Type, Destructor);
  __builtin_unreachable();
}
}
