// Runs a piece of a test on a thread with a small stack, so that a walk
// that recursed once per tree level would overflow it at a modest depth.
#pragma once

#include <pthread.h>

#include <functional>

inline constexpr std::size_t small_stack_bytes = 512 * 1024;

/// Runs body on a thread whose stack holds small_stack_bytes; false when the
/// thread could not be started.
inline bool run_on_small_stack(const std::function<void()>& body)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, small_stack_bytes);
    auto trampoline = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    pthread_t thread;
    bool started = pthread_create(&thread, &attributes, trampoline,
                                  const_cast<std::function<void()>*>(&body)) == 0;
    pthread_attr_destroy(&attributes);
    if (started)
        pthread_join(thread, nullptr);
    return started;
}
