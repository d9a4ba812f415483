#pragma once

#include "SafeOutput.h"

#include <juce_core/juce_core.h>

// Saved-state files for --state and --save-state: the block the plug-in saves in a host's project.
namespace zel::render
{
// Reads a regular file of at most the plug-in's largest state block into `block`, refusing
// (with a message naming the problem) anything that the plug-in's restore would not take in full.
juce::String readStateFile (const Path& path, juce::MemoryBlock& block);

// Why the plug-in would not restore `block`, or "" when it would.
juce::String whyStateWouldNotRestore (const juce::MemoryBlock& block);
} // namespace zel::render
