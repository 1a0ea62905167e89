#pragma once
// QCoreApplication::postEvent hands an event to the GUI thread under Qt's own
// lock, which ThreadSanitizer cannot see (Qt is not built with it). Code that
// posts events from other threads marks the handover with these, so the
// thread sanitizer build sees what Qt's lock guarantees. No-ops otherwise.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace zelvor {

// Before posting `event` from any thread.
inline void releaseToEventLoop([[maybe_unused]] const void* event) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(event));
#endif
}

// First thing when `event` arrives on the GUI thread.
inline void acquireFromEventLoop([[maybe_unused]] const void* event) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(event));
#endif
}

} // namespace zelvor
