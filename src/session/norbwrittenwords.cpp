#include "norbwrittenwords.h"

namespace {

constexpr unsigned kRegisterSpace = 0x10000;

}  // namespace

void WrittenWordsRecord::noteWritten(unsigned short start, const std::vector<unsigned short>& words)
{
    for (size_t i = 0; i < words.size() && start + i < kRegisterSpace; ++i)
        m_Words[static_cast<unsigned short>(start + i)] = words[i];
}

void WrittenWordsRecord::forget(unsigned short start, size_t count)
{
    if (count == 0 || m_Words.empty())
        return;
    std::map<unsigned short, unsigned short>::iterator first = m_Words.lower_bound(start);
    const size_t end = static_cast<size_t>(start) + count;
    std::map<unsigned short, unsigned short>::iterator last =
        end >= kRegisterSpace ? m_Words.end() : m_Words.lower_bound(static_cast<unsigned short>(end));
    m_Words.erase(first, last);
}

void WrittenWordsRecord::takeBits(unsigned short reg, unsigned short word, unsigned short mask)
{
    std::map<unsigned short, unsigned short>::iterator at = m_Words.find(reg);
    if (at != m_Words.end())
        at->second = static_cast<unsigned short>((at->second & ~mask) | (word & mask));
}

bool WrittenWordsRecord::word(unsigned short reg, unsigned short& out) const
{
    std::map<unsigned short, unsigned short>::const_iterator at = m_Words.find(reg);
    if (at == m_Words.end())
        return false;
    out = at->second;
    return true;
}
