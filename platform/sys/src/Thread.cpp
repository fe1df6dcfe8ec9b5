#include "kvo/sys/Thread.h"

#include <utility>

#include <sched.h>

namespace kvo::sys {

std::thread StartBeside(std::function<void()> work) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int here = ::sched_getcpu();
  const bool known = here >= 0 && ::sched_getaffinity(0, sizeof allowed, &allowed) == 0;
  return std::thread([work = std::move(work), allowed, here, known]() mutable {
    if (known && CPU_ISSET(here, &allowed) && CPU_COUNT(&allowed) > 1) {
      cpu_set_t elsewhere = allowed;
      CPU_CLR(here, &elsewhere);
      // Leaving the processor moves the thread at once; given all of them
      // back, it stays where it went.
      if (::sched_setaffinity(0, sizeof elsewhere, &elsewhere) == 0) ::sched_setaffinity(0, sizeof allowed, &allowed);
    }
    work();
  });
}

}  // namespace kvo::sys
