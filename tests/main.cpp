// GoogleTest main with JUCE initialised (message manager, fonts, look and feel).
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1 // for juce::X11Symbols below
#include <juce_gui_basics/juce_gui_basics.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInit; // works with no X server at all

#if JUCE_LINUX || JUCE_BSD
    // A test binary is not a JUCEApplication, so JUCE keeps Xlib's default error handler,
    // which exits the process. On a bare Xvfb (no window manager) atoms such as WM_PROTOCOLS
    // do not exist yet, and addToDesktop() then fails with BadAtom -> exit(1).
    // Ignore X errors the way JUCE does for its own standalone apps.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty() &&
        juce::XWindowSystem::getInstance()->isX11Available())
        juce::X11Symbols::getInstance()->xSetErrorHandler ([] (::Display*, XErrorEvent*) { return 0; });
#endif

    return RUN_ALL_TESTS();
}
