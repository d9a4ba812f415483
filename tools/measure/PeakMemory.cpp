// Runs a command and writes its peak resident set size in KiB (from getrusage of the waited-for
// child) to a file:   peak-memory RESULT_FILE COMMAND [ARGS...]
// Exits with the command's exit status.
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: peak-memory RESULT_FILE COMMAND [ARGS...]\n");
        return 2;
    }
    const pid_t child = fork();
    if (child == 0)
    {
        execvp (argv[2], argv + 2);
        std::perror (argv[2]);
        _exit (127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4 (child, &status, 0, &usage) != child)
        return 2;
    FILE* result = std::fopen (argv[1], "w");
    if (result == nullptr || std::fprintf (result, "%ld\n", usage.ru_maxrss) < 0 || std::fclose (result) != 0)
        return 2;
    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}
