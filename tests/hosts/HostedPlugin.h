/*
 * Loads a built plug-in bundle through JUCE's hosting. The constructor picks the VST3 or LV2
 * format from the bundle's format text, scans the bundle, and keeps a description only when
 * exactly one is found. It records the count so tests can check it before calling create, which
 * builds instances from that description.
 */
#pragma once

// A built plug-in bundle loaded through JUCE's own plug-in hosting, as a DAW loads it.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <ostream>

struct Bundle
{
    const char* format;
    const char* path;
};

// gtest prints a Bundle test parameter as its format name.
inline void PrintTo (const Bundle& bundle, std::ostream* os) { *os << bundle.format; }

inline constexpr Bundle vst3Bundle{ "VST3", ZEL_VST3_BUNDLE };

class HostedPlugin
{
public:
    explicit HostedPlugin (const Bundle& bundle)
    {
        // Any format text other than "VST3" selects LV2.
        if (juce::String (bundle.format) == "VST3")
            format = std::make_unique<juce::VST3PluginFormat>();
        else
            format = std::make_unique<juce::LV2PluginFormat>();

        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, juce::File (bundle.path).getFullPathName()); // no "..": JUCE compares clean paths
        // With zero or several matches, description stays default-constructed.
        if (found.size() == 1)
            description = *found[0];
        descriptionsFound = found.size();
    }

    std::unique_ptr<juce::AudioPluginInstance> create (double sampleRate = 48000.0, int blockSize = 512, bool prepare = true)
    {
        juce::String error;
        // On failure the host's error text goes into the test failure and null is returned.
        auto instance = format->createInstanceFromDescription (description, sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        if (instance != nullptr && prepare)
            instance->prepareToPlay (sampleRate, blockSize);
        return instance;
    }

    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::PluginDescription description;
    int descriptionsFound = 0;
};

inline juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const char* name)
{
    // Names are taken at up to 64 characters; the first match wins, and null means none matched.
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (64) == name)
            return parameter;
    return nullptr;
}
