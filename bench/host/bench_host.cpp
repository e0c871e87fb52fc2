// What a host pays: the plugin measured through the loaded library.  The
// program loads build/libPluginZunt.so with dlopen, as a host does, and
// reaches it only through the six exports and the virtual slots of the
// protocol handler and the device session; it never links the plugin's
// sources, so the figures include what a shared library costs (thread-local
// storage through __tls_get_addr, calls through the PLT, its own copy of
// the allocator's callers).
//
// Google Benchmark with counters:
// - BM_BuildDevice50: 50 sessions built on one handler, the median build
//   and the memory each session adds and what is left after the last goes
//   (one iteration; its own figures in counters);
// - BM_CachedGet/records/flags: a get of a fresh value answered from the
//   property cache, behind 0, 100 or 400 other records;
// - BM_RefreshExchangeCpu: CPU per refresh exchange over the pty slave,
//   beside libmodbus's master behind a worker thread with the same two
//   hand-offs and the same poll pause, and beside libmodbus's master back
//   to back, in one run, as ratios.
//
// `bench_host --profile=cached-get|exchange|worker-master` runs one fixed
// amount of work between callgrind's zeroing and dumping of its counts, for
// `valgrind --tool=callgrind` (see run-host-bench.sh).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <valgrind/callgrind.h>

#include "processcpu.h"
#include "hostsession.h"
#include "processmemory.h"
#include "velorresultcodes.h"
#include "workermaster.h"

namespace {

// A setting with a lifetime of 100 s: it stays fresh through the benchmark.
constexpr unsigned kCachedProperty = 0x20018;
// A live value that depends on no other (a refresh of one that does reads
// the dependency's block first when that value is stale), so that a refresh
// is one read of its block.
constexpr unsigned kRefreshedProperty = 0x20001;
constexpr unsigned kSessions = 50;
// The plugin worker's pause when a poll finds no reply yet.
constexpr std::chrono::milliseconds kWorkerPollPause(80);

// Process CPU since construction without the simulated controller's thread.
class CpuWithoutController {
public:
    explicit CpuWithoutController(const SimulatedTorva& controller)
        : m_controller(controller), m_process(processCpuSeconds()), m_slave(controller.threadCpuSeconds())
    {
    }
    double seconds() const
    {
        return (processCpuSeconds() - m_process) - (m_controller.threadCpuSeconds() - m_slave);
    }

private:
    const SimulatedTorva& m_controller;
    double m_process;
    double m_slave;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

std::u16string addressText(unsigned address)
{
    const std::string digits = std::to_string(address);
    return std::u16string(digits.begin(), digits.end());
}

// ---- buildDevice with 50 sessions alive -----------------------------------

struct BuildRound {
    BuildRound() { ms.reserve(kSessions); }
    std::vector<double> ms;  // each build, in order
    double residentGrowth = 0;
    double mallocGrowth = 0;
};

// Builds kSessions sessions (addresses 1 to 50) on `handler`, timing each.
BuildRound buildSessions(LoadedHandler& handler, std::vector<VELORBaseDevice*>& sessions)
{
    BuildRound round;
    const double resident = static_cast<double>(residentBytes());
    const double inUse = static_cast<double>(mallocInUse());
    for (unsigned address = 1; address <= kSessions; ++address) {
        const std::u16string options = addressText(address);
        const auto start = std::chrono::steady_clock::now();
        VELORBaseDevice* device = handler->buildDevice(u"Torva", options.c_str(), 0);
        round.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        sessions.push_back(device);
    }
    round.residentGrowth = static_cast<double>(residentBytes()) - resident;
    round.mallocGrowth = static_cast<double>(mallocInUse()) - inUse;
    return round;
}

void destroySessions(LoadedHandler& handler, std::vector<VELORBaseDevice*>& sessions)
{
    for (VELORBaseDevice* device : sessions)
        handler->destroyDevice(device);
    sessions.clear();
}

// Two rounds: the first on a heap that has never held a session (what the
// first sessions of a host pay), the second on the heap the first round
// left (a host that closes and opens sessions).  The growth per session is
// the first round's.  What is left is measured against the state before the
// handler was asked for: after the first round's last session went (the
// handler and its worker, made with the first session, still there), and
// after the second round and the handler's release.  Before all that, one
// handler with one session comes and goes: what the process keeps of it
// (the library's first-use statics, the worker thread's cached stack and
// thread-local blocks) is paid once, not per session.
void BM_BuildDevice50(benchmark::State& state)
{
    // dlopen's own blocks are not the sessions'.
    loadPlugin();
    const double onceBefore = static_cast<double>(mallocInUse());
    {
        LoadedHandler handler;
        handler->destroyDevice(handler->buildDevice(u"Torva", u"1", 0));
    }
    const double once = static_cast<double>(mallocInUse()) - onceBefore;
    for (auto _ : state) {
        BuildRound first, second;
        std::vector<VELORBaseDevice*> sessions;
        sessions.reserve(kSessions);
        double residentLeft = 0, mallocLeft = 0;
        const double resident = static_cast<double>(residentBytes());
        const double inUse = static_cast<double>(mallocInUse());
        {
            LoadedHandler handler;
            first = buildSessions(handler, sessions);
            if (std::count(sessions.begin(), sessions.end(), nullptr) != 0)
                state.SkipWithError("buildDevice gave no session");
            destroySessions(handler, sessions);
            residentLeft = static_cast<double>(residentBytes()) - resident;
            mallocLeft = static_cast<double>(mallocInUse()) - inUse;
            second = buildSessions(handler, sessions);
            destroySessions(handler, sessions);
        }

        double total = 0;
        for (double ms : first.ms)
            total += ms;
        state.SetIterationTime(total / 1000);
        state.counters["build_ms_median"] = median(first.ms);
        state.counters["build_ms_min"] = *std::min_element(first.ms.begin(), first.ms.end());
        state.counters["build_ms_max"] = *std::max_element(first.ms.begin(), first.ms.end());
        state.counters["build_ms_median_again"] = median(second.ms);
        state.counters["rss_kib_per_session"] = first.residentGrowth / 1024 / kSessions;
        state.counters["malloc_kib_per_session"] = first.mallocGrowth / 1024 / kSessions;
        state.counters["rss_kib_left"] = residentLeft / 1024;
        state.counters["malloc_bytes_left"] = mallocLeft;
        state.counters["rss_kib_left_released"] = (static_cast<double>(residentBytes()) - resident) / 1024;
        state.counters["malloc_bytes_left_released"] = static_cast<double>(mallocInUse()) - inUse;
        state.counters["malloc_bytes_once"] = once;
    }
}
BENCHMARK(BM_BuildDevice50)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- cached get -----------------------------------------------------------

// A session that holds kCachedProperty fresh in its cache behind the records
// of the first `others` other listed properties that it read before.
struct CachedFixture {
    HostSession session;
    unsigned recordsBefore = 0;

    explicit CachedFixture(unsigned others)
    {
        std::vector<unsigned> before;
        for (unsigned id : session.propertyList())
            if (before.size() < others && id != kCachedProperty)
                before.push_back(id);
        session.readAll(before);
        for (unsigned id : before)
            recordsBefore += session.cached(id);
        session.readAll({kCachedProperty});
    }
};

// Built once per record count and kept for every flag and repetition: the
// filling reads take seconds.
std::map<unsigned, std::unique_ptr<CachedFixture>>& cachedFixtures()
{
    static std::map<unsigned, std::unique_ptr<CachedFixture>> fixtures;
    return fixtures;
}

CachedFixture& cachedFixture(unsigned others)
{
    std::unique_ptr<CachedFixture>& f = cachedFixtures()[others];
    if (!f)
        f.reset(new CachedFixture(others));
    return *f;
}

void BM_CachedGet(benchmark::State& state)
{
    CachedFixture& fixture = cachedFixture(static_cast<unsigned>(state.range(0)));
    VELORBaseDevice* device = fixture.session.device();
    const GetSetDevicePropertyFlags flags = static_cast<GetSetDevicePropertyFlags>(state.range(1));
    VelorVariant v = {};
    unsigned r = device->getPropertyAspect(kCachedProperty, kAspectValue, &v, flags);
    if (VELOR_FAILED(r) || !fixture.session.cached(kCachedProperty)) {
        state.SkipWithError("the value is not cached");
        return;
    }
    for (auto _ : state) {
        r = device->getPropertyAspect(kCachedProperty, kAspectValue, &v, flags);
        benchmark::DoNotOptimize(r);
    }
    state.counters["records_before"] = fixture.recordsBefore;
    // A fresh value from the cache still at the end: the milliseconds of
    // its lifetime left.
    state.counters["remaining_ms"] = device->getPropertyAspect(kCachedProperty, kAspectValue, &v, 0);
}
BENCHMARK(BM_CachedGet)->ArgsProduct({{0, 100, 400}, {0, GSDP_CACHED_ONLY}})->ArgNames({"records", "flags"});

// ---- CPU per refresh exchange ---------------------------------------------

// A session that has read kRefreshedProperty and its dependencies once,
// with libmodbus's masters on the same pty reading the block that the
// refresh reads.
struct ExchangeFixture {
    HostSession session;
    uint16_t start = 0;
    uint16_t count = 0;
    std::unique_ptr<LibmodbusMaster> master;
    std::unique_ptr<WorkerMaster> worker;

    ExchangeFixture()
    {
        session.readAll({kRefreshedProperty});
        session.refresh(kRefreshedProperty);
        const std::vector<unsigned char> request = session.controller().requests().back();
        start = static_cast<uint16_t>(request[2] << 8 | request[3]);
        count = static_cast<uint16_t>(request[4] << 8 | request[5]);
        master.reset(new LibmodbusMaster(session.controller().hostFd(), 1, start, count));
        worker.reset(new WorkerMaster(*master, kWorkerPollPause));
    }
};

struct ExchangeTally {
    double cpu = 0;
    unsigned exchanges = 0;  // requests the controller served
    unsigned handovers = 0;  // requests the host handed over and saw completed
    unsigned polls = 0;
    bool failed = false;

    void add(const PollOutcome& o)
    {
        ++handovers;
        polls += o.polls;
        failed = failed || !o.done;
    }
    double cpuUs() const { return exchanges ? cpu / exchanges * 1e6 : 0; }
    double pollsPerHandover() const { return handovers ? static_cast<double>(polls) / handovers : 0; }
};

// Waits until the controller has served nothing new for a while: a read that
// the worker still has in hand belongs to the block that queued it, and the
// next block must find the link to itself.
void settleLink(const SimulatedTorva& controller)
{
    unsigned served = controller.served();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const unsigned now = controller.served();
        if (now == served)
            return;
        served = now;
    }
}

// `n` hand-overs by `exchange`, the link settled, counted per exchange the
// controller served; the CPU includes the settling, alike for both.
template <typename Exchange>
void pacedExchanges(ExchangeFixture& f, unsigned n, ExchangeTally& tally, Exchange exchange)
{
    const unsigned servedBefore = f.session.controller().served();
    CpuWithoutController cpu(f.session.controller());
    for (unsigned i = 0; i < n; ++i)
        tally.add(exchange());
    settleLink(f.session.controller());
    tally.cpu += cpu.seconds();
    tally.exchanges += f.session.controller().served() - servedBefore;
}

void pluginExchanges(ExchangeFixture& f, unsigned n, ExchangeTally& tally)
{
    pacedExchanges(f, n, tally, [&] { return f.session.refresh(kRefreshedProperty); });
}

void workerMasterExchanges(ExchangeFixture& f, unsigned n, ExchangeTally& tally)
{
    pacedExchanges(f, n, tally, [&] {
        f.worker->submit();
        return pollUntil([&] { return f.worker->takeCompletion(); });
    });
}

void backToBackExchanges(ExchangeFixture& f, unsigned n, ExchangeTally& tally)
{
    CpuWithoutController cpu(f.session.controller());
    for (unsigned i = 0; i < n; ++i)
        tally.failed = tally.failed || !f.master->read();
    tally.cpu += cpu.seconds();
    tally.exchanges += n;
}

// Blocks of each in turn, so that a change of the machine's load falls on
// all alike.  CPU is the process's minus the simulated controller's thread
// (pthread_getcpuclockid): the host thread, the plugin's worker or the
// reference's worker.
void BM_RefreshExchangeCpu(benchmark::State& state)
{
    const unsigned blocks = 5, perBlock = 10, backToBackPerBlock = 200;
    ExchangeFixture f;
    ExchangeTally plugin, worker, backToBack;
    for (auto _ : state) {
        for (unsigned b = 0; b < blocks; ++b) {
            pluginExchanges(f, perBlock, plugin);
            workerMasterExchanges(f, perBlock, worker);
            backToBackExchanges(f, backToBackPerBlock, backToBack);
        }
    }
    if (plugin.failed || worker.failed || backToBack.failed)
        state.SkipWithError("an exchange failed");
    state.counters["block_start"] = f.start;
    state.counters["block_count"] = f.count;
    state.counters["plugin_cpu_us"] = plugin.cpuUs();
    state.counters["worker_master_cpu_us"] = worker.cpuUs();
    state.counters["back_to_back_cpu_us"] = backToBack.cpuUs();
    state.counters["ratio_to_worker_master"] = plugin.cpuUs() / worker.cpuUs();
    state.counters["ratio_to_back_to_back"] = plugin.cpuUs() / backToBack.cpuUs();
    state.counters["host_polls_plugin"] = plugin.pollsPerHandover();
    state.counters["host_polls_worker_master"] = worker.pollsPerHandover();
    // Reads on the link per refresh the host asked for: 1 when a refresh is
    // one read.
    state.counters["reads_per_refresh"] = static_cast<double>(plugin.exchanges) / plugin.handovers;
}
BENCHMARK(BM_RefreshExchangeCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// ---- callgrind profiles ---------------------------------------------------

int profile(const std::string& what)
{
    if (what == "cached-get") {
        CachedFixture& fixture = cachedFixture(0);
        VELORBaseDevice* device = fixture.session.device();
        VelorVariant v = {};
        for (int i = 0; i < 100; ++i)
            device->getPropertyAspect(kCachedProperty, kAspectValue, &v, 0);
        CALLGRIND_ZERO_STATS;
        for (int i = 0; i < 10000; ++i)
            device->getPropertyAspect(kCachedProperty, kAspectValue, &v, 0);
        CALLGRIND_DUMP_STATS_AT("cached-get x10000");
        cachedFixtures().clear();
        return 0;
    }
    if (what == "exchange" || what == "worker-master") {
        ExchangeFixture f;
        ExchangeTally tally;
        CALLGRIND_ZERO_STATS;
        if (what == "exchange")
            pluginExchanges(f, 20, tally);
        else
            workerMasterExchanges(f, 20, tally);
        CALLGRIND_DUMP_STATS_AT("exchanges x20");
        return tally.failed ? 1 : 0;
    }
    std::fprintf(stderr, "--profile=cached-get|exchange|worker-master\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const char kProfile[] = "--profile=";
    if (argc > 1 && std::strncmp(argv[1], kProfile, sizeof kProfile - 1) == 0)
        return profile(argv[1] + sizeof kProfile - 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    // The sessions go before the library is unloaded at exit.
    cachedFixtures().clear();
    benchmark::Shutdown();
    return 0;
}
