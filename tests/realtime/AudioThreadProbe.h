#pragma once

// What one thread does that an audio thread must not: allocate from the heap, call into the kernel,
// or find a lock held by another thread. The binary that links AudioThreadProbe.cpp replaces the
// C library's allocator, its common system call wrappers and pthread_mutex_lock with counting ones,
// which count only on a thread whose probe is on. A plug-in loaded with dlopen reaches them as well
// when the binary exports them (AudioThreadProbe.symbols).
struct AudioThreadCalls
{
    long allocations = 0;
    long systemCalls = 0; // write, read, poll, sleeps, yields, syscall() and the like
    long lockWaits = 0;   // mutexes another thread held when this one came to lock them

    AudioThreadCalls& operator+= (const AudioThreadCalls& other) noexcept
    {
        allocations += other.allocations;
        systemCalls += other.systemCalls;
        lockWaits += other.lockWaits;
        return *this;
    }
};

// Counts what the calling thread does while it is alive.
class AudioThreadProbe
{
public:
    AudioThreadProbe() noexcept;
    ~AudioThreadProbe();
    AudioThreadProbe (const AudioThreadProbe&) = delete;
    AudioThreadProbe& operator= (const AudioThreadProbe&) = delete;

    AudioThreadCalls calls() const noexcept;
};
