// Cost of building one device session's property table: every session
// builds its own complete register map in its constructor.
//
// The global operator new and delete of this program (the aligned forms
// too, which the table's own memory asks its blocks of) count what the table
// asks of the heap: the number of allocations, the bytes requested, and the
// bytes its blocks hold once the table stands (malloc's usable sizes).
// malloc's own figure of bytes in use, chunk headers and blocks mapped on
// their own included, is reported beside them.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <new>

#include "fakedevice.h"
#include "norbpropertytable.h"

namespace {

// Counting is switched on only around the table whose heap use is measured,
// so that the timed runs pay nothing for it.  The benchmarks run on one
// thread.
bool g_counting = false;
unsigned long long g_allocations = 0;
unsigned long long g_bytesRequested = 0;
long long g_bytesHeld = 0;  // malloc's usable size of the blocks still live

void* countedAllocate(size_t size, size_t alignment = alignof(std::max_align_t))
{
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t))
        p = std::malloc(size ? size : 1);
    else if (posix_memalign(&p, alignment, size ? size : 1) != 0)
        p = nullptr;
    if (!p)
        throw std::bad_alloc();
    if (g_counting) {
        ++g_allocations;
        g_bytesRequested += size;
        g_bytesHeld += static_cast<long long>(malloc_usable_size(p));
    }
    return p;
}

void countedFree(void* p) noexcept
{
    if (p && g_counting)
        g_bytesHeld -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}

size_t mallocBytesInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

struct HeapSnapshot {
    unsigned long long allocations = g_allocations;
    unsigned long long bytesRequested = g_bytesRequested;
    long long bytesHeld = g_bytesHeld;
    size_t mallocInUse = mallocBytesInUse();
};

void BM_BuildPropertyTable(benchmark::State& state)
{
    FakeDevice device;
    for (auto _ : state) {
        PropertyTable* pTable = new PropertyTable(&device);
        benchmark::DoNotOptimize(pTable);
        state.PauseTiming();
        delete pTable;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BuildPropertyTable)->Unit(benchmark::kMicrosecond);

// A session's whole share: building and, at the session's end, destroying.
void BM_BuildAndDestroyPropertyTable(benchmark::State& state)
{
    FakeDevice device;
    for (auto _ : state) {
        PropertyTable* pTable = new PropertyTable(&device);
        benchmark::DoNotOptimize(pTable);
        delete pTable;
    }
}
BENCHMARK(BM_BuildAndDestroyPropertyTable)->Unit(benchmark::kMicrosecond);

// Heap figures of one table (they do not vary from table to table).
void BM_PropertyTableHeap(benchmark::State& state)
{
    FakeDevice device;
    HeapSnapshot before;
    HeapSnapshot built;
    HeapSnapshot after;
    for (auto _ : state) {
        g_counting = true;
        before = HeapSnapshot();
        PropertyTable* pTable = new PropertyTable(&device);
        built = HeapSnapshot();
        benchmark::DoNotOptimize(pTable);
        delete pTable;
        after = HeapSnapshot();
        g_counting = false;
    }
    state.counters["allocations"] = static_cast<double>(built.allocations - before.allocations);
    state.counters["bytes_requested"] = static_cast<double>(built.bytesRequested - before.bytesRequested);
    state.counters["bytes_held"] = static_cast<double>(built.bytesHeld - before.bytesHeld);
    state.counters["malloc_in_use"] = static_cast<double>(built.mallocInUse) - static_cast<double>(before.mallocInUse);
    state.counters["bytes_left_after_delete"] = static_cast<double>(after.bytesHeld - before.bytesHeld);
}
BENCHMARK(BM_PropertyTableHeap)->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace

void* operator new(size_t size) { return countedAllocate(size); }
void* operator new[](size_t size) { return countedAllocate(size); }
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, size_t) noexcept { countedFree(p); }
void operator delete[](void* p, size_t) noexcept { countedFree(p); }
void* operator new(size_t size, std::align_val_t a) { return countedAllocate(size, static_cast<size_t>(a)); }
void* operator new[](size_t size, std::align_val_t a) { return countedAllocate(size, static_cast<size_t>(a)); }
void operator delete(void* p, std::align_val_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { countedFree(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { countedFree(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { countedFree(p); }

BENCHMARK_MAIN();
