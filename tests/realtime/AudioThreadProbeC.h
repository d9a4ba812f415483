#ifndef ZEL_AUDIO_THREAD_PROBE_C_H
#define ZEL_AUDIO_THREAD_PROBE_C_H

/* The audio thread probe of AudioThreadProbe.h for hosts written in C: between Begin and End, the
   calling thread's allocations, system calls and lock waits are counted, and End adds them to
   `total`. The binary links AudioThreadProbe.cpp and exports its replacements to the plug-in it
   loads (AudioThreadProbe.symbols). */
#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct
    {
        long allocations;
        long systemCalls;
        long lockWaits;
    } AudioThreadCounts;

    void audioThreadProbeBegin (void);
    void audioThreadProbeEnd (AudioThreadCounts* total);

#ifdef __cplusplus
}
#endif

#endif
