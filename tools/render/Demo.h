#pragma once

#include "CommandLine.h"

namespace zel::render
{
// The demo: a drum loop made in code, rendered through each factory preset into `options.demoFolder`,
// with a comparison sheet. Returns the exit status; throws UsageError.
int renderDemo (const Options& options);
} // namespace zel::render
