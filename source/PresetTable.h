#pragma once

#include <array>

// The factory presets, declared once, in host program order: the processor's programs, the editor's
// preset box, the tools and the host tests all read them from here. Plain C++, so framework-free code
// can too. Each sets "attack" and "sustain" and leaves "bypass" alone.
namespace Presets
{
struct FactorySettings
{
    const char* name; // shown to hosts and in the editor; hosts may store it in projects
    float attack;
    float sustain;
};

inline constexpr std::array<FactorySettings, 5> factorySettings{ {
    { "Punch", 40.0f, -10.0f },
    { "Snap", 70.0f, -30.0f },
    { "Fat", -10.0f, 40.0f },
    { "Soften", -40.0f, 20.0f },
    { "Room Kill", 20.0f, -60.0f },
} };
} // namespace Presets
