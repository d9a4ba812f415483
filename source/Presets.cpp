#include "Presets.h"

namespace Presets
{
const std::vector<Preset>& getFactoryPresets()
{
    static const std::vector<Preset> table = []
    {
        std::vector<Preset> presets;
        presets.reserve (5);
        presets.push_back ({ "Punch", { { "attack", 40.0f }, { "sustain", -10.0f } } });
        presets.push_back ({ "Snap", { { "attack", 70.0f }, { "sustain", -30.0f } } });
        presets.push_back ({ "Fat", { { "attack", -10.0f }, { "sustain", 40.0f } } });
        presets.push_back ({ "Soften", { { "attack", -40.0f }, { "sustain", 20.0f } } });
        presets.push_back ({ "Room Kill", { { "attack", 20.0f }, { "sustain", -60.0f } } });
        return presets;
    }();
    return table;
}
} // namespace Presets
