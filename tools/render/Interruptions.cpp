#include "Interruptions.h"

#include "OutputFile.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <thread>

namespace zel::render
{
void handleInterruptions()
{
    sigset_t signals;
    sigemptyset (&signals);
    sigaddset (&signals, SIGINT);
    sigaddset (&signals, SIGTERM);
    sigaddset (&signals, SIGHUP);  // the terminal closed
    sigaddset (&signals, SIGPIPE); // the reader of standard output went away
    pthread_sigmask (SIG_BLOCK, &signals, nullptr);

    try
    {
        std::thread (
            [signals]
            {
                int received = 0;
                while (sigwait (&signals, &received) != 0)
                {
                }
                removeUnfinishedFilesBeforeExit();
                std::fprintf (stderr, "\nzel-render: interrupted; unfinished files removed\n");
                std::fflush (stderr);
                std::_Exit (128 + received);
            })
            .detach();
    }
    catch (const std::exception&)
    {
        // No thread (or no memory for one) to wait for them: the signals end the process as they
        // would without this handling (an unnamed temporary file still vanishes with it).
        pthread_sigmask (SIG_UNBLOCK, &signals, nullptr);
    }
}
} // namespace zel::render
