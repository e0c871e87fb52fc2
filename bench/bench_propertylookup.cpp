// Costs paid on every get and set: finding the entry of an id (one map
// lookup, plus one selector read for the ids whose entry depends on a mode)
// and packing or unpacking a pool's masked register words.
#include <benchmark/benchmark.h>

#include <vector>

#include "bitmaskalgo.h"
#include "fakedevice.h"
#include "norbpropertytable.h"

namespace {

void BM_FindEntrySingle(benchmark::State& state)
{
    FakeDevice device;
    PropertyTable table(&device);
    const std::vector<unsigned> ids = table.propertyList();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.findEntry(ids[i]));
        i = (i + 1) % ids.size();
    }
}
BENCHMARK(BM_FindEntrySingle);

void BM_FindEntrySelecting(benchmark::State& state)
{
    FakeDevice device;
    device.setUint32(0x20033, 4);  // GMOD known
    PropertyTable table(&device);
    const unsigned gon = 0x20011;
    for (auto _ : state)
        benchmark::DoNotOptimize(table.findEntry(gon));
}
BENCHMARK(BM_FindEntrySelecting);

void BM_JoinSplitFourRegisters(benchmark::State& state)
{
    const std::vector<unsigned short> masks = {0xFF, 0xFF, 0xFF, 0xFF};
    std::vector<unsigned short> words = {0x12, 0x34, 0x56, 0x78};
    for (auto _ : state) {
        const unsigned raw = join_according_to_masks<unsigned, unsigned short>(words, masks);
        words = split_according_to_masks<unsigned, unsigned short>(raw, masks);
        benchmark::DoNotOptimize(words.data());
    }
}
BENCHMARK(BM_JoinSplitFourRegisters);

}  // namespace

BENCHMARK_MAIN();
