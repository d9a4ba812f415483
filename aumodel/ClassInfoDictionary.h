#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zel::au
{
// The class-information dictionary an Audio Unit host stores in its project: string keys mapped to
// numbers, strings or data. A small stand-in for the property-list dictionary the platform uses.
class ClassInfoDictionary
{
public:
    using Data = std::vector<std::uint8_t>;
    using Value = std::variant<std::int64_t, std::string, Data>;

    void set (const std::string& key, Value value) { entries[key] = std::move (value); }
    void remove (const std::string& key) { entries.erase (key); }
    bool contains (const std::string& key) const { return entries.count (key) != 0; }

    std::optional<std::int64_t> number (const std::string& key) const { return get<std::int64_t> (key); }
    std::optional<std::string> string (const std::string& key) const { return get<std::string> (key); }
    std::optional<Data> data (const std::string& key) const { return get<Data> (key); }

    std::size_t size() const noexcept { return entries.size(); }
    bool operator== (const ClassInfoDictionary& other) const { return entries == other.entries; }

private:
    template <typename T> std::optional<T> get (const std::string& key) const
    {
        const auto found = entries.find (key);
        if (found == entries.end() || ! std::holds_alternative<T> (found->second))
            return std::nullopt;
        return std::get<T> (found->second);
    }

    std::map<std::string, Value> entries;
};
} // namespace zel::au
