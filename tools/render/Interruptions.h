#pragma once

// Ending on a signal without leaving unfinished files behind.
namespace zel::render
{
// Blocks SIGINT, SIGTERM, SIGHUP and SIGPIPE in every thread and starts one thread that waits for
// them; on any it removes every temporary file still being written and exits with 128 + the
// signal's number (130, 143, 129, 141). Call first in main.
void handleInterruptions();
} // namespace zel::render
