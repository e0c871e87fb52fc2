#include "owedreplies.h"

#include "modbusframe.h"

void OwedReplies::owe(unsigned char address)
{
    m_address = address;
    ++m_owed;
}

void OwedReplies::clear()
{
    m_owed = 0;
    m_arriving.clear();
}

void OwedReplies::scan(const unsigned char* bytes, size_t size)
{
    m_arriving.insert(m_arriving.end(), bytes, bytes + size);
    const size_t end = m_arriving.size();
    // Where a frame may have begun that has not arrived whole yet: kept, and
    // looked at again with the bytes that come next.
    size_t keepFrom = end;
    size_t at = 0;
    while (at < end) {
        const mf_leading leading = mf_leading_frame(m_arriving.data() + at, static_cast<unsigned>(end - at));
        if (leading.kind != MF_LEADING_FRAME) {
            // Noise, a damaged frame, or the start of one still arriving.  A
            // whole frame may yet follow inside these bytes: noise can look
            // like the start of a long frame for as long as one could be.
            if (leading.kind == MF_LEADING_INCOMPLETE && keepFrom == end)
                keepFrom = at;
            ++at;
            continue;
        }
        // A whole frame goes as one, so that its data cannot pass for a frame
        // of their own; what came before it was no frame after all.
        const bool settles = m_arriving[at] == m_address;
        at += leading.size;
        keepFrom = end;
        if (settles && --m_owed == 0) {
            m_arriving.clear();
            return;
        }
    }
    m_arriving.erase(m_arriving.begin(), m_arriving.begin() + static_cast<std::ptrdiff_t>(keepFrom));
}
