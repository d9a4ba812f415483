#pragma once

#include <algorithm>
#include <array>
#include <cmath>

// The plug-in's three parameters, declared once: the processor's layout, the presets, the editor,
// the tools and the host tests all read them from here. Plain C++, so framework-free code can too.
namespace Parameters
{
struct Info
{
    const char* id;   // stable: stored in saved state and host projects
    const char* name; // what hosts and screen readers show
    float minimum;
    float maximum;
    float step; // the legal values lie on this grid from the minimum
    float defaultValue;
    bool isToggle; // off (0) or on (1)
};

inline constexpr int versionHint = 1;

inline constexpr Info attack{ "attack", "Attack", -100.0f, 100.0f, 0.1f, 0.0f, false };
inline constexpr Info sustain{ "sustain", "Sustain", -100.0f, 100.0f, 0.1f, 0.0f, false };
inline constexpr Info bypass{ "bypass", "Bypass", 0.0f, 1.0f, 1.0f, 0.0f, true };

// In the index order hosts see.
inline constexpr std::array<Info, 3> all{ attack, sustain, bypass };

// The legal value nearest `value`: in range, on the grid, and the float nearest the grid's decimal
// value (0.1 is 0.1f, not the 0.0999985 a sum of float steps gives). Every step divides 1 or is
// whole, and every minimum lies on the grid.
inline float snapToGrid (const Info& info, float value)
{
    const double perUnit = info.step < 1.0f ? std::round (1.0 / info.step) : 1.0 / static_cast<double> (info.step);
    const double snapped = std::round (static_cast<double> (value) * perUnit) / perUnit;
    return static_cast<float> (std::clamp (snapped, static_cast<double> (info.minimum), static_cast<double> (info.maximum)));
}
} // namespace Parameters
