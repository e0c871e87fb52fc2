#include "sessionrig.h"

#include <algorithm>

#include "norbdevicetransaction.h"
#include "norbpropertytable.h"
#include "norbutil.h"
#include "propertyentry.h"

TakenTransactions::~TakenTransactions()
{
    std::for_each(m_list.begin(), m_list.end(), pointer_deleter());
}

std::vector<DeviceTransaction*> TakenTransactions::release()
{
    std::vector<DeviceTransaction*> out;
    out.swap(m_list);
    return out;
}

SessionRig::SessionRig(const NorbDevice::TableRows& rows, const char16_t* options)
    : m_device(rows ? new NorbDevice(&m_handler, u"rig", options, 0, rows)
                    : new NorbDevice(&m_handler, u"rig", options, 0))
{
    m_device->setTimeSource(m_clock);
}

SessionRig::SessionRig(const NorbDevice::TableRows& rows, const Factory& factory)
    : m_device(factory(&m_handler, rows))
{
    m_device->setTimeSource(m_clock);
}

SessionRig::~SessionRig()
{
    m_device.reset();
}

void SessionRig::setRegisters(unsigned short start, const std::vector<unsigned short>& words)
{
    for (size_t i = 0; i < words.size(); ++i)
        m_image[static_cast<unsigned short>(start + i)] = words[i];
}

TakenTransactions SessionRig::takePending()
{
    TakenTransactions taken;
    m_handler.pendingQueue().takeAll(slave(), taken.list());
    return taken;
}

void SessionRig::answer(DeviceTransaction* pTrans)
{
    for (unsigned i = 0; i < pTrans->childCount(); ++i)
        answer(pTrans->child(i));
    std::vector<unsigned char> bytes;
    for (unsigned r = 0; r < pTrans->sizeRequested(); ++r) {
        unsigned short word = m_image[static_cast<unsigned short>(pTrans->address() + r)];
        bytes.push_back(static_cast<unsigned char>(word >> 8));
        bytes.push_back(static_cast<unsigned char>(word & 0xFF));
    }
    pTrans->setPayloadData(bytes);
    pTrans->setErrorCode(0);
}

void SessionRig::finish(TakenTransactions& taken)
{
    for (DeviceTransaction* pTrans : taken.release())
        m_handler.addCompletedTransaction(pTrans);
    m_device->processRecievedTransactions();
}

void SessionRig::serveAll()
{
    TakenTransactions taken = takePending();
    for (DeviceTransaction* pTrans : taken.list())
        answer(pTrans);
    finish(taken);
}

namespace {

std::vector<unsigned short> requestWords(const DeviceTransaction& t)
{
    // Slave, function, start and count, byte count, the words, the CRC.
    const std::vector<unsigned char>& frame = t.packetData();
    std::vector<unsigned short> words;
    for (size_t i = 7; i + 3 < frame.size(); i += 2)
        words.push_back(static_cast<unsigned short>(frame[i] << 8 | frame[i + 1]));
    return words;
}

}  // namespace

std::vector<SessionRig::Sent> SessionRig::serveInTurn(const Outcome& outcome)
{
    std::vector<Sent> sent;
    auto exchange = [&](DeviceTransaction* t) {
        const unsigned built = t->buildPacketData();
        if (built != 0)
            return built;
        sent.push_back(Sent{t->isRead(), t->address(), t->isRead() ? std::vector<unsigned short>() : requestWords(*t)});
        const unsigned result = outcome(*t);
        if (result == 0 && t->isRead()) {
            std::vector<unsigned char> bytes;
            for (unsigned r = 0; r < t->sizeRequested(); ++r) {
                const unsigned short word = m_image[static_cast<unsigned short>(t->address() + r)];
                bytes.push_back(static_cast<unsigned char>(word >> 8));
                bytes.push_back(static_cast<unsigned char>(word & 0xFF));
            }
            t->setPayloadData(bytes);
        } else if (result == 0) {
            t->setPayloadData(std::vector<unsigned char>());
        }
        return result;
    };
    while (m_handler.pendingQueue().isSlaveInQueue(slave())) {
        DeviceTransaction* t = m_handler.pendingQueue().takeNextTransaction();
        unsigned result = 0;
        for (unsigned i = 0; i < t->childCount() && result == 0; ++i) {
            result = exchange(t->child(i));
            t->child(i)->setErrorCode(result);
        }
        if (result == 0)
            result = exchange(t);
        t->setErrorCode(result);
        m_handler.addCompletedTransaction(t);
        m_device->processRecievedTransactions();
    }
    return sent;
}

std::vector<std::pair<unsigned, unsigned>> SessionRig::poll(unsigned max)
{
    std::vector<unsigned> ids(max), codes(max);
    unsigned n = m_device->pollUpdatedProperties(ids.data(), codes.data(), max);
    std::vector<std::pair<unsigned, unsigned>> out;
    for (unsigned i = 0; i < n; ++i)
        out.emplace_back(ids[i], codes[i]);
    return out;
}

unsigned SessionRig::get(unsigned property, VelorVariant& value, GetSetDevicePropertyFlags flags)
{
    return m_device->getPropertyAspect(property, ASP_Value, &value, flags);
}

PropertyEntry* addTestRow(PropertyTable& table, unsigned property, ReadPerm perm,
                          VelorVariantType defaultType, unsigned lifetime)
{
    PropertyEntry local(property, TableUnits::none, perm, 0, 0xFFFF);
    PropertyEntry* pE = table.addEntry(local);
    VelorVariant def = {};
    kzw_set_words(&def, defaultType, 0, 0);
    pE->setDefaultData(def).setLifetime(lifetime);
    return pE;
}
