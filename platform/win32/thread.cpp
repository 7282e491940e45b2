#include "platform/thread.h"

#include <process.h>
#include <windows.h>

#include <climits>
#include <cstdint>
#include <memory>

#include "platform/win32/handles.h"

namespace quorvin::platform {

namespace {

struct Start {
    void (*entry)(void*);
    void* context;
};

unsigned __stdcall run_start(void* start_pointer) {
    const std::unique_ptr<Start> start(static_cast<Start*>(start_pointer));
    start->entry(start->context);
    return 0;
}

}  // namespace

bool start_detached_thread(void (*entry)(void*), void* context, std::size_t stack_size) {
    auto start = std::make_unique<Start>(Start{entry, context});
    // STACK_SIZE_PARAM_IS_A_RESERVATION: `stack_size` is what the thread
    // reserves, not merely what it commits at first, so a small value
    // really keeps the address space small.
    const std::uintptr_t thread =
        ::_beginthreadex(nullptr, static_cast<unsigned>(stack_size < UINT_MAX ? stack_size : UINT_MAX),
                         run_start, start.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == 0) return false;
    static_cast<void>(start.release());  // the thread frees it
    // Detached: nobody waits for the thread, so its handle goes at once.
    const win32::UniqueHandle handle(reinterpret_cast<HANDLE>(thread));
    return true;
}

}  // namespace quorvin::platform
