// A device session as a host uses it:
// - a cached get: a fresh value answered from the property cache, the path
//   of every repeated get;
// - a full sweep: every readable property of a controller read the way a
//   host does (get, poll, get again) against the libmodbus slave, with the
//   number of exchanges on the link beside the fewest read blocks that cover
//   the same registers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "processcpu.h"
#include "norbdevice.h"
#include "norbdevicebinder.h"
#include "norbprotocolhandler.h"
#include "norbpropertytable.h"
#include "propertyaddress.h"
#include "propertyentry.h"
#include "simulatedtorva.h"
#include "velorflags.h"
#include "velorresultcodes.h"

namespace {

double threadCpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// Polls until none of `waiting` is left unreported or the deadline passed.
void pollReports(VELORBaseDevice* device, std::set<unsigned>& waiting,
                 std::chrono::steady_clock::time_point deadline)
{
    std::vector<unsigned> ids(512), codes(512);
    while (!waiting.empty() && std::chrono::steady_clock::now() < deadline) {
        unsigned n = device->pollUpdatedProperties(ids.data(), codes.data(), 512);
        for (unsigned i = 0; i < n; ++i)
            waiting.erase(ids[i]);
        if (n == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct SweepResult {
    unsigned read = 0;        // properties whose value arrived
    unsigned unreadable = 0;  // answered with a failure (write-only, no register)
    unsigned regets = 0;      // gets after the first
    std::map<unsigned short, std::set<unsigned short>> registers;  // segment start -> pool-0 registers read
};

// One get of the sweep: true when the property is done with (read or
// unreadable), false while its value is still requested.
bool getForSweep(NorbDevice* device, unsigned id, SweepResult& result)
{
    VelorVariant v = {};
    unsigned r = device->getPropertyAspect(id, 1, &v, 0);
    if (r == VELOR_E_PENDING)
        return false;
    if (VELOR_FAILED(r)) {
        ++result.unreadable;
        return true;
    }
    ++result.read;
    PropertyAddress* pool = device->propertyTable()->findEntry(id)->addressPool(0);
    for (unsigned short reg : pool->indicies())
        result.registers[pool->segment()->address()].insert(reg);
    return true;
}

// Every property of the list, as a host reads them: ask for all, then poll
// and ask again for each requested property as soon as it is reported.
SweepResult sweep(NorbDevice* device, const std::vector<unsigned>& ids)
{
    SweepResult result;
    std::set<unsigned> waiting;
    for (unsigned id : ids)
        if (!getForSweep(device, id, result))
            waiting.insert(id);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    std::vector<unsigned> reported(512), codes(512);
    while (!waiting.empty() && std::chrono::steady_clock::now() < deadline) {
        unsigned n = device->pollUpdatedProperties(reported.data(), codes.data(), 512);
        // A host polls now and then; an exchange takes far longer than this.
        if (n == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (unsigned i = 0; i < n; ++i) {
            if (waiting.count(reported[i]) == 0)
                continue;
            ++result.regets;
            if (getForSweep(device, reported[i], result))
                waiting.erase(reported[i]);
        }
    }
    return result;
}

// The fewest read blocks that cover the registers, per segment: from the
// lowest register not yet covered, one block of the segment's read size.
std::map<unsigned short, unsigned> minimumBlocks(NorbDevice* device,
                                                 const std::map<unsigned short, std::set<unsigned short>>& registers)
{
    std::map<unsigned short, unsigned> blocks;
    for (const auto& segment : registers) {
        const unsigned size = device->propertyTable()->segment(segment.first)->preferredSize();
        unsigned coveredUpTo = 0;
        bool any = false;
        for (unsigned short reg : segment.second) {
            if (any && reg <= coveredUpTo)
                continue;
            ++blocks[segment.first];
            coveredUpTo = reg + size - 1;
            any = true;
        }
    }
    return blocks;
}

struct Request {
    unsigned short start;
    unsigned short count;
    bool operator<(const Request& o) const { return start != o.start ? start < o.start : count < o.count; }
};

// The requests of one function code the slave served.
std::vector<Request> requestsOf(const SimulatedTorva& slave, unsigned char function)
{
    std::vector<Request> out;
    for (const std::vector<unsigned char>& frame : slave.requests())
        if (frame.size() >= 6 && frame[1] == function)
            out.push_back(Request{static_cast<unsigned short>(frame[2] << 8 | frame[3]),
                                  static_cast<unsigned short>(frame[4] << 8 | frame[5])});
    return out;
}

void BM_FullSweep(benchmark::State& state)
{
    for (auto _ : state) {
        SimulatedTorva slave(1);
        NorbProtocolHandler handler(u"TORVA", &norbDeviceBinder());
        slave.install(&handler);
        NorbDevice* device = static_cast<NorbDevice*>(handler.buildDevice(u"Torva", u"1", 0));
        std::vector<unsigned> ids(4000);
        ids.resize(device->getPropertyList(ids.data(), 4000));

        const unsigned servedBefore = slave.served();
        const double cpuBefore = processCpuSeconds();
        const double hostCpuBefore = threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        SweepResult result = sweep(device, ids);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = processCpuSeconds() - cpuBefore;
        const double hostCpu = threadCpuSeconds() - hostCpuBefore;
        const unsigned exchanges = slave.served() - servedBefore;
        const std::map<unsigned short, unsigned> cover = minimumBlocks(device, result.registers);
        unsigned minimum = 0;
        for (const auto& c : cover)
            minimum += c.second;

        state.SetIterationTime(seconds);
        state.counters["properties_read"] = result.read;
        state.counters["unreadable"] = result.unreadable;
        state.counters["regets"] = result.regets;
        state.counters["exchanges"] = exchanges;
        state.counters["minimum_blocks"] = minimum;
        state.counters["excess_pct"] = minimum ? 100.0 * (double(exchanges) - minimum) / minimum : 0;
        state.counters["ms_per_property"] = 1000.0 * seconds / result.read;
        state.counters["cpu_us_per_property"] = 1e6 * cpu / result.read;
        state.counters["host_cpu_us_per_property"] = 1e6 * hostCpu / result.read;

        // Which blocks were read more than once, and the writes.
        const std::vector<Request> reads = requestsOf(slave, 0x04);
        const std::vector<Request> writes = requestsOf(slave, 0x10);
        std::map<Request, unsigned> times;
        for (const Request& r : reads)
            ++times[r];
        state.counters["reads"] = reads.size();
        state.counters["writes"] = writes.size();
        state.counters["distinct_blocks"] = times.size();
        for (const auto& t : times)
            if (t.second > 1)
                std::fprintf(stderr, "  block 0x%04X+%u read %u times\n", t.first.start, t.first.count, t.second);
        for (const Request& w : writes)
            std::fprintf(stderr, "  write 0x%04X+%u\n", w.start, w.count);
        // Segments whose distinct blocks outnumber the cover: the price of
        // widening to aligned blocks.
        std::map<unsigned short, unsigned> distinct;
        for (const auto& t : times)
            if (const DataSegment* seg = device->propertyTable()->segment(t.first.start))
                ++distinct[seg->address()];
        for (const auto& c : cover)
            if (distinct[c.first] > c.second)
                std::fprintf(stderr, "  segment 0x%04X: %u distinct blocks read, %u cover its registers\n", c.first,
                             distinct[c.first], c.second);
        handler.destroyDevice(device);
    }
}
BENCHMARK(BM_FullSweep)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A session on the simulated controller that has read `property` and holds
// it fresh in its cache, after reading the first `others` other properties
// of the list (which stand before it in the cache).
struct CachedSession {
    SimulatedTorva slave{1};
    NorbProtocolHandler handler{u"TORVA", &norbDeviceBinder()};
    NorbDevice* device = nullptr;
    unsigned cachedBefore = 0;

    CachedSession(unsigned property, unsigned others)
    {
        slave.install(&handler);
        device = static_cast<NorbDevice*>(handler.buildDevice(u"Torva", u"1", 0));
        std::vector<unsigned> ids(4000);
        ids.resize(device->getPropertyList(ids.data(), 4000));
        std::vector<unsigned> all;
        for (unsigned id : ids)
            if (all.size() < others && id != property)
                all.push_back(id);
        readAll(all);
        for (unsigned id : all)
            cachedBefore += device->determineAge(id, 0) != 0xFFFFFFFFu;
        readAll({property});
    }
    ~CachedSession() { handler.destroyDevice(device); }

    void readAll(const std::vector<unsigned>& ids)
    {
        for (int round = 0; round < 4; ++round) {
            std::set<unsigned> waiting;
            for (unsigned id : ids) {
                VelorVariant v = {};
                if (device->getPropertyAspect(id, 1, &v, 0) == VELOR_E_PENDING)
                    waiting.insert(id);
            }
            if (waiting.empty())
                break;
            pollReports(device, waiting, std::chrono::steady_clock::now() + std::chrono::seconds(30));
        }
    }
};

void cachedGet(benchmark::State& state, unsigned property, unsigned others)
{
    CachedSession session(property, others);
    VelorVariant v = {};
    unsigned r = session.device->getPropertyAspect(property, 1, &v, 0);
    if (VELOR_FAILED(r) || session.device->determineAge(property, 0) == 0xFFFFFFFFu) {
        state.SkipWithError("the value is not cached");
        return;
    }
    for (auto _ : state) {
        r = session.device->getPropertyAspect(property, 1, &v, 0);
        benchmark::DoNotOptimize(r);
    }
    state.counters["records_before"] = session.cachedBefore;
    // Still a fresh value from the cache at the end.
    state.counters["remaining_ms"] = session.device->getPropertyAspect(property, 1, &v, 0);
}

// A setting with a lifetime of 100 s, behind `range(0)` other records.
void BM_CachedGet(benchmark::State& state)
{
    cachedGet(state, 0x20018, static_cast<unsigned>(state.range(0)));
}
BENCHMARK(BM_CachedGet)->Arg(0)->Arg(100)->Arg(400);

// Refresh exchanges of a live value whose refresh is one read of its block,
// as a host makes them: the get that asks the controller (GSDP_REFRESH), the
// polls until the property is reported, the get of the value.  Arguments:
// exchanges per iteration, and how long the host waits before its first poll
// (0: it polls every 10 ms from the start; 150: it asks once the exchange is
// surely done, so that a profile counts one poll per exchange).
void BM_RefreshExchange(benchmark::State& state)
{
    const unsigned property = 0x40005;
    const unsigned exchanges = static_cast<unsigned>(state.range(0));
    const auto firstPoll = std::chrono::milliseconds(state.range(1));
    CachedSession session(property, 0);
    NorbDevice* device = session.device;
    const auto poll = [&] {
        unsigned ids[512], codes[512];
        const unsigned n = device->pollUpdatedProperties(ids, codes, 512);
        return std::find(ids, ids + n, property) != ids + n;
    };
    unsigned polls = 0, failed = 0;
    const unsigned servedBefore = session.slave.served();
    const double slaveBefore = session.slave.threadCpuSeconds();
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        for (unsigned i = 0; i < exchanges; ++i) {
            VelorVariant v = {};
            if (device->getPropertyAspect(property, 1, &v, GSDP_REFRESH) != VELOR_E_PENDING) {
                ++failed;
                continue;
            }
            std::this_thread::sleep_for(firstPoll.count() ? firstPoll : std::chrono::milliseconds(10));
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            for (++polls; !poll() && std::chrono::steady_clock::now() < deadline; ++polls)
                std::this_thread::sleep_for(std::chrono::milliseconds(firstPoll.count() ? 1 : 10));
            failed += VELOR_FAILED(device->getPropertyAspect(property, 1, &v, 0));
        }
    }
    const double total = static_cast<double>(state.iterations() * exchanges);
    const double cpu = processCpuSeconds() - cpuBefore - (session.slave.threadCpuSeconds() - slaveBefore);
    if (failed != 0)
        state.SkipWithError("a refresh failed");
    state.counters["cpu_us_per_exchange"] = 1e6 * cpu / total;
    state.counters["host_polls_per_exchange"] = polls / total;
    state.counters["reads_per_exchange"] = (session.slave.served() - servedBefore) / total;
}
BENCHMARK(BM_RefreshExchange)->Args({20, 0})->Args({10, 150})->Args({30, 150})->Iterations(1)->UseRealTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
