/*
 * Counts, per thread, the heap allocations, system calls and contended mutex locks made while a
 * probe is on. It does this by defining malloc and its relatives, common system call wrappers,
 * syscall and pthread_mutex_lock in the binary, so they take the place of the C library's. Each
 * replacement bumps a thread-local counter only when the calling thread's probing flag is set,
 * then forwards. The allocators go straight to glibc's __libc_ entry points; the rest go to the
 * next definition found with dlsym. The flag and counts are set by an AudioThreadProbe's lifetime
 * or by the C pair audioThreadProbeBegin and audioThreadProbeEnd.
 */
#include "AudioThreadProbe.h"
#include "AudioThreadProbeC.h"

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>

// The allocators call these glibc entry points directly rather than through dlsym, which may
// itself allocate and would re-enter these replacements.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);
extern "C" void* __libc_memalign (std::size_t, std::size_t);

namespace
{
// Thread-local, so a probe on one thread never counts calls made by any other thread.
thread_local bool probing = false;
// Each thread has its own counters, so no synchronisation is needed when they are bumped.
thread_local AudioThreadCalls counted;

void noteAllocation() noexcept
{
    // With the flag off, the replacement only forwards.
    if (probing)
        ++counted.allocations;
}

void noteSystemCall() noexcept
{
    if (probing)
        ++counted.systemCalls;
}

// The C library's own function of that name, looked up once.
template <typename Function> Function* next (std::atomic<void*>& cache, const char* name) noexcept
{
    // Relaxed ordering is enough here: two threads that both find null each look the function up
    // and store the same address.
    void* function = cache.load (std::memory_order_relaxed);
    if (function == nullptr)
    {
        // RTLD_NEXT skips this binary's own definition, so the name resolves to the library's
        // function instead of calling the replacement again forever.
        function = dlsym (RTLD_NEXT, name);
        cache.store (function, std::memory_order_relaxed);
    }
    return reinterpret_cast<Function*> (function);
}

// A replacement that counts a system call and forwards to the C library's function.
#define ZEL_COUNTED_SYSTEM_CALL(result, name, parameters, arguments)                                                             \
    extern "C" result name parameters                                                                                            \
    {                                                                                                                            \
        static std::atomic<void*> real{ nullptr };                                                                               \
        noteSystemCall();                                                                                                        \
        return next<result parameters> (real, #name) arguments;                                                                  \
    }
} // namespace

// Starting a probe discards whatever the thread counted before.
AudioThreadProbe::AudioThreadProbe() noexcept
{
    counted = {};
    probing = true;
}

// Only switches counting off; the counts stay readable until the next probe or begin resets them.
AudioThreadProbe::~AudioThreadProbe() { probing = false; }

// Returns the counts of the thread that calls it, which is the probed thread only when called from
// there.
AudioThreadCalls AudioThreadProbe::calls() const noexcept { return counted; }

extern "C" void audioThreadProbeBegin (void)
{
    counted = {};
    probing = true;
}

// End adds to `total` instead of overwriting it, so several begin/end pairs accumulate into one
// total. `total` must point to a valid struct.
extern "C" void audioThreadProbeEnd (AudioThreadCounts* total)
{
    probing = false;
    total->allocations += counted.allocations;
    total->systemCalls += counted.systemCalls;
    total->lockWaits += counted.lockWaits;
}

// Every call counts as one allocation, whatever its size, including size zero.
extern "C" void* malloc (std::size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

extern "C" void* calloc (std::size_t count, std::size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

// Counted like a fresh allocation, whether it grows, shrinks or moves the block.
extern "C" void* realloc (void* pointer, std::size_t size)
{
    noteAllocation();
    return __libc_realloc (pointer, size);
}

extern "C" void* memalign (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

// Served by the same memalign entry point as memalign itself.
extern "C" void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

extern "C" int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    // The call is counted even when refused. Example: alignment 24 gives 24 & 23 = 16, so EINVAL;
    // alignment 4 on a 64-bit build is below sizeof(void*), so also EINVAL.
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    *result = __libc_memalign (alignment, size);
    // `*result` is written before the check, so it holds null when ENOMEM is returned.
    return *result == nullptr ? ENOMEM : 0;
}

// Each expansion gets its own cached pointer, and #name gives the symbol that dlsym looks up.
ZEL_COUNTED_SYSTEM_CALL (ssize_t, write, (int fd, const void* data, size_t size), (fd, data, size))
ZEL_COUNTED_SYSTEM_CALL (ssize_t, writev, (int fd, const iovec* parts, int count), (fd, parts, count))
ZEL_COUNTED_SYSTEM_CALL (ssize_t, send, (int fd, const void* data, size_t size, int flags), (fd, data, size, flags))
ZEL_COUNTED_SYSTEM_CALL (ssize_t, sendto,
                         (int fd, const void* data, size_t size, int flags, const sockaddr* to, socklen_t toSize),
                         (fd, data, size, flags, to, toSize))
ZEL_COUNTED_SYSTEM_CALL (ssize_t, sendmsg, (int fd, const msghdr* message, int flags), (fd, message, flags))
ZEL_COUNTED_SYSTEM_CALL (ssize_t, read, (int fd, void* data, size_t size), (fd, data, size))
ZEL_COUNTED_SYSTEM_CALL (int, poll, (pollfd * fds, nfds_t count, int timeout), (fds, count, timeout))
ZEL_COUNTED_SYSTEM_CALL (int, ppoll, (pollfd * fds, nfds_t count, const timespec* timeout, const sigset_t* mask),
                         (fds, count, timeout, mask))
ZEL_COUNTED_SYSTEM_CALL (int, select, (int count, fd_set* reads, fd_set* writes, fd_set* errors, timeval* timeout),
                         (count, reads, writes, errors, timeout))
ZEL_COUNTED_SYSTEM_CALL (int, nanosleep, (const timespec* duration, timespec* left), (duration, left))
ZEL_COUNTED_SYSTEM_CALL (int, clock_nanosleep, (clockid_t clock, int flags, const timespec* time, timespec* left),
                         (clock, flags, time, left))
ZEL_COUNTED_SYSTEM_CALL (int, usleep, (useconds_t duration), (duration))
ZEL_COUNTED_SYSTEM_CALL (int, sched_yield, (), ())

// Futexes and the rest of the raw system calls; six arguments is the most any takes.
extern "C" long syscall (long number, ...)
{
    static std::atomic<void*> real{ nullptr };
    // Raw calls such as futex waits are counted as system calls here, not as lock waits.
    noteSystemCall();
    va_list list;
    va_start (list, number);
    // Six argument slots are always read and forwarded together with the call number, whatever the
    // call actually takes.
    long arguments[6];
    for (auto& argument : arguments)
        argument = va_arg (list, long);
    va_end (list);
    return next<long (long, ...)> (real, "syscall") (number, arguments[0], arguments[1], arguments[2], arguments[3], arguments[4],
                                                     arguments[5]);
}

// A lock the probed thread finds held is a wait, however short.
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    static std::atomic<void*> real{ nullptr };
    if (probing)
    {
        // The first attempt does not block. An uncontended lock returns here without counting
        // anything, and so does any error other than EBUSY.
        const int result = pthread_mutex_trylock (mutex);
        if (result != EBUSY)
            return result;
        // Counted before blocking, so the wait is recorded even if the lock then comes free at
        // once; it is not counted as a system call.
        ++counted.lockWaits;
    }
    return next<int (pthread_mutex_t*)> (real, "pthread_mutex_lock") (mutex);
}
