// The generic row builder of the register map.
#include "norbpropertytablerows.h"

#include <memory>

#include "fatalassert.h"
#include "propertyaddress.h"

namespace {

ScalingFactor* newOwnFactor(std::pmr::memory_resource* pMemory, OwnFactor factor)
{
    switch (factor) {
    case OwnFactor::Divider2:
        return newIn<ScalingDivider>(pMemory, 2);
    case OwnFactor::VoltDependentValue:
        return newIn<ScalingVoltDependent>(pMemory, ScalingVoltDependent::NoPrescale);
    case OwnFactor::Clock:
        return newIn<ScalingClock>(pMemory);
    case OwnFactor::HourClock:
        return newIn<ScalingHourClock>(pMemory);
    case OwnFactor::BCAP:
        return newIn<ScalingBCAP>(pMemory);
    case OwnFactor::INFOPWM:
        return newIn<ScalingINFOPWM>(pMemory);
    case OwnFactor::APPTCOMP:
        return newIn<Scaling_APPTCOMP>(pMemory);
    case OwnFactor::BATTEMP:
        return newIn<Scaling_BATTEMP>(pMemory);
    }
    ZUNT_ASSERT(!"unknown own factor");
    return nullptr;
}

ScalingFactor* sharedFactor(const RowSharedFactors& shared, PropertyTable::SharedScaler_t key)
{
    ScalingFactor* pFactor = nullptr;
    if (key == PropertyTable::ScaleVolt)
        pFactor = shared.volt;
    else if (key == PropertyTable::ScaleDiv10)
        pFactor = shared.div10;
    // A row naming a factor its builder did not fetch is a fault of the map.
    ZUNT_ASSERT(pFactor);
    return pFactor;
}

// Everything a row gives beyond the constructor's five columns, in the
// order that matters: pools, depends-on ids and factors each in row order.
void configureEntry(const PropertyTable& table, PropertyEntry& entry, const RegisterMapRow& row,
                    const RowSharedFactors& shared)
{
    int ownFactors = 0;
    for (int i = 0; i < row.factorCount; ++i)
        ownFactors += row.factors[i].shared ? 0 : 1;
    entry.reserve(row.poolCount, row.dependsOnCount);
    entry.scaling().reserve(row.factorCount, ownFactors);

    for (int i = 0; i < row.poolCount; ++i) {
        const RowPool& pool = row.pools[i];
        const DataSegment* pSegment = table.segment(pool.code, pool.index);
        auto pair = [&pool](int k, bool mask) -> int {
            if (k >= pool.pairCount)
                return -1;
            return mask ? pool.mask[k] : pool.reg[k];
        };
        entry.addAddress(pSegment, pool.reg[0], pool.mask[0], pair(1, false), pair(1, true), pair(2, false),
                         pair(2, true), pair(3, false), pair(3, true));
    }

    if (row.hasDefault) {
        VelorVariant value{};
        if (row.defaultType == VVT_ENUM32)
            kzw_set_enum(&value, row.defaultValue, row.describe);
        else
            kzw_set_words(&value, row.defaultType, row.defaultValue, 0);
        entry.setDefaultData(value);
    }
    if (row.lifetimeMs != 0)
        entry.setLifetime(row.lifetimeMs);
    if (row.priorityValue != 0)
        entry.setPriority(row.priorityValue);
    for (int i = 0; i < row.dependsOnCount; ++i)
        entry.addDependsOnProperty(row.dependsOnIds[i]);
    if (row.progDependentReadPerm)
        entry.setReadPermHandler(newIn<PROGDependentReadPerm>(entry.memory()));

    for (int i = 0; i < row.factorCount; ++i) {
        const RowFactor& factor = row.factors[i];
        if (factor.shared) {
            entry.scaling().addSharedFactor(sharedFactor(shared, factor.key));
        } else {
            // Held here until the chain has taken it, so that a failing
            // append cannot leak it.
            std::unique_ptr<ScalingFactor> pOwn(newOwnFactor(entry.memory(), factor.own));
            entry.scaling().addUniqueFactor(pOwn.get());
            pOwn.release();
        }
    }
}

}  // namespace

PropertyEntry* layDownRow(PropertyTable& table, const RegisterMapRow& row, const RowSharedFactors& shared)
{
    // The table stores a copy; the copy is what the row's setters configure.
    // The stack entry owns nothing, so its destruction frees nothing shared.
    const PropertyEntry local(row.id, row.units, row.access, row.rawMin, row.rawMax);
    PropertyEntry* pEntry = table.addEntry(local);
    configureEntry(table, *pEntry, row, shared);
    return pEntry;
}

PropertyEntry* createAlternative(const PropertyTable& table, const RegisterMapRow& row,
                                 const RowSharedFactors& shared)
{
    std::pmr::memory_resource* pMemory = table.memory();
    std::unique_ptr<PropertyEntry> pEntry(
        newIn<PropertyEntry>(pMemory, row.id, row.units, row.access, row.rawMin, row.rawMax, pMemory));
    configureEntry(table, *pEntry, row, shared);
    return pEntry.release();
}

void addDispatcher(PropertyTable& table, std::unique_ptr<PropertyEntryDispatcherInterface> pDispatcher)
{
    table.addEntry(pDispatcher.get());
    pDispatcher.release();
}
