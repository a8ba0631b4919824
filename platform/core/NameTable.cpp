// The flat name table: open addressing with linear probing over one block of names.
#include "platform/core/NameTable.h"

#include <functional>

namespace platform::files {

std::uint64_t NameTable::Hash(std::string_view name) {
    // The top bit marks a filled slot (never kEmpty or kErased); the low bits pick the slot.
    return std::uint64_t(std::hash<std::string_view>{}(name)) | (std::uint64_t(1) << 63);
}

std::ptrdiff_t NameTable::Probe(std::string_view name, std::uint64_t hash) const {
    if (m_slots.empty()) return -1;
    const std::size_t mask = m_slots.size() - 1;
    std::ptrdiff_t firstErased = -1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& s = m_slots[i];
        if (s.hash == kEmpty) return firstErased >= 0 ? firstErased : std::ptrdiff_t(i);
        if (s.hash == kErased) {
            if (firstErased < 0) firstErased = std::ptrdiff_t(i);
        } else if (s.hash == hash && NameAt(s) == name) {
            return std::ptrdiff_t(i);
        }
    }
}

const std::uint32_t* NameTable::Find(std::string_view name) const {
    const std::uint64_t hash = Hash(name);
    const std::ptrdiff_t i = Probe(name, hash);
    if (i < 0 || m_slots[std::size_t(i)].hash != hash) return nullptr;
    return &m_slots[std::size_t(i)].value;
}

void NameTable::Set(std::string_view name, std::uint32_t value) {
    if ((m_used + 1) * 2 > m_slots.size()) Grow();
    const std::uint64_t hash = Hash(name);
    Slot& s = m_slots[std::size_t(Probe(name, hash))];
    if (s.hash == hash) {
        s.value = value;
        return;
    }
    if (s.hash == kEmpty) ++m_used;
    s.hash = hash;
    s.length = std::uint32_t(name.size());
    s.value = value;
    if (name.size() <= kInline) {
        name.copy(s.name, name.size());
    } else {
        s.offset = std::uint32_t(m_text.size());
        m_text.append(name);
    }
    ++m_count;
}

void NameTable::Erase(std::string_view name) {
    const std::uint64_t hash = Hash(name);
    const std::ptrdiff_t i = Probe(name, hash);
    if (i < 0 || m_slots[std::size_t(i)].hash != hash) return;
    m_slots[std::size_t(i)].hash = kErased;
    --m_count;
}

void NameTable::Clear() {
    m_slots.clear();
    m_text.clear();
    m_count = m_used = 0;
}

// Rebuilds the table with room for as many names again as it holds (at least 64 slots), leaving
// the erased names and their text behind.
void NameTable::Grow() {
    std::size_t size = 64;
    while (size < (m_count + 1) * 3) size *= 2;
    std::vector<Slot> old;
    old.swap(m_slots);
    std::string oldText;
    oldText.swap(m_text);
    m_slots.assign(size, Slot{});
    m_text.reserve(oldText.size());
    m_count = m_used = 0;
    for (const Slot& s : old) {
        if (s.hash == kEmpty || s.hash == kErased) continue;
        Set(s.length <= kInline ? std::string_view(s.name, s.length)
                                : std::string_view(oldText).substr(s.offset, s.length),
            s.value);
    }
}

}  // namespace platform::files
