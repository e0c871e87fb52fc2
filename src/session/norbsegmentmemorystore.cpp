#include "norbsegmentmemorystore.h"

#include <algorithm>

#include "bitmaskalgo.h"

namespace {

constexpr unsigned short kWholeWord = 0xFFFF;

// The bits of `word` under `fromMask`, shifted to the place of `toMask`.
unsigned short movedField(unsigned short word, unsigned short fromMask, unsigned short toMask)
{
    if (fromMask == 0 || toMask == 0)
        return 0;
    const unsigned field = static_cast<unsigned>(word & fromMask) >> num_trailing_zero_bits(fromMask);
    return static_cast<unsigned short>((field << num_trailing_zero_bits(toMask)) & toMask);
}

}  // namespace

ZuntMemoryStore::ZuntMemoryStore(const TimeSource& clock) : m_pClock(&clock) {}

size_t ZuntMemoryStore::fittingCount(unsigned short start, size_t count)
{
    return std::min(count, kRegisterSpace - start);
}

int ZuntMemoryStore::getValue(unsigned short reg, unsigned short& value) const
{
    if (reg >= m_Registers.size())
        return -1;
    const CachedStorage<unsigned short>& record = m_Registers[reg];
    value = record.getValue();
    return record.getAge(m_pClock->now());
}

void ZuntMemoryStore::invalidateValue(unsigned short reg)
{
    if (reg < m_Registers.size())
        m_Registers[reg].invalidate();
}

std::vector<unsigned short> ZuntMemoryStore::findChangedValues(
    unsigned short start, const std::vector<unsigned short>& values) const
{
    size_t n = fittingCount(start, values.size());
    std::vector<unsigned short> changed(n);
    for (size_t i = 0; i < n; ++i) {
        size_t reg = start + i;
        changed[i] = reg < m_Registers.size()
                         ? static_cast<unsigned short>(m_Registers[reg].getValue() ^ values[i])
                         : 0xFFFF;
    }
    return changed;
}

void ZuntMemoryStore::setValues(unsigned short start, const std::vector<unsigned short>& values)
{
    size_t n = fittingCount(start, values.size());
    size_t end = start + n;
    if (m_Registers.size() < end)
        m_Registers.resize(end);
    time_t now = m_pClock->now();
    for (size_t i = 0; i < n; ++i)
        m_Registers[start + i].setValue(values[i], now);
}

void ZuntMemoryStore::copyValue(unsigned short from, unsigned short to)
{
    const CachedStorage<unsigned short> record =
        from < m_Registers.size() ? m_Registers[from] : CachedStorage<unsigned short>();
    if (m_Registers.size() <= to)
        m_Registers.resize(static_cast<size_t>(to) + 1);
    m_Registers[to] = record;
}

bool ZuntMemoryStore::copyBits(unsigned short from, unsigned short fromMask, unsigned short to,
                               unsigned short toMask)
{
    if (from >= m_Registers.size() || !m_Registers[from].isValid())
        return false;
    if (fromMask == kWholeWord && toMask == kWholeWord) {
        copyValue(from, to);
        return true;
    }
    const CachedStorage<unsigned short> source = m_Registers[from];
    const unsigned short field = movedField(source.getValue(), fromMask, toMask);
    if (toMask == kWholeWord) {
        if (m_Registers.size() <= to)
            m_Registers.resize(static_cast<size_t>(to) + 1);
        m_Registers[to].setValue(field, source.getTimestamp());
        return true;
    }
    if (to >= m_Registers.size() || !m_Registers[to].isValid())
        return false;
    CachedStorage<unsigned short>& target = m_Registers[to];
    const unsigned short others = static_cast<unsigned short>(target.getValue() & ~toMask);
    target.setValue(static_cast<unsigned short>(others | field),
                    std::min(target.getTimestamp(), source.getTimestamp()));
    return true;
}
