// What the session does when a property's bits change, and its adjustment to
// the controller's version.
#include "norbdevice.h"

#include <memory>
#include <utility>
#include <vector>

#include <boost/thread/lock_guard.hpp>

#include "debugprint.h"
#include "norbdelayedpayload.h"
#include "norbdevicetransaction.h"
#include "norbpropertytable.h"
#include "norbutil.h"
#include "velorresultcodes.h"

namespace {

// Properties whose change the session reacts to (besides PROP_Version).
constexpr unsigned int PROP_ProgramPreset = 0x20028;  // PROG
constexpr unsigned int PROP_SystemVoltage = 0x20029;  // VOLT
constexpr unsigned int PROP_GeneratorMode = 0x20033;  // GMOD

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

void NorbDevice::propertyChanging(unsigned int property, VelorVariant*, const VelorVariant*)
{
    // Called on the worker with the session's guard free (see
    // updateSegmentMemory): the reactions get values and queue transactions
    // like any other caller.  Only the id matters.
    switch (property) {
    case PROP_Version: {
        DebugPrint(5, "Detected version changing");
        // The version read and the step it leads to in one hold: the rows
        // are added for the version that was read.  The read lets the guard
        // go only when it has to queue, and then it fails.
        boost::lock_guard<SessionGuard> lock(m_guard);
        VelorVariant version = {};
        // The plugin's own get: a report of the version waiting for the host
        // (a failed read before this one) stays there and does not answer
        // it.  A version that cannot be read now leaves the step to the next
        // change.
        if (VELOR_FAILED(getPropertyAspect(PROP_Version, ASP_Value, &version, GSDP_OWN_READ)))
            return;
        const unsigned int n = integerReadingOf(&version);
        DebugPrint(5, "Version %d", n);
        adjustForTorvaVersion(n);
        break;
    }
    case PROP_GeneratorMode:
        DebugPrint(5, "Detected GMOD changing");
        copyGeneratorModeSettings();
        break;
    case PROP_ProgramPreset:
        DebugPrint(5, "Detected PROG changing");
        break;
    case PROP_SystemVoltage:
        DebugPrint(5, "Detected VOLT changing");
        break;
    default:
        break;
    }
}

void NorbDevice::copyGeneratorModeSettings()
{
    NorbProtocolHandler* pProtocol = protocol();
    if (pProtocol == nullptr)
        return;
    // Built in one hold, so that every dependent is served by the entry of
    // one and the same mode, and queued afterwards with the guard free.
    std::vector<std::unique_ptr<DeviceTransaction>> copies;
    {
        boost::lock_guard<SessionGuard> lock(m_guard);
        PropertyEntry* pMode = findEntry(PROP_GeneratorMode);
        if (pMode == nullptr)
            return;
        const DataSegment* pSecondCopy = m_pPropertyTable->segment(SEG_3000, 0);
        // A copy: the lookups below may read selectors through nested gets.
        const std::vector<unsigned> dependents = pMode->dependingProperties();
        for (unsigned int d : dependents)
            buildGeneratorModeCopy(d, pSecondCopy, copies);
    }
    // Each copy's write is made from the read queued just before it; a
    // later write of the register that raises the copy takes that read along.
    unsigned int lastRead = 0;
    for (std::unique_ptr<DeviceTransaction>& t : copies) {
        const bool isRead = t->isRead();
        if (!isRead)
            t->setPrecedingRead(lastRead);
        const unsigned int id = queueTransaction(pProtocol, t.release(), false);
        if (isRead)
            lastRead = id;
    }
}

void NorbDevice::buildGeneratorModeCopy(unsigned int property, const DataSegment* pSecondCopy,
                                        std::vector<std::unique_ptr<DeviceTransaction>>& out)
{
    // The entry that serves the property under the new mode.
    PropertyEntry* pE = findEntry(property);
    if (pE == nullptr)
        return;
    const unsigned int i3 = pE->addressPool(SEG_3000, 0);
    const unsigned int i2 = pE->addressPool(SEG_2000, 0);
    if (i3 == i2 || pE->addressPool(i3) == nullptr || pE->addressPool(i2) == nullptr)
        return;
    // The three go out only together: a copy without its read would send
    // stale words, one without its read-back would leave the segment memory
    // behind the controller.
    std::unique_ptr<DeviceTransaction> read3(buildTransaction(pE, i3));
    std::unique_ptr<DeviceTransaction> write(buildWriteTransaction(pE, std::vector<unsigned short>(), i2));
    std::unique_ptr<DeviceTransaction> read2(buildTransaction(pE, i2));
    if (!read3 || !write || !read2)
        return;
    write->setPayloadBuilder(new NorbDelayedPayloadCopier(this, pE, pSecondCopy));
    // The copy comes after the writes made before it, of the first copy
    // (its write raises them) and of the second (its read does): the first
    // copy then ends as the second copy the host asked for.
    read3->setFeedsAWrite(true);
    // Above every priority of the register map and below urgent: all
    // second-copy reads of one change go first, then the copies, then the
    // first-copy reads.
    read3->setPriority(0x33);
    write->setPriority(0x32);
    read2->setPriority(0x31);
    out.push_back(std::move(read3));
    out.push_back(std::move(write));
    out.push_back(std::move(read2));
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
