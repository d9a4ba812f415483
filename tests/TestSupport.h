#pragma once

// Small helpers shared by the GUI tests.
#include <juce_gui_basics/juce_gui_basics.h>

namespace juce::detail
{
// JUCE's own message-queue step on Linux, used by its dispatch loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace zel::test
{
// Delivers the messages posted so far (async updates, button clicks) on this, the message thread.
inline void pumpMessages()
{
    for (int i = 0; i < 1000 && juce::detail::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

// Runs the message loop until `done` holds or `timeoutMs` have passed; true if it holds. The timeout
// only guards a slow, loaded machine: callers wait for something that normally takes milliseconds.
template <typename Predicate> bool pumpMessagesUntil (Predicate&& done, juce::uint32 timeoutMs = 3000)
{
    const auto start = juce::Time::getMillisecondCounter();
    for (;;)
    {
        pumpMessages();
        if (done())
            return true;
        if (juce::Time::getMillisecondCounter() - start > timeoutMs)
            return false;
        juce::Thread::sleep (2);
    }
}

// Paints a component, children included, into an image at the given scale.
inline juce::Image render (juce::Component& component, float scale = 1.0f)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, scale);
}

// A mouse event on `component` at `position`, for driving controls without a window.
inline juce::MouseEvent mouseEventOn (juce::Component& component, juce::Point<float> position, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys(),
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, position, now, clicks, false);
}
} // namespace zel::test
