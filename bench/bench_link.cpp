// Exchanges per second and CPU time per exchange of the link engine: one
// read of 16 registers at a time through handler, pending queue, worker,
// frames and hand-over to a session double, over an in-memory link that
// answers at once and over a pseudo-terminal against libmodbus serving as
// the controller.  Beside them, the same read done by libmodbus's own master
// against the same slave over the same pty, and a benchmark that measures
// both in one run and reports their ratio.
//
// CPU time is the process's (every thread: the bench thread, the worker and
// the libmodbus slave), so that the worker's share counts as it would in a
// host.  Last, the pending queue alone: what keeping the writes of one
// register in their order costs an urgent write queued behind others.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <modbus/modbus.h>

#include "processcpu.h"
#include "devicedouble.h"
#include "linkclock.h"
#include "norbdevicetransaction.h"
#include "norbprotocolhandler.h"
#include "norbtransactionqueue.h"
#include "ptymodbusslave.h"
#include "scriptedlink.h"
#include "testframes.h"

namespace {

const unsigned short kStart = 0x3000;
const unsigned short kCount = 16;

// A handler with one session double on slave 1; exchange(k) queues k reads
// at once (as a session does that needs several blocks) and waits until the
// session has collected all of them.
class Engine {
public:
    Engine() : handler(u"TORVA", &binder)
    {
        device = static_cast<DeviceDouble*>(handler.buildDevice(u"bench", u"1", 0));
    }
    ~Engine() { handler.destroyDevice(device); }

    bool exchange(int k)
    {
        for (int i = 0; i < k; ++i)
            handler.addTransaction(new DeviceTransaction(DeviceTransaction::Read, 1, kStart, kCount), false);
        const bool done = device->waitForCollected(static_cast<size_t>(k), 30000);
        for (DeviceTransaction* c : device->releaseCollected()) {
            ok = ok && c->errorCode() == 0 && c->payloadData().size() == 2u * kCount;
            delete c;
        }
        return done && ok;
    }

    DeviceDoubleBinder binder;
    NorbProtocolHandler handler;
    DeviceDouble* device = nullptr;
    bool ok = true;
};

// libmodbus's RTU master on the host's end of the slave's pty.
class LibmodbusMaster {
public:
    explicit LibmodbusMaster(PtyModbusSlave& slave)
    {
        m_ctx = modbus_new_rtu("/dev/null", 115200, 'N', 8, 1);
        modbus_set_slave(m_ctx, 1);
        modbus_set_socket(m_ctx, slave.hostFd());
        modbus_set_response_timeout(m_ctx, 1, 0);
    }
    ~LibmodbusMaster()
    {
        // The descriptor belongs to the slave object.
        modbus_set_socket(m_ctx, -1);
        modbus_free(m_ctx);
    }
    bool exchange()
    {
        uint16_t registers[kCount];
        return modbus_read_input_registers(m_ctx, kStart, kCount, registers) == kCount;
    }

private:
    modbus_t* m_ctx = nullptr;
};

std::vector<uint16_t> image()
{
    std::vector<uint16_t> words;
    for (uint16_t i = 0; i < kCount; ++i)
        words.push_back(static_cast<uint16_t>(0x1111 * i + 7));
    return words;
}

// libmodbus serving the register image as slave 1; null (and the benchmark
// marked failed) when the pty or libmodbus cannot be set up.
std::unique_ptr<PtyModbusSlave> startSlave(benchmark::State& state)
{
    std::unique_ptr<PtyModbusSlave> slave(new PtyModbusSlave(1));
    if (!slave->running()) {
        state.SkipWithError(slave->error().c_str());
        return nullptr;
    }
    slave->setRegisters(kStart, image());
    return slave;
}

// CPU of the process, and of the process without the libmodbus slave's
// thread (the controller's share), from the start of a measurement.
class CpuMeter {
public:
    explicit CpuMeter(const PtyModbusSlave* slave = nullptr) : m_slave(slave) { restart(); }
    void restart()
    {
        m_process = processCpuSeconds();
        m_slaveStart = m_slave != nullptr ? m_slave->threadCpuSeconds() : 0;
    }
    double process() const { return processCpuSeconds() - m_process; }
    double withoutSlave() const
    {
        const double slave = m_slave != nullptr ? m_slave->threadCpuSeconds() - m_slaveStart : 0;
        return process() - slave;
    }

private:
    const PtyModbusSlave* m_slave;
    double m_process = 0;
    double m_slaveStart = 0;
};

void reportPerExchange(benchmark::State& state, long exchanges, double cpu, double cpuWithoutSlave)
{
    state.counters["exchanges/s"] =
        benchmark::Counter(static_cast<double>(exchanges), benchmark::Counter::kIsRate);
    state.counters["cpu_us/exch"] = cpu / static_cast<double>(exchanges) * 1e6;
    state.counters["cpu_us/exch_no_slave"] = cpuWithoutSlave / static_cast<double>(exchanges) * 1e6;
}

// Runs batches of reads (the benchmark's argument: how many are queued at
// once) through `engine` and reports per exchange.
void runEngineBatches(benchmark::State& state, Engine& engine, const PtyModbusSlave* slave)
{
    const int batch = static_cast<int>(state.range(0));
    CpuMeter cpu(slave);
    for (auto _ : state)
        if (!engine.exchange(batch))
            state.SkipWithError("exchange failed");
    const long exchanges = static_cast<long>(state.iterations()) * batch;
    reportPerExchange(state, exchanges, cpu.process(), cpu.withoutSlave());
}

void BM_EngineInMemoryLink(benchmark::State& state)
{
    Engine engine;
    ScriptedLink link;
    const Exchange answer = Exchange::reply(readReply(1, image()));
    link.setResponder([&](const Bytes&) { return answer; });
    link.install(&engine.handler);
    runEngineBatches(state, engine, nullptr);
}

void BM_EnginePtyLibmodbusSlave(benchmark::State& state)
{
    std::unique_ptr<PtyModbusSlave> slave = startSlave(state);
    if (!slave)
        return;
    Engine engine;
    slave->install(&engine.handler);
    runEngineBatches(state, engine, slave.get());
}

void BM_LibmodbusMasterPtyLibmodbusSlave(benchmark::State& state)
{
    std::unique_ptr<PtyModbusSlave> started = startSlave(state);
    if (!started)
        return;
    LibmodbusMaster master(*started);
    CpuMeter cpu(started.get());
    for (auto _ : state)
        if (!master.exchange())
            state.SkipWithError("exchange failed");
    reportPerExchange(state, static_cast<long>(state.iterations()), cpu.process(), cpu.withoutSlave());
}

// Both over one slave in one run, alternating blocks so that a change of
// machine load falls on both alike.  Arg: reads the engine gets queued at
// once.  Reports CPU microseconds per exchange of each, without the slave's
// thread, and the ratio engine / libmodbus.
void BM_PtyCpuRatioEngineToLibmodbus(benchmark::State& state)
{
    const int batch = static_cast<int>(state.range(0));
    const int block = batch > 1 ? batch : 10;
    std::unique_ptr<PtyModbusSlave> started = startSlave(state);
    if (!started)
        return;
    PtyModbusSlave& slave = *started;
    Engine engine;
    slave.install(&engine.handler);
    LibmodbusMaster master(slave);
    double engineCpu = 0, masterCpu = 0;
    long exchanges = 0;
    for (auto _ : state) {
        CpuMeter cpu(&slave);
        for (int done = 0; done < block; done += batch)
            if (!engine.exchange(batch))
                state.SkipWithError("engine exchange failed");
        engineCpu += cpu.withoutSlave();
        cpu.restart();
        for (int i = 0; i < block; ++i)
            if (!master.exchange())
                state.SkipWithError("libmodbus exchange failed");
        masterCpu += cpu.withoutSlave();
        exchanges += block;
    }
    const double engineUs = engineCpu / static_cast<double>(exchanges) * 1e6;
    const double masterUs = masterCpu / static_cast<double>(exchanges) * 1e6;
    state.counters["engine_cpu_us"] = engineUs;
    state.counters["libmodbus_cpu_us"] = masterUs;
    state.counters["ratio"] = masterUs > 0 ? engineUs / masterUs : 0;
}

// The floor under every pty exchange of the engine: its first poll, made
// right after the request, cannot find a reply yet, so each exchange holds
// one 80 ms pause on the worker's clock.  What that pause alone costs here:
void BM_PausedPollFloor(benchmark::State& state)
{
    LinkClock& clock = steadyLinkClock();
    CpuMeter cpu;
    for (auto _ : state)
        clock.pause(LinkClock::Milliseconds(80));
    reportPerExchange(state, static_cast<long>(state.iterations()), cpu.process(), cpu.process());
}

// libmodbus's master with the engine's rhythm: one exchange every 80 ms,
// CPU counted over the exchanges only (not the sleeps between them).
void BM_LibmodbusMaster80msApart(benchmark::State& state)
{
    std::unique_ptr<PtyModbusSlave> started = startSlave(state);
    if (!started)
        return;
    PtyModbusSlave& slave = *started;
    LibmodbusMaster master(slave);
    double cpu = 0, cpuWithoutSlave = 0;
    for (auto _ : state) {
        state.PauseTiming();
        steadyLinkClock().pause(LinkClock::Milliseconds(80));
        state.ResumeTiming();
        CpuMeter meter(&slave);
        if (!master.exchange())
            state.SkipWithError("exchange failed");
        cpu += meter.process();
        cpuWithoutSlave += meter.withoutSlave();
    }
    reportPerExchange(state, static_cast<long>(state.iterations()), cpu, cpuWithoutSlave);
}

}  // namespace

// The pending queue alone: an urgent write queued and taken out again while
// n writes of other registers of its slave wait below it (a host that sets
// a value urgently behind a batch of settings).  Args: n, and 1 to keep the
// writes of one register in their order (enqueueInWriteOrder, which walks
// those n and raises none of them), 0 for the plain insert.
void BM_UrgentWriteBehindPendingWrites(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const bool inWriteOrder = state.range(1) != 0;
    TransactionQueue queue;
    std::vector<std::unique_ptr<DeviceTransaction>> pending;
    for (int i = 0; i < n; ++i) {
        pending.emplace_back(
            new DeviceTransaction(DeviceTransaction::Write, 1, static_cast<unsigned short>(0x2000 + i), 1));
        queue.enqueue(pending.back().get(), false);
    }
    DeviceTransaction urgent(DeviceTransaction::Write, 1, 0x2100, 1);
    for (auto _ : state) {
        if (inWriteOrder)
            queue.enqueueInWriteOrder(&urgent, true);
        else
            queue.enqueue(&urgent, true);
        benchmark::DoNotOptimize(queue.takeNextTransaction());
    }
    std::vector<DeviceTransaction*> rest;
    queue.takeEverything(rest);
}

// The raise at its dearest: n read-modify-writes of one register wait below
// an urgent write of that register (a host that moves a slider on a nibble
// setting, then sets the setting urgently), so every one of them and the read
// each merges into go up.  Each iteration queues the n pairs afresh (outside
// the timing), then times the urgent write's enqueue alone.  Arg: n.
void BM_UrgentWriteRaisingEveryPendingWriteOfItsRegister(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    TransactionQueue queue;
    std::vector<std::unique_ptr<DeviceTransaction>> pending;
    std::vector<DeviceTransaction*> taken;
    unsigned id = 1;
    for (auto _ : state) {
        state.PauseTiming();
        pending.clear();
        for (int i = 0; i < n; ++i) {
            pending.emplace_back(new DeviceTransaction(DeviceTransaction::Read, 1, 0x2050, 16));
            pending.back()->setTransactionID(id++);
            pending.back()->setPriority(11);
            queue.enqueueInWriteOrder(pending.back().get(), false);
            pending.emplace_back(new DeviceTransaction(DeviceTransaction::Write, 1, 0x2058, 1));
            pending.back()->setTransactionID(id++);
            pending.back()->setPrecedingRead(id - 2);
            queue.enqueueInWriteOrder(pending.back().get(), false);
        }
        pending.emplace_back(new DeviceTransaction(DeviceTransaction::Write, 1, 0x2058, 1));
        pending.back()->setTransactionID(id++);
        DeviceTransaction* urgent = pending.back().get();
        state.ResumeTiming();
        queue.enqueueInWriteOrder(urgent, true);
        state.PauseTiming();
        taken.clear();
        queue.takeEverything(taken);
        if (taken.size() != pending.size() ||
            std::any_of(taken.begin(), taken.end(), [](const DeviceTransaction* t) {
                return t->priority() != TransactionQueue::kUrgentPriority;
            }))
            state.SkipWithError("the pending writes did not go up");
        state.ResumeTiming();
    }
}

BENCHMARK(BM_PausedPollFloor)->Iterations(25)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibmodbusMaster80msApart)->Iterations(25)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineInMemoryLink)->Arg(1)->Arg(16)->UseRealTime()->Unit(benchmark::kMicrosecond);
// A pty exchange waits for its first poll pause (80 ms) while libmodbus
// answers, so few iterations give a steady figure.
BENCHMARK(BM_EnginePtyLibmodbusSlave)->Arg(1)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnginePtyLibmodbusSlave)->Arg(16)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibmodbusMasterPtyLibmodbusSlave)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PtyCpuRatioEngineToLibmodbus)->Arg(1)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PtyCpuRatioEngineToLibmodbus)->Arg(16)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_UrgentWriteBehindPendingWrites)->Args({0, 0})->Args({0, 1})->Args({64, 0})->Args({64, 1});
BENCHMARK(BM_UrgentWriteRaisingEveryPendingWriteOfItsRegister)
    ->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
