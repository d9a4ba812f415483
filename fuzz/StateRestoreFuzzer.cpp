// libFuzzer target: restore a saved-state block of any content, save, and restore that again.
// Any crash, sanitizer report or illegal parameter value is a finding.
#include "FuzzSupport.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    zel::fuzz::keepJuceInitialised();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static auto& first = *new TransientProcessor();
    static auto& second = *new TransientProcessor();

    first.setStateInformation (data, static_cast<int> (juce::jmin<std::size_t> (size, 1 << 30)));
    zel::fuzz::requireLegalSettings (first.parameters);

    juce::MemoryBlock saved;
    first.getStateInformation (saved);
    second.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    zel::fuzz::requireLegalSettings (second.parameters);
    return 0;
}
