// The flat name table: open addressing with linear probing over an index of small slots, and the
// numbered series beside it.
#include "platform/core/NameTable.h"

#include <algorithm>

namespace platform::files {
namespace {

// A name as a series sees it: what comes before its last run of digits (the stem, up to
// `digitsAt`), the number they make, and what comes after (no digit; from `suffixAt`). False for
// a name without digits, or whose number has a leading zero ("IMG_0001.JPG": the name is not
// the number's own) or more than nine digits, or that is too long for a key.
constexpr std::size_t kKeyMax = 512;
bool SplitNumbered(std::string_view name, std::size_t& digitsAt, std::size_t& suffixAt,
                   std::uint32_t& number) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t end = name.size();
    while (end > 0 && !digit(name[end - 1])) --end;
    std::size_t start = end;
    while (start > 0 && digit(name[start - 1])) --start;
    const std::size_t digits = end - start;
    if (digits == 0 || digits > 9 || (digits > 1 && name[start] == '0') ||
        name.size() - digits + 1 > kKeyMax)
        return false;
    number = 0;
    for (std::size_t i = start; i < end; ++i) number = number * 10 + std::uint32_t(name[i] - '0');
    digitsAt = start;
    suffixAt = end;
    return true;
}

// The series' key of a name split so: stem + '/' (never in a name) + suffix, into `key`.
std::string_view KeyOf(std::string_view name, std::size_t digitsAt, std::size_t suffixAt,
                       char* key) {
    name.copy(key, digitsAt);
    key[digitsAt] = '/';
    name.copy(key + digitsAt + 1, name.size() - suffixAt, suffixAt);
    return std::string_view(key, digitsAt + 1 + name.size() - suffixAt);
}

}  // namespace

std::uint64_t NameTable::Hash(std::string_view name) {
    // The low bits pick the slot, the high ones make the tag.
    return std::uint64_t(std::hash<std::string_view>{}(name));
}

std::ptrdiff_t NameTable::Probe(std::string_view name, std::uint64_t hash) const {
    if (m_slots.empty()) return -1;
    const std::size_t mask = m_slots.size() - 1;
    const std::uint32_t tag = TagOf(hash);
    std::ptrdiff_t firstErased = -1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& s = m_slots[i];
        if (s.tag == kEmpty) return firstErased >= 0 ? firstErased : std::ptrdiff_t(i);
        if (s.tag == kErased) {
            if (firstErased < 0) firstErased = std::ptrdiff_t(i);
        } else if (s.tag == tag && NameOf(m_entries[s.entry]) == name) {
            return std::ptrdiff_t(i);
        }
    }
}

const std::uint32_t* NameTable::Find(std::string_view name) const {
    std::size_t digitsAt, suffixAt;
    std::uint32_t number;
    if (!m_series.empty() && SplitNumbered(name, digitsAt, suffixAt, number)) {
        // A search asks after one series name after name: its key is compared, not looked up.
        const std::string_view stem = name.substr(0, digitsAt), suffix = name.substr(suffixAt);
        const std::string_view last(m_last.key, m_last.length);
        if (!m_last.series || last.size() != stem.size() + 1 + suffix.size() ||
            last.substr(0, stem.size()) != stem || last.substr(stem.size() + 1) != suffix) {
            static_assert(sizeof m_last.key == kKeyMax);
            const auto it = m_series.find(KeyOf(name, digitsAt, suffixAt, m_last.key));
            m_last.length = stem.size() + 1 + suffix.size();
            m_last.series = it == m_series.end() ? nullptr : &it->second;
        }
        if (const Series* series = m_last.series; series && number < series->values.size()) {
            if (!(series->present[number / 64] >> (number % 64) & 1)) return nullptr;
            return &series->values[number];
        }
    }
    const std::uint64_t hash = Hash(name);
    const std::ptrdiff_t i = Probe(name, hash);
    if (i < 0) return nullptr;
    const Slot& s = m_slots[std::size_t(i)];
    if (s.tag <= kErased) return nullptr;
    return &m_entries[s.entry].value;
}

void NameTable::Set(std::string_view name, std::uint32_t value) {
    if ((m_used + 1) * 10 > m_slots.size() * 7) Grow();
    const std::uint64_t hash = Hash(name);
    Slot& s = m_slots[std::size_t(Probe(name, hash))];
    const bool known = s.tag > kErased;
    if (known) {
        m_entries[s.entry].value = value;
    } else {
        if (s.tag == kEmpty) ++m_used;
        Entry e;
        e.value = value;
        e.length = std::uint32_t(name.size());
        if (name.size() <= kInline) {
            name.copy(e.name, name.size());
        } else {
            e.offset = std::uint32_t(m_text.size());
            m_text.append(name);
        }
        s.tag = TagOf(hash);
        s.entry = std::uint32_t(m_entries.size());
        m_entries.push_back(e);
        ++m_count;
    }

    std::size_t digitsAt, suffixAt;
    std::uint32_t number;
    if (!SplitNumbered(name, digitsAt, suffixAt, number)) return;
    char key[kKeyMax];
    const std::string_view k = KeyOf(name, digitsAt, suffixAt, key);
    auto it = m_series.find(k);
    if (it == m_series.end()) it = m_series.emplace(std::string(k), Series{}).first;
    Series& series = it->second;
    if (!known) ++series.count;
    if (number < series.values.size()) {
        series.values[number] = value;
        series.present[number / 64] |= std::uint64_t(1) << (number % 64);
    } else if (series.count >= kSeriesMin && number < 4 * series.count + 1024) {
        Spread(series, k, std::max<std::size_t>(number + 1, series.values.size() * 2));
    }
}

void NameTable::Erase(std::string_view name) {
    const std::ptrdiff_t i = Probe(name, Hash(name));
    if (i < 0 || m_slots[std::size_t(i)].tag <= kErased) return;
    m_slots[std::size_t(i)].tag = kErased;
    --m_count;
    std::size_t digitsAt, suffixAt;
    std::uint32_t number;
    if (!SplitNumbered(name, digitsAt, suffixAt, number)) return;
    char key[kKeyMax];
    const auto it = m_series.find(KeyOf(name, digitsAt, suffixAt, key));
    if (it == m_series.end()) return;
    Series& series = it->second;
    if (--series.count == 0) {
        if (m_last.series == &series) m_last.series = nullptr;
        m_series.erase(it);
    } else if (number < series.values.size()) {
        series.present[number / 64] &= ~(std::uint64_t(1) << (number % 64));
    }
}

void NameTable::Clear() {
    m_slots.clear();
    m_entries.clear();
    m_text.clear();
    m_series.clear();
    m_last.series = nullptr;
    m_count = m_used = 0;
}

void NameTable::Spread(Series& series, std::string_view key, std::size_t size) {
    series.values.assign(size, 0);
    series.present.assign((size + 63) / 64, 0);
    char k[kKeyMax];
    std::size_t digitsAt, suffixAt;
    std::uint32_t number;
    for (const Slot& s : m_slots) {
        if (s.tag <= kErased) continue;
        const Entry& e = m_entries[s.entry];
        const std::string_view name = NameOf(e);
        if (SplitNumbered(name, digitsAt, suffixAt, number) && number < size &&
            KeyOf(name, digitsAt, suffixAt, k) == key) {
            series.values[number] = e.value;
            series.present[number / 64] |= std::uint64_t(1) << (number % 64);
        }
    }
}

// Rebuilds the table with room for as many names again as it holds (at least 64 slots), leaving
// the erased names and their text behind; the series are made again as the names come back.
void NameTable::Grow() {
    std::size_t size = 64;
    while (size < (m_count + 1) * 2) size *= 2;
    std::vector<Slot> oldSlots(size);
    oldSlots.swap(m_slots);
    std::vector<Entry> oldEntries;
    oldEntries.swap(m_entries);
    std::string oldText;
    oldText.swap(m_text);
    m_series.clear();
    m_last.series = nullptr;
    m_entries.reserve(m_count + 1);
    m_text.reserve(oldText.size());
    m_count = m_used = 0;
    for (const Slot& s : oldSlots) {
        if (s.tag <= kErased) continue;
        const Entry& e = oldEntries[s.entry];
        Set(e.length <= kInline ? std::string_view(e.name, e.length)
                                : std::string_view(oldText).substr(e.offset, e.length),
            e.value);
    }
}

}  // namespace platform::files
