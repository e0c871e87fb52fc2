#include "norbwrittenwords.h"

namespace {

constexpr unsigned kRegisterSpace = 0x10000;

}  // namespace

void WrittenWordsRecord::noteWritten(unsigned short start, const std::vector<unsigned short>& words,
                                     WordArrival arrival)
{
    for (size_t i = 0; i < words.size() && start + i < kRegisterSpace; ++i)
        m_Words[static_cast<unsigned short>(start + i)] = Written{words[i], arrival};
}

void WrittenWordsRecord::forget(unsigned short start, size_t count)
{
    if (count == 0 || m_Words.empty())
        return;
    std::map<unsigned short, Written>::iterator first = m_Words.lower_bound(start);
    const size_t end = static_cast<size_t>(start) + count;
    std::map<unsigned short, Written>::iterator last =
        end >= kRegisterSpace ? m_Words.end() : m_Words.lower_bound(static_cast<unsigned short>(end));
    m_Words.erase(first, last);
}

void WrittenWordsRecord::takeBits(unsigned short reg, unsigned short word, unsigned short mask)
{
    std::map<unsigned short, Written>::iterator at = m_Words.find(reg);
    if (at != m_Words.end())
        at->second.word = static_cast<unsigned short>((at->second.word & ~mask) | (word & mask));
}

bool WrittenWordsRecord::word(unsigned short reg, unsigned short& out, WordArrival& arrival) const
{
    std::map<unsigned short, Written>::const_iterator at = m_Words.find(reg);
    if (at == m_Words.end())
        return false;
    out = at->second.word;
    arrival = at->second.arrival;
    return true;
}
