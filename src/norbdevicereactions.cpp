// What the session does when a property's bits change, and its adjustment to
// the controller's version.
#include "norbdevice.h"

#include <boost/thread/lock_guard.hpp>

#include "debugprint.h"
#include "norbpropertytable.h"
#include "velorresultcodes.h"

namespace {

// Controllers from this version on have four more readings in 0x1F30.
constexpr unsigned int kLastVersionWithoutNBM = 37;

struct VersionRow {
    unsigned int property;
    unsigned short reg;
    unsigned int lifetime;
};

const VersionRow kVersionRows[] = {
    {0x60003, 0x1F30, 3000},
    {0x60004, 0x1F31, 3000},
    {0x60005, 0x1F34, 10000},
    {0x60006, 0x1F35, 10000},
};

}  // namespace

void NorbDevice::propertyChanging(unsigned int property, VelorVariant* newValue, const VelorVariant* oldValue)
{
    // Called with the session's guard free (see updateSegmentMemory).  No
    // property has a reaction yet.
}

void NorbDevice::adjustForTorvaVersion(unsigned int version)
{
    // Host threads read the table while this grows it: all under the guard,
    // and the once-only test with it.
    boost::lock_guard<SessionGuard> lock(m_guard);
    if (m_version != 0)
        return;
    m_version = version;
    if (version <= kLastVersionWithoutNBM)
        return;
    DebugPrint(5, "Adding special NBM reads");
    const DataSegment* pSeg = m_pPropertyTable->segment(SEG_1F30, 0);
    for (const VersionRow& row : kVersionRows) {
        PropertyEntry* pPresent = m_pPropertyTable->findEntry(row.property);
        PropertyEntry local(row.property, TableUnits::none, RO, 0, 0xFF);
        PropertyEntry* pE = m_pPropertyTable->addEntry(local);
        // A row that is there already keeps its pools: another pool on a
        // live entry would change it under its readers.
        if (pE == pPresent)
            continue;
        VelorVariant defaultValue = {};
        kzw_set_uint8(&defaultValue, 0);
        pE->addAddress(pSeg, row.reg, 0xFFFF);
        pE->setPriority(13).setDefaultData(defaultValue).setLifetime(row.lifetime);
    }
}
