// The audio thread must never allocate: count every heap allocation made by this thread while
// processBlock runs. malloc is interposed, so operator new (which calls it) is counted too.
#include "AllocationCounter.h"
#include "ParameterTable.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <limits>

extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);

namespace
{
thread_local bool countingThisThread = false;
thread_local long allocationCount = 0;

void noteAllocation() noexcept
{
    if (countingThisThread)
        ++allocationCount;
}

struct CountAllocations
{
    CountAllocations()
    {
        allocationCount = 0;
        countingThisThread = true;
    }
    ~CountAllocations() { countingThisThread = false; }
    long count() const noexcept { return allocationCount; }
};
} // namespace

long allocationsOnThisThread() { return allocationCount; }

void countAllocationsOnThisThread (bool on)
{
    if (on)
        allocationCount = 0;
    countingThisThread = on;
}

extern "C" void* malloc (std::size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

extern "C" void* calloc (std::size_t count, std::size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* pointer, std::size_t size)
{
    noteAllocation();
    return __libc_realloc (pointer, size);
}

TEST (RealtimeSafety, TheCounterSeesAllocations)
{
    long seen = 0;
    {
        CountAllocations counter;
        auto* p = new int (3);
        seen = counter.count();
        delete p;
    }
    EXPECT_GE (seen, 1);
}

TEST (RealtimeSafety, ProcessBlockAllocatesNothing)
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    processor->prepareToPlay (48000.0, 1024);
    auto& parameters = dynamic_cast<TransientProcessor&> (*processor).parameters;
    auto* attack = parameters.getParameter (Parameters::attack.id);
    auto* sustain = parameters.getParameter (Parameters::sustain.id);
    auto* bypass = parameters.getParameter (Parameters::bypass.id);

    juce::AudioBuffer<float> buffer (2, 1024);
    juce::MidiBuffer midi;
    juce::Random random (42);
    const int blockSizes[] = { 1, 17, 64, 512, 1024, 0 };

    long allocations = 0;
    for (int block = 0; block < 3000; ++block)
    {
        // Parameter changes come from "another thread" between blocks; they are not counted.
        attack->setValueNotifyingHost (random.nextFloat());
        sustain->setValueNotifyingHost (random.nextFloat());
        bypass->setValueNotifyingHost (block % 7 == 0 ? 1.0f : 0.0f);

        const int numSamples = blockSizes[block % 6];
        buffer.setSize (2, numSamples, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < numSamples; ++n)
                buffer.setSample (ch, n, random.nextFloat() * 2.0f - 1.0f);
        if (block % 11 == 0 && numSamples > 0)
            buffer.setSample (0, 0, std::numeric_limits<float>::infinity());
        if (block % 13 == 0)
            buffer.clear(); // flagged silent

        CountAllocations counter;
        processor->processBlock (buffer, midi);
        allocations += counter.count();
    }
    EXPECT_EQ (allocations, 0);
}

TEST (RealtimeSafety, RefusedStateBlocksCostOnlyTheCheck)
{
    TransientProcessor processor;
    const unsigned char hugeChildCount[] = { 'P', 'A', 'R', 'A', 'M', 'E', 'T', 'E', 'R', 'S', 0, 0, 4, 0xff, 0xff, 0xff, 0x7f };
    const unsigned char hugeBinary[] = { 'P', 0, 1, 1, 'p', 0, 4, 0xff, 0xff, 0xff, 0x7f, 8, 1, 2 };
    std::vector<unsigned char> deep;
    for (int i = 0; i < 100000; ++i)
        deep.insert (deep.end(), { 'N', 0, 0, 1, 1 });

    for (const auto& [data, size] : { std::pair<const unsigned char*, size_t>{ hugeChildCount, sizeof hugeChildCount },
                                      std::pair<const unsigned char*, size_t>{ hugeBinary, sizeof hugeBinary },
                                      std::pair<const unsigned char*, size_t>{ deep.data(), deep.size() } })
    {
        CountAllocations counter;
        processor.setStateInformation (data, static_cast<int> (size));
        EXPECT_LE (counter.count(), 1) << "only the check's own small stack may be allocated";
    }
}
