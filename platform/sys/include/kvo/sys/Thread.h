#pragma once
// Threads that run beside the one that starts them.

#include <functional>
#include <thread>

namespace kvo::sys {

// Starts `work` on a new thread that runs on another processor than the
// calling thread's, where the process may use one. Linux often queues a
// new thread on its creator's processor, where the two take turns until
// the next load balance (a scheduler tick, 4 ms, or more): work meant to
// run alongside a waiting person's path then holds that path up. Once it
// has moved, the thread may run on any processor again.
std::thread StartBeside(std::function<void()> work);

}  // namespace kvo::sys
