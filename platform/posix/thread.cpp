/*
 * Runs a caller's function on a detached thread, passing entry and context through a
 * heap-allocated Start that the new thread frees.
 */
#include "platform/thread.h"

#include <limits.h>
#include <pthread.h>

namespace quorvin::platform {

namespace {

struct Start {
    void (*entry)(void*);
    void* context;
};

void* run_start(void* start_pointer) {
    // Copied and freed first, so nothing leaks even if entry never returns.
    const Start start = *static_cast<Start*>(start_pointer);
    delete static_cast<Start*>(start_pointer);
    start.entry(start.context);
    return nullptr;
}

}  // namespace

// False means entry never runs; on true nobody can join the thread, so context must stay valid
// until entry is done with it.
bool start_detached_thread(void (*entry)(void*), void* context, std::size_t stack_size) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    const auto minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    // pthread_attr_setstacksize rejects sizes below the minimum, so a stack_size of 0 becomes
    // PTHREAD_STACK_MIN.
    pthread_attr_setstacksize(&attributes, stack_size < minimum ? minimum : stack_size);
    auto* start = new Start{entry, context};
    pthread_t thread;
    const int failed = pthread_create(&thread, &attributes, run_start, start);
    pthread_attr_destroy(&attributes);
    if (failed != 0) {
        // No thread exists to run run_start, so ownership is still here.
        delete start;
        return false;
    }
    return true;
}

}  // namespace quorvin::platform
