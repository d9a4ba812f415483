/*
 * Turns the factory settings into named presets, in the same order, each pairing the attack and
 * sustain parameter IDs with that preset's values.
 */
#include "Presets.h"

#include "ParameterTable.h"
#include "PresetTable.h"

namespace Presets
{
const std::vector<Preset>& getFactoryPresets()
{
    // A function-local static, so the table is built on the first call only, and C++ makes that
    // first initialisation thread-safe.
    static const std::vector<Preset> table = []
    {
        std::vector<Preset> presets;
        presets.reserve (factorySettings.size());
        for (const auto& preset : factorySettings)
            presets.push_back (
                { preset.name, { { Parameters::attack.id, preset.attack }, { Parameters::sustain.id, preset.sustain } } });
        return presets;
    }();
    return table;
}
} // namespace Presets
