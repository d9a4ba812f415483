// libFuzzer target: restore an Audio Unit class-information dictionary of any content into the
// Audio Unit model, save it again and restore that into a second unit. Any crash, sanitizer report
// or illegal parameter value is a finding.
//
// Input format (so seeds stay readable): a sequence of entries, each
//   key byte (index into the key table), type byte (0 number, 1 string, 2 data),
//   then for a number 8 bytes little-endian, for a string 1 length byte and the bytes,
//   for data 2 length bytes (little-endian) and the bytes.
#include "AudioUnitModel.h"
#include "FuzzSupport.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

namespace
{
const char* const keys[] = { "version", "type", "subtype",         "manufacturer",   "data",
                             "name",    "part", "jucePluginState", "render-quality", "other" };

zel::au::ClassInfoDictionary decode (const std::uint8_t* data, std::size_t size)
{
    zel::au::ClassInfoDictionary dictionary;
    std::size_t at = 0;
    auto take = [&] (std::size_t count)
    {
        const std::size_t available = count < size - at ? count : size - at;
        const auto* start = data + at;
        at += available;
        return std::pair{ start, available };
    };
    while (size - at >= 2)
    {
        const std::string key = keys[data[at] % std::size (keys)];
        const int type = data[at + 1] % 3;
        at += 2;
        if (type == 0)
        {
            const auto [bytes, count] = take (8);
            std::uint64_t value = 0;
            for (std::size_t i = 0; i < count; ++i)
                value |= std::uint64_t{ bytes[i] } << (8 * i);
            dictionary.set (key, static_cast<std::int64_t> (value));
        }
        else if (type == 1)
        {
            const auto [lengthByte, got] = take (1);
            const auto [bytes, count] = take (got > 0 ? *lengthByte : 0);
            dictionary.set (key, std::string (reinterpret_cast<const char*> (bytes), count));
        }
        else
        {
            const auto [lengthBytes, got] = take (2);
            const std::size_t length = got == 2 ? (std::size_t{ lengthBytes[0] } | (std::size_t{ lengthBytes[1] } << 8)) : 0;
            const auto [bytes, count] = take (length);
            dictionary.set (key, zel::au::ClassInfoDictionary::Data (bytes, bytes + count));
        }
    }
    return dictionary;
}

void requireLegalSettings (zel::au::AudioUnitModel& unit)
{
    zel::fuzz::requireLegalSettings (dynamic_cast<TransientProcessor&> (unit.processor()).parameters);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    zel::fuzz::keepJuceInitialised();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static auto& first = *new zel::au::AudioUnitModel();
    static auto& second = *new zel::au::AudioUnitModel();

    const auto status = first.restoreClassInfo (decode (data, size));
    if (status != zel::au::status::noError && status != zel::au::status::invalidPropertyValue)
        std::abort();
    if (first.isRestoring())
        std::abort();
    requireLegalSettings (first);

    if (second.restoreClassInfo (first.saveClassInfo()) != zel::au::status::noError)
        std::abort(); // what the unit saves it must always take back
    requireLegalSettings (second);
    return 0;
}
