// A set of file names with a small value each, laid out flat and small: an index of 8-byte slots
// holding part of each name's hash, over the names in the order they came. Names that end in a
// number, as a camera numbers its pictures, are kept by number as well, so that a search through
// them in order walks memory in order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::files {

class NameTable {
public:
    // The value of `name`, or null when it is not in the table. Valid until the next change.
    // Allocates nothing. Like every other call, not to be made by two threads at once: it keeps
    // the series it last looked up.
    const std::uint32_t* Find(std::string_view name) const;
    void Set(std::string_view name, std::uint32_t value);
    void Erase(std::string_view name);
    void Clear();
    std::size_t size() const { return m_count; }

private:
    // A name and its value. A name that fits is kept in the entry itself, so that comparing it
    // reads nothing else.
    static constexpr std::size_t kInline = 20;
    struct Entry {
        std::uint32_t value = 0;
        std::uint32_t length = 0;
        std::uint32_t offset = 0;  // of a longer name in m_text
        char name[kInline] = {};
    };
    // One slot of the index: the top half of the name's hash (never kEmpty or kErased) and its
    // entry; a name whose tag differs is passed over without reading its entry.
    struct Slot {
        std::uint32_t tag = kEmpty;
        std::uint32_t entry = 0;
    };
    static constexpr std::uint32_t kEmpty = 0;
    static constexpr std::uint32_t kErased = 1;

    // The names of one series: one stem and suffix around a number ("Camglimpse" 12 ".jpg").
    // Once the series has kSeriesMin names, the values of its numbers below values.size() are
    // kept here too, by number, and every name of the series below that is here: a number
    // without its bit is not in the table. The numbers kept stay within a few times the series'
    // count, so the memory is the names' own, whatever numbers a folder holds.
    struct Series {
        std::size_t count = 0;               // names of the series in the table
        std::vector<std::uint32_t> values;   // by number
        std::vector<std::uint64_t> present;  // a bit per number
    };
    static constexpr std::size_t kSeriesMin = 64;
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };

    static std::uint64_t Hash(std::string_view name);
    static std::uint32_t TagOf(std::uint64_t hash) {
        const auto tag = std::uint32_t(hash >> 32);
        return tag > kErased ? tag : tag + 2;
    }
    // The slot holding `name`, else the first free one on its probe path; -1 in an empty table.
    std::ptrdiff_t Probe(std::string_view name, std::uint64_t hash) const;
    std::string_view NameOf(const Entry& e) const {
        return e.length <= kInline ? std::string_view(e.name, e.length)
                                   : std::string_view(m_text).substr(e.offset, e.length);
    }
    void Grow();
    // Keeps the series' numbers below `size` by number, read afresh from the names.
    void Spread(Series& series, std::string_view key, std::size_t size);

    std::vector<Slot> m_slots;     // a power of two in size, at most 7/10 used (erased counting)
    std::vector<Entry> m_entries;  // erased ones stay until Grow
    std::string m_text;            // the longer names; erased ones stay until Grow
    std::size_t m_count = 0;
    std::size_t m_used = 0;  // filled and erased slots
    // By the series' key: its stem, '/' (never in a name), its suffix.
    std::unordered_map<std::string, Series, KeyHash, std::equal_to<>> m_series;
    // The series Find last looked up (null: none, or not in the table) and its key; a table
    // copied or moved starts without one, as the series it named stays with the other.
    struct LastSeries {
        const Series* series = nullptr;
        char key[512];
        std::size_t length = 0;
        LastSeries() = default;
        LastSeries(const LastSeries&) {}
        LastSeries& operator=(const LastSeries&) {
            series = nullptr;
            return *this;
        }
    };
    mutable LastSeries m_last;
};

}  // namespace platform::files
