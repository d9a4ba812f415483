// libFuzzer target: restore a saved-state block of any content, save, and restore that again.
// Any crash, sanitizer report or illegal parameter value is a finding.
#include "PluginProcessor.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

namespace
{
void requireLegalSettings (TransientProcessor& processor)
{
    for (const char* id : { "attack", "sustain" })
    {
        const float value = processor.parameters.getRawParameterValue (id)->load();
        if (! (value >= -100.0f && value <= 100.0f))
            std::abort();
    }
    const float bypass = processor.parameters.getRawParameterValue ("bypass")->load();
    if (! (juce::exactlyEqual (bypass, 0.0f) || juce::exactlyEqual (bypass, 1.0f)))
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Kept for the life of the process: tearing JUCE down from static destructors at exit
    // would race its own shutdown order.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static auto& first = *new TransientProcessor();
    static auto& second = *new TransientProcessor();

    first.setStateInformation (data, static_cast<int> (juce::jmin<std::size_t> (size, 1 << 30)));
    requireLegalSettings (first);

    juce::MemoryBlock saved;
    first.getStateInformation (saved);
    second.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    requireLegalSettings (second);
    return 0;
}
