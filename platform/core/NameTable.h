// A set of file names with a small value each, laid out flat: one table of slots of one cache
// line each, holding the name, so that a lookup mostly touches one line of memory where a
// node-based map chases three pointers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::files {

class NameTable {
public:
    // The value of `name`, or null when it is not in the table. Valid until the next change.
    const std::uint32_t* Find(std::string_view name) const;
    void Set(std::string_view name, std::uint32_t value);
    void Erase(std::string_view name);
    void Clear();
    std::size_t size() const { return m_count; }

private:
    // One cache line: a name that fits is kept in the slot itself, so that finding it reads
    // nothing else.
    static constexpr std::size_t kInline = 40;
    struct alignas(64) Slot {
        std::uint64_t hash = kEmpty;  // kEmpty, kErased, or the name's hash with the top bit set
        std::uint32_t length = 0;
        std::uint32_t value = 0;
        std::uint32_t offset = 0;  // of a longer name in m_text
        char name[kInline] = {};
    };
    static constexpr std::uint64_t kEmpty = 0;
    static constexpr std::uint64_t kErased = 2;

    static std::uint64_t Hash(std::string_view name);
    // The slot holding `name`, else the first free one on its probe path; -1 in an empty table.
    std::ptrdiff_t Probe(std::string_view name, std::uint64_t hash) const;
    std::string_view NameAt(const Slot& s) const {
        return s.length <= kInline ? std::string_view(s.name, s.length)
                                   : std::string_view(m_text).substr(s.offset, s.length);
    }
    void Grow();

    std::vector<Slot> m_slots;  // a power of two in size, at most half used (erased counting)
    std::string m_text;         // the longer names; erased ones stay until Grow
    std::size_t m_count = 0;
    std::size_t m_used = 0;  // filled and erased slots
};

}  // namespace platform::files
