// Objects made in a table's memory are still deleted by their owners: the
// destructor runs and each block goes back to the resource it came from,
// with the size and alignment it was taken with.
#include <gtest/gtest.h>

#include <map>
#include <memory_resource>
#include <stdexcept>
#include <utility>

#include "datasegment.h"
#include "fakedevice.h"
#include "norbentrydispatchers.h"
#include "propertyentry.h"
#include "propertyscaling.h"
#include "tablememory.h"

namespace {

// Hands out heap blocks and fails the test when one comes back with other
// figures than it left with.
class RecordingMemory : public std::pmr::memory_resource {
public:
    ~RecordingMemory() override { EXPECT_TRUE(m_live.empty()) << m_live.size() << " blocks never returned"; }
    size_t live() const { return m_live.size(); }
    size_t taken() const { return m_taken; }

private:
    void* do_allocate(size_t bytes, size_t alignment) override
    {
        void* p = std::pmr::new_delete_resource()->allocate(bytes, alignment);
        m_live[p] = std::make_pair(bytes, alignment);
        ++m_taken;
        return p;
    }
    void do_deallocate(void* p, size_t bytes, size_t alignment) override
    {
        const auto it = m_live.find(p);
        ASSERT_NE(it, m_live.end()) << "a block this resource never gave";
        EXPECT_EQ(it->second, std::make_pair(bytes, alignment));
        m_live.erase(it);
        std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return &other == this; }

    std::map<void*, std::pair<size_t, size_t>> m_live;
    size_t m_taken = 0;
};

TEST(TableMemory, AnEntryAndAllItHoldsGoBackWhenItsDispatcherIsDeleted)
{
    RecordingMemory memory;
    const DataSegment segment(0x2000, 0x200, &memory);
    PropertyEntry* pEntry = newIn<PropertyEntry>(&memory, 0x20011, TableUnits::Volt, RW, 0, 0xFF, &memory);
    pEntry->reserve(2, 1)
        .addAddress(&segment, 0x2041, 0xFFFF)
        .addAddress(&segment, 0x2042, 0x0F, 0x2043, 0xF0)
        .addDependsOnProperty(0x20033)
        .setReadPermHandler(newIn<PROGDependentReadPerm>(pEntry->memory()))
        .scaling()
        .addUniqueFactor(newIn<ScalingDivider>(pEntry->memory(), 10));
    EXPECT_EQ(pEntry->memory(), &memory);
    EXPECT_EQ(segment.getPropertiesInIndexRange(0x2040, 0x2043).size(), 3u);

    PropertyEntryDispatcherInterface* pDispatcher = newIn<PropertyEntryDispatchSimple>(&memory, pEntry);
    delete pDispatcher;

    // The pools have left the index (their destructors ran), and every
    // block but the index's own is back.
    EXPECT_TRUE(segment.getPropertiesInIndexRange(0x2000, 0x21FF).empty());
    EXPECT_EQ(memory.live(), 0u);
}

TEST(TableMemory, AnEventSettingMakesItsDefaultEntryAndMapInItsMemory)
{
    RecordingMemory memory;
    FakeDevice device;  // knows no selector value
    PropertyEntryDispatchESET* pDispatcher =
        newIn<PropertyEntryDispatchESET>(&memory, &device, 0x2001F, 0x20030, &memory);
    PropertyEntry* pFirst = newIn<PropertyEntry>(&memory, 0x2001F, TableUnits::Volt, RW, 0, 0xFF, &memory);
    PropertyEntry* pReplaced = newIn<PropertyEntry>(&memory, 0x2001F, TableUnits::min, RW, 0, 0xFF, &memory);
    pDispatcher->addEntry(0, pFirst);
    pDispatcher->addEntry(1, pReplaced);
    pDispatcher->addEntry(1, pFirst);  // deletes the entry it replaces
    EXPECT_EQ(pDispatcher->entry()->memory(), &memory);  // the default entry
    delete pDispatcher;
    EXPECT_EQ(memory.live(), 0u);
}

// A constructor that fails leaves nothing taken.
struct Failing : TableAllocated<> {
    Failing() { throw std::runtime_error("no"); }
};

TEST(TableMemory, AFailingConstructorReturnsItsBlock)
{
    RecordingMemory memory;
    EXPECT_THROW(newIn<Failing>(&memory), std::runtime_error);
    EXPECT_EQ(memory.taken(), 1u);
    EXPECT_EQ(memory.live(), 0u);
}

}  // namespace
