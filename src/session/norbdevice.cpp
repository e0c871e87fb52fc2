// The device session object: construction, destruction and the host
// operations that only describe the session.
#include "norbdevice.h"

#include <algorithm>
#include <memory>

#include <boost/thread/lock_guard.hpp>

#include "hostentryguard.h"
#include "norbprotocolhandler.h"
#include "norbpropertytable.h"
#include "u16string.h"
#include "velorresultcodes.h"

namespace {

// Copies at most `max` characters of a host string up to its terminator and
// terminates the copy; the scan never looks past `max` characters.  A null
// string gives the empty string.
void copyBounded(char16_t* dst, const char16_t* src, size_t max)
{
    size_t n = src != nullptr ? u16nlen(src, max) : 0;
    std::copy(src, src + n, dst);
    dst[n] = u'\0';
}

}  // namespace

NorbDevice::NorbDevice(NorbProtocolHandler* pProtocol, const char16_t* name, const char16_t* options,
                       DeviceSessionOpenFlags flags, WithoutTable)
    : m_creationFlags(flags),
      m_pProtocol(pProtocol),
      m_pPropertyTable(nullptr),
      m_version(0),
      m_pClock(&CalendarTimeSource::instance())
{
    copyBounded(m_deviceName, name, kNameLength);
    copyBounded(m_protoOptions, options, kNameLength);
    m_propertyCache.reserve(100);
}

NorbDevice::NorbDevice(NorbProtocolHandler* pProtocol, const char16_t* name, const char16_t* options,
                       DeviceSessionOpenFlags flags)
    : NorbDevice(pProtocol, name, options, flags, WithoutTable())
{
    // The table is complete when its constructor returns; building it reads
    // nothing through the session.
    m_pPropertyTable = new PropertyTable(this);
    installActionFilters();
}

NorbDevice::NorbDevice(NorbProtocolHandler* pProtocol, const char16_t* name, const char16_t* options,
                       DeviceSessionOpenFlags flags, const TableRows& rows)
    : NorbDevice(pProtocol, name, options, flags, WithoutTable())
{
    std::unique_ptr<PropertyTable> table(new PropertyTable(this, PropertyTable::EmptyTable()));
    rows(*table);
    table->buildDepencenciesXRef();
    m_pPropertyTable = table.release();
    installActionFilters();
}

NorbDevice::~NorbDevice()
{
    // Only the handler may reach this session from the worker; leaving it
    // first means no processing of ours runs while we come apart.
    NorbProtocolHandler* pProtocol = protocol();
    if (pProtocol != nullptr)
        pProtocol->sessionGone(this);
    delete m_pPropertyTable;
    m_pPropertyTable = nullptr;
}

const char16_t* NorbDevice::getDeviceName()
{
    return m_deviceName;
}

void NorbDevice::setDeviceName(const char16_t* name, unsigned int length)
{
    if (name == nullptr)
        return;
    copyBounded(m_deviceName, name, std::min<size_t>(length, kNameLength));
}

const char16_t* NorbDevice::getProtoOptions()
{
    return m_protoOptions;
}

DeviceSessionOpenFlags NorbDevice::getCreationFlags()
{
    return m_creationFlags;
}

VELORProtocolHandlerInterface* NorbDevice::getParentProtocol()
{
    return protocol();
}

unsigned short NorbDevice::getSlaveAddress() const
{
    return static_cast<unsigned short>(u16tol(m_protoOptions, nullptr) & 0xFFFF);
}

unsigned int NorbDevice::getNumProperties(unsigned int* count)
{
    return guardedHostCall([&] {
        if (count == nullptr)
            return VELOR_E_INVALID_ARGUMENT;
        boost::lock_guard<SessionGuard> lock(m_guard);
        *count = static_cast<unsigned int>(m_pPropertyTable->propertyList().size());
        return VELOR_S_OK;
    });
}

unsigned int NorbDevice::getPropertyList(unsigned int* ids, unsigned int max)
{
    return guardedHostCall([&] {
        if (ids == nullptr || max == 0)
            return 0u;
        std::vector<unsigned> list;
        {
            boost::lock_guard<SessionGuard> lock(m_guard);
            list = m_pPropertyTable->propertyList();
        }
        unsigned int n = static_cast<unsigned int>(std::min<size_t>(list.size(), max));
        std::copy(list.begin(), list.begin() + n, ids);
        return n;
    });
}

unsigned int NorbDevice::getNumAspects(unsigned int property, unsigned int* count)
{
    return guardedHostCall([&] {
        boost::lock_guard<SessionGuard> lock(m_guard);
        PropertyEntry* pE = findEntry(property);
        if (pE == nullptr)
            return VELOR_E_UNKNOWN_PROPERTY;
        if (count == nullptr)
            return VELOR_E_INVALID_ARGUMENT;
        *count = pE->getAspectCount();
        return VELOR_S_OK;
    });
}

unsigned int NorbDevice::getAspectList(unsigned int property, unsigned int* aspects, unsigned int max)
{
    return guardedHostCall([&] {
        std::vector<unsigned> list;
        {
            boost::lock_guard<SessionGuard> lock(m_guard);
            PropertyEntry* pE = findEntry(property);
            if (pE == nullptr)
                return VELOR_E_UNKNOWN_PROPERTY;
            list = pE->getAspectList();
        }
        if (max == 0)
            return 0u;
        if (aspects == nullptr)
            return VELOR_E_INVALID_ARGUMENT;
        unsigned int n = static_cast<unsigned int>(std::min<size_t>(list.size(), max));
        std::copy(list.begin(), list.begin() + n, aspects);
        return n;
    });
}

unsigned int NorbDevice::clearPropertyCache(unsigned int property)
{
    return guardedHostCall([&] {
        boost::lock_guard<SessionGuard> lock(m_guard);
        if (property == 0) {
            m_propertyCache.clear();
        } else {
            doClearPropertyCache(property, false);
            clearSegmentCache(property);
        }
        return VELOR_S_OK;
    });
}

void NorbDevice::setTimeSource(const TimeSource& clock)
{
    boost::lock_guard<SessionGuard> lock(m_guard);
    m_pClock = &clock;
    m_segmentMemory.setTimeSource(clock);
}

void NorbDevice::detachFromProtocol()
{
    boost::lock_guard<SessionGuard> lock(m_guard);
    m_pProtocol = nullptr;
}

NorbProtocolHandler* NorbDevice::protocol()
{
    boost::lock_guard<SessionGuard> lock(m_guard);
    return m_pProtocol;
}

PropertyEntry* NorbDevice::findEntry(unsigned int property)
{
    boost::lock_guard<SessionGuard> lock(m_guard);
    return m_pPropertyTable->findEntry(property);
}
