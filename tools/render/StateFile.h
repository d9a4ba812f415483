#pragma once

#include "FileEntries.h"

#include <juce_core/juce_core.h>

// Saved-state files for --state and --save-state: the block the plug-in saves in a host's project.
namespace zel::render
{
// Reads a regular file of at most the plug-in's largest state block into `block`, refusing
// (with a message naming the problem) anything that the plug-in's restore refuses.
juce::String readStateFile (const Path& path, juce::MemoryBlock& block);
} // namespace zel::render
