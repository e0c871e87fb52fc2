#include "owedreplies.h"

#include <algorithm>

#include "modbusframe.h"

namespace {

// Room for the longest frame still arriving and one receive step behind it.
constexpr size_t kArrivingReserve = 2 * 256;
// Debts of one request: its attempts.
constexpr size_t kDebtsReserve = 4;

}  // namespace

OwedReplies::OwedReplies()
{
    m_debts.reserve(kDebtsReserve);
    m_arriving.reserve(kArrivingReserve);
}

void OwedReplies::owe(const ExpectedReply& reply)
{
    closeWindow();
    m_debts.push_back({reply, m_position + m_arriving.size(), kOpen, m_nextId++});
}

void OwedReplies::closeWindow()
{
    if (!m_debts.empty() && m_debts.back().windowTo == kOpen)
        m_debts.back().windowTo = m_position + m_arriving.size();
}

void OwedReplies::clear()
{
    m_debts.clear();
    m_run.open = false;
}

void OwedReplies::read(const unsigned char* bytes, size_t size)
{
    m_arriving.insert(m_arriving.end(), bytes, bytes + size);
    decide(false);
}

void OwedReplies::cutOff()
{
    decide(true);
    m_run.open = false;
}

void OwedReplies::dropArriving()
{
    m_position += m_arriving.size();
    m_arriving.clear();
    m_run.open = false;
}

void OwedReplies::decide(bool atSilence)
{
    const size_t end = m_arriving.size();
    size_t at = 0;
    while (at < end) {
        const unsigned char* bytes = m_arriving.data() + at;
        const mf_leading leading = mf_leading_layout_frame(bytes, static_cast<unsigned>(end - at));
        if (leading.kind == MF_LEADING_FRAME) {
            frameAt(m_position + at, bytes);
            at += leading.size;
        } else if (leading.kind == MF_LEADING_NO_FRAME || atSilence) {
            noiseAt(m_position + at, bytes[0]);
            ++at;
        } else {
            // A frame may still be arriving here: nothing behind it counts
            // before it is decided.
            break;
        }
    }
    m_arriving.erase(m_arriving.begin(), m_arriving.begin() + static_cast<std::ptrdiff_t>(at));
    m_position += at;
}

void OwedReplies::frameAt(uint64_t position, const unsigned char* frame)
{
    m_run.open = false;
    // A frame that began before an attempt's request went out (before its
    // window) is no reply to it.
    const auto debt = std::find_if(m_debts.begin(), m_debts.end(), [&](const Debt& d) {
        return d.windowFrom <= position && d.reply.answeredBy(frame);
    });
    if (debt != m_debts.end())
        m_debts.erase(debt);
}

void OwedReplies::noiseAt(uint64_t position, unsigned char byte)
{
    const Debt* debt = windowAt(position);
    if (debt == nullptr) {
        m_run.open = false;
        return;
    }
    if (m_run.open && (m_run.debt != debt->id || m_run.last + 1 != position))
        m_run.open = false;
    if (m_run.open) {
        m_run.last = position;
    } else {
        if (byte != debt->reply.slave)
            return;
        m_run = {true, debt->id, position, position};
    }
    // As long as the reply and from its address byte on, all inside the
    // window: the reply came, damaged.
    if (m_run.last - m_run.from + 1 >= debt->reply.size()) {
        m_run.open = false;
        settle(debt->id);
    }
}

OwedReplies::Debt* OwedReplies::windowAt(uint64_t position)
{
    for (Debt& debt : m_debts)
        if (debt.windowFrom <= position && position < debt.windowTo)
            return &debt;
    return nullptr;
}

void OwedReplies::settle(unsigned id)
{
    m_debts.erase(std::find_if(m_debts.begin(), m_debts.end(), [&](const Debt& d) { return d.id == id; }));
}
