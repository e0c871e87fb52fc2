// The write side of a device session, without the link: what a host thread
// spends in setPropertyAspect (a whole-register setting, a nibble of a shared
// register, an action), what the worker spends making a merged payload at
// send time, and a raw block read of 1024 registers from the segment memory.
// Transactions queued by a set are taken out of the pending queue and
// deleted inside the timed loop, so the figures include that cost.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "norbdelayedpayload.h"
#include "norbdevicetransaction.h"
#include "norbpropertytable.h"
#include "norbwritefilters.h"
#include "propertyentry.h"
#include "sessionrig.h"

namespace {

constexpr unsigned WHOLE = 0x61;
constexpr unsigned NIBBLE = 0x62;
constexpr unsigned ANY = 0x64;

void rows(PropertyTable& t)
{
    const DataSegment* first = t.segment(SEG_2000, 0);
    const DataSegment* second = t.segment(SEG_3000, 0);
    addTestRow(t, WHOLE, RW)->addAddress(first, 0x2043, 0xFFFF).addAddress(second, 0x3011, 0xFFFF);
    addTestRow(t, NIBBLE, RW)->addAddress(first, 0x2058, 0xF0).addAddress(second, 0x3026, 0xF0);
    addTestRow(t, ANY, RO)->addAddress(t.segment(SEG_1000, 0), 0x1004, 0xFFFF);
    addTestRow(t, PROP_ActionCode, RW, VVT_UINT8)->addAddress(first, 0x2066, 0xFFFF);
    addTestRow(t, PROP_Command, WO)->addAddress(t.segment(SEG_1F23, 0), 0x1F23, 0xFFFF).setPriority(40);
}

void setRepeatedly(benchmark::State& state, unsigned property, unsigned transactionsPerSet)
{
    SessionRig rig(rows);
    VelorVariant v = {};
    kzw_set_uint8(&v, 5);
    for (auto _ : state) {
        if (rig.device().setPropertyAspect(property, 1, &v, 0) != 0)
            state.SkipWithError("set refused");
        TakenTransactions queued = rig.takePending();
        if (queued.size() != transactionsPerSet)
            state.SkipWithError("unexpected transactions");
    }
    state.counters["transactions"] = transactionsPerSet;
}

void BM_SetWholeRegisterSetting(benchmark::State& state)
{
    setRepeatedly(state, WHOLE, 3);
}
BENCHMARK(BM_SetWholeRegisterSetting);

void BM_SetNibbleOfASharedRegister(benchmark::State& state)
{
    setRepeatedly(state, NIBBLE, 5);
}
BENCHMARK(BM_SetNibbleOfASharedRegister);

void BM_TriggerAction(benchmark::State& state)
{
    setRepeatedly(state, 0x204, 2);
}
BENCHMARK(BM_TriggerAction);

// What the worker does for a merged write before every attempt.
void BM_MergedPayloadAtSendTime(benchmark::State& state)
{
    SessionRig rig(rows);
    PropertyEntry* pE = rig.device().propertyTable()->findEntry(NIBBLE);
    DeviceTransaction write(DeviceTransaction::Write, 1, 0x2058, 1);
    // Made before its read, as when its write is queued.
    write.setPayloadBuilder(
        new NorbDelayedPayloadMerger(&rig.device(), pE, rig.device().propertyTable()->segment(SEG_2000, 0), 5));
    rig.setRegisters(0x2058, {0x1234});
    VelorVariant v = {};
    rig.get(NIBBLE, v);
    rig.serveAll();
    for (auto _ : state) {
        if (write.buildPacketData() != 0)
            state.SkipWithError("no payload");
        benchmark::DoNotOptimize(write.packetData().data());
    }
}
BENCHMARK(BM_MergedPayloadAtSendTime);

// 1024 registers with their ages into the host's buffer.
void BM_RawBlockRead1024(benchmark::State& state)
{
    SessionRig rig(rows);
    for (unsigned start = 0x6000; start < 0x6400; start += 16) {
        rig.setRegisters(static_cast<unsigned short>(start), std::vector<unsigned short>(16, 0x55));
        TakenTransactions t;
        t.list().push_back(new DeviceTransaction(DeviceTransaction::Read, 1, static_cast<unsigned short>(start), 16));
        rig.answer(t[0]);
        rig.finish(t);
    }
    std::vector<uint32_t> buffer(1024);
    VelorVariant v = {};
    kzw_set_words(&v, VVT_BUFFER, 4096, reinterpret_cast<uintptr_t>(buffer.data()));
    for (auto _ : state) {
        if (rig.device().getPropertyAspect(ANY, ASP_RawRegister | 0x6000, &v, 0) != 4096)
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_RawBlockRead1024);

}  // namespace

BENCHMARK_MAIN();
