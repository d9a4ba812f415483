#include "Presets.h"

#include "ParameterTable.h"

namespace Presets
{
const std::vector<Preset>& getFactoryPresets()
{
    static const std::vector<Preset> table = []
    {
        std::vector<Preset> presets;
        presets.reserve (5);
        presets.push_back ({ "Punch", { { Parameters::attack.id, 40.0f }, { Parameters::sustain.id, -10.0f } } });
        presets.push_back ({ "Snap", { { Parameters::attack.id, 70.0f }, { Parameters::sustain.id, -30.0f } } });
        presets.push_back ({ "Fat", { { Parameters::attack.id, -10.0f }, { Parameters::sustain.id, 40.0f } } });
        presets.push_back ({ "Soften", { { Parameters::attack.id, -40.0f }, { Parameters::sustain.id, 20.0f } } });
        presets.push_back ({ "Room Kill", { { Parameters::attack.id, 20.0f }, { Parameters::sustain.id, -60.0f } } });
        return presets;
    }();
    return table;
}
} // namespace Presets
