#include "scriptedlink.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "velorprotocolhandlerinterface.h"

RxEvent RxEvent::data(Bytes b)
{
    RxEvent e;
    e.kind = Data;
    e.bytes = std::move(b);
    return e;
}

RxEvent RxEvent::nothing()
{
    return RxEvent();
}

RxEvent RxEvent::reportsWaiting(unsigned waiting, Bytes b)
{
    RxEvent e = data(std::move(b));
    e.reported = waiting;
    return e;
}

RxEvent RxEvent::readClaims(unsigned claimed, Bytes b)
{
    RxEvent e = data(std::move(b));
    e.claimed = claimed;
    return e;
}

RxEvent RxEvent::countFails(unsigned code)
{
    RxEvent e;
    e.kind = CountFails;
    e.code = code;
    return e;
}

RxEvent RxEvent::readFails(unsigned code)
{
    RxEvent e;
    e.kind = ReadFails;
    e.code = code;
    return e;
}

RxEvent RxEvent::late(Bytes b, bool joinsNextReply)
{
    RxEvent e = data(std::move(b));
    e.lingers = true;
    e.joinsNextReply = joinsNextReply;
    return e;
}

RxEvent RxEvent::arrivesAfter(unsigned ms, Bytes b)
{
    RxEvent e = data(std::move(b));
    e.lingers = true;
    e.afterMs = ms;
    return e;
}

Exchange answerAsSlave(const Bytes& request, unsigned char slave, uint16_t word)
{
    if (request.size() < 6 || request[0] != slave)
        return Exchange::silence();
    const uint16_t start = static_cast<uint16_t>(request[2] << 8 | request[3]);
    const uint16_t count = static_cast<uint16_t>(request[4] << 8 | request[5]);
    if (request[1] == 0x10)
        return Exchange::reply(writeReply(slave, start, count));
    return Exchange::reply(readReply(slave, std::vector<uint16_t>(count, word)));
}

Exchange Exchange::reply(Bytes frame)
{
    Exchange x;
    x.rx.push_back(RxEvent::data(std::move(frame)));
    return x;
}

Exchange Exchange::chunked(Bytes frame, std::vector<size_t> sizes)
{
    Exchange x;
    size_t at = 0;
    for (size_t i = 0; i < sizes.size() && at < frame.size(); ++i) {
        const size_t n = i + 1 == sizes.size() ? frame.size() - at : std::min(sizes[i], frame.size() - at);
        x.rx.push_back(RxEvent::data(Bytes(frame.begin() + at, frame.begin() + at + n)));
        at += n;
    }
    return x;
}

Exchange Exchange::silence()
{
    return Exchange();
}

Exchange Exchange::transmitReturns(unsigned result)
{
    Exchange x;
    x.txResult = result;
    return x;
}

ScriptedLink::ScriptedLink() {}

void ScriptedLink::script(std::vector<Exchange> exchanges)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script = std::move(exchanges);
    m_next = 0;
}

void ScriptedLink::add(Exchange exchange)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.push_back(std::move(exchange));
}

void ScriptedLink::setResponder(Responder responder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_responder = std::move(responder);
}

void ScriptedLink::install(VELORProtocolHandlerInterface* handler)
{
    const unsigned context = static_cast<unsigned>(reinterpret_cast<uintptr_t>(this));
    handler->setTxHandler(&ScriptedLink::transmit, context);
    handler->setRxHandler(&ScriptedLink::receive, context);
}

void ScriptedLink::useClock(LinkClock* clock)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clock = clock;
}

std::vector<Bytes> ScriptedLink::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<LinkClock::TimePoint> ScriptedLink::requestTimes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requestTimes;
}

LinkClock::TimePoint ScriptedLink::now() const
{
    return m_clock != nullptr ? m_clock->now() : LinkClock::TimePoint();
}

bool ScriptedLink::arrived(const RxEvent& e) const
{
    return e.afterMs < 0 || now() >= e.due;
}

unsigned ScriptedLink::countQueries() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_countQueries;
}

unsigned ScriptedLink::reads() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reads;
}

bool ScriptedLink::readWithoutWaiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readWithoutWaiting;
}

std::vector<unsigned> ScriptedLink::readLengths() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readLengths;
}

size_t ScriptedLink::delivered() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_delivered;
}

size_t ScriptedLink::unused() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_script.size() - m_next;
}

void ScriptedLink::clearRecords()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
    m_requestTimes.clear();
    m_readLengths.clear();
    m_countQueries = 0;
    m_reads = 0;
    m_delivered = 0;
    m_readWithoutWaiting = false;
}

unsigned VELOR_STDCALL ScriptedLink::transmit(unsigned context, const unsigned char* data,
                                              unsigned length)
{
    return reinterpret_cast<ScriptedLink*>(static_cast<uintptr_t>(context))->onTransmit(data, length);
}

unsigned VELOR_STDCALL ScriptedLink::receive(unsigned context, unsigned char* buffer, unsigned length)
{
    return reinterpret_cast<ScriptedLink*>(static_cast<uintptr_t>(context))->onReceive(buffer, length);
}

unsigned ScriptedLink::onTransmit(const unsigned char* data, unsigned length)
{
    Bytes request(data, data + length);
    Exchange exchange;
    Responder responder;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
        m_requestTimes.push_back(now());
        if (m_next < m_script.size())
            exchange = m_script[m_next++];
        else
            responder = m_responder;
    }
    // The responder runs without the lock: it may be slow or look at the
    // link's records.
    if (responder)
        exchange = responder(request);

    std::lock_guard<std::mutex> lock(m_mutex);
    for (RxEvent& e : exchange.rx)
        if (e.afterMs >= 0)
            e.due = now() + LinkClock::Milliseconds(e.afterMs);
    m_events = stillWaiting(std::move(exchange.rx));
    m_event = 0;
    m_bytesReported = false;
    return exchange.txResult == Exchange::kAcceptAll ? length
                                                     : static_cast<unsigned>(exchange.txResult);
}

std::vector<RxEvent> ScriptedLink::stillWaiting(std::vector<RxEvent> next) const
{
    std::vector<RxEvent> events;
    for (size_t i = m_event; i < m_events.size(); ++i)
        if (m_events[i].lingers)
            events.push_back(m_events[i]);
    size_t first = 0;
    if (!events.empty() && events.back().joinsNextReply && !next.empty() && next[0].kind == RxEvent::Data) {
        RxEvent& joined = events.back();
        joined.bytes.insert(joined.bytes.end(), next[0].bytes.begin(), next[0].bytes.end());
        joined.lingers = false;
        joined.reported = -1;
        first = 1;
    }
    events.insert(events.end(), next.begin() + first, next.end());
    return events;
}

unsigned ScriptedLink::onReceive(unsigned char* buffer, unsigned length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool countQuery = buffer == nullptr && length == 0;
    if (countQuery) {
        ++m_countQueries;
    } else {
        ++m_reads;
        m_readLengths.push_back(length);
    }

    if (m_event >= m_events.size()) {
        if (!countQuery)
            m_readWithoutWaiting = true;
        return 0;
    }
    RxEvent& e = m_events[m_event];
    // Bytes still on their way: nothing waits yet, and nothing behind them.
    if (!arrived(e)) {
        if (!countQuery)
            m_readWithoutWaiting = true;
        return 0;
    }

    if (countQuery) {
        switch (e.kind) {
        case RxEvent::Nothing:
            ++m_event;
            return 0;
        case RxEvent::CountFails:
            ++m_event;
            return e.code;
        case RxEvent::ReadFails:
            m_bytesReported = true;
            return 1;
        case RxEvent::Data:
            m_bytesReported = true;
            return e.reported >= 0 ? static_cast<unsigned>(e.reported)
                                   : static_cast<unsigned>(e.bytes.size());
        }
        return 0;
    }

    if (!m_bytesReported)
        m_readWithoutWaiting = true;
    m_bytesReported = false;
    if (e.kind == RxEvent::ReadFails) {
        ++m_event;
        return e.code;
    }
    if (e.kind != RxEvent::Data)
        return 0;
    const size_t n = std::min<size_t>(length, e.bytes.size());
    if (n > 0)
        std::memcpy(buffer, e.bytes.data(), n);
    m_delivered += n;
    const unsigned result = e.claimed >= 0 ? static_cast<unsigned>(e.claimed) : static_cast<unsigned>(n);
    if (n < e.bytes.size()) {
        // The rest stays waiting for the next step (late bytes too).
        e.bytes.erase(e.bytes.begin(), e.bytes.begin() + n);
        e.reported = -1;
    } else {
        ++m_event;
    }
    return result;
}
