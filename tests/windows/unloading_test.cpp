// Unloading PluginZunt.dll while its workers run, each case in a process of
// its own (this program started again with the case's name), since a case
// may leave the module loaded or end its process with handlers held:
//   - FreeLibrary with a live handler and device returns at once: the
//     worker keeps the module loaded and goes on; the process exits cleanly;
//   - release, then FreeLibrary: the module is unloaded and no thread of the
//     plugin is left;
//   - a process that exits with handlers held exits at once with status 0.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "velorprotocolhandlerinterface.h"
#include "velorresultcodes.h"

namespace {

typedef std::chrono::steady_clock Clock;

long long millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A silent controller: every request is accepted, nothing ever answers, so
// the worker stays inside its exchanges.
std::atomic<unsigned> g_linkCalls{0};
unsigned VELOR_STDCALL acceptAll(unsigned, const unsigned char*, unsigned length)
{
    ++g_linkCalls;
    return length;
}
unsigned VELOR_STDCALL nothingWaiting(unsigned, unsigned char*, unsigned)
{
    ++g_linkCalls;
    return 0;
}

unsigned threadsOfThisProcess()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    unsigned count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ++count;
    CloseHandle(snapshot);
    return count;
}

bool pluginLoaded() { return GetModuleHandleW(L"PluginZunt.dll") != nullptr; }

// The plugin loaded, one handler with a device and its worker, which a read
// keeps busy with the silent controller unless `busy` is false.
struct LivePlugin {
    HMODULE module = nullptr;
    unsigned (*queryInterface)(const char16_t*, VELORProtocolHandlerInterface**) = nullptr;
    unsigned (*releaseInterface)(VELORProtocolHandlerInterface*) = nullptr;
    VELORProtocolHandlerInterface* handler = nullptr;
    VELORBaseDevice* device = nullptr;

    bool open(bool busy = true)
    {
        module = LoadLibraryA(ZUNT_PLUGIN_PATH);
        if (module == nullptr)
            return false;
        queryInterface = reinterpret_cast<decltype(queryInterface)>(
            reinterpret_cast<void*>(GetProcAddress(module, "ulkplugin_QueryInterface")));
        releaseInterface = reinterpret_cast<decltype(releaseInterface)>(
            reinterpret_cast<void*>(GetProcAddress(module, "ulkplugin_ReleaseInterface")));
        if (queryInterface == nullptr || releaseInterface == nullptr || queryInterface(u"TORVA", &handler) != 0 ||
            handler == nullptr)
            return false;
        handler->setTxHandler(acceptAll, 0);
        handler->setRxHandler(nothingWaiting, 0);
        device = handler->buildDevice(u"unloading", u"1", 0);
        if (device == nullptr)
            return false;
        if (!busy)
            return true;
        VelorVariant v = {};
        if (device->getPropertyAspect(0x20001, 1, &v, 0) != VELOR_E_PENDING)
            return false;
        const Clock::time_point start = Clock::now();
        while (g_linkCalls.load() == 0 && millisecondsSince(start) < 5000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return g_linkCalls.load() > 0;
    }
};

int failCase(const char* what)
{
    std::printf("case failed: %s\n", what);
    std::fflush(stdout);
    return 1;
}

int freeLibraryWithLiveHandler()
{
    LivePlugin plugin;
    if (!plugin.open())
        return failCase("plugin with a busy worker");
    const Clock::time_point start = Clock::now();
    FreeLibrary(plugin.module);
    const long long ms = millisecondsSince(start);
    std::printf("FreeLibrary with a live handler returned after %lld ms\n", ms);
    if (ms >= 1000)
        return failCase("FreeLibrary waited for the worker");
    if (!pluginLoaded())
        return failCase("the module was unmapped under its running worker");
    // The worker goes on, in a module that stays mapped.
    const unsigned calls = g_linkCalls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (g_linkCalls.load() == calls)
        return failCase("the worker stopped calling the link");
    std::fflush(stdout);
    return 0;
}

int releaseThenFreeLibrary()
{
    const unsigned before = threadsOfThisProcess();
    LivePlugin plugin;
    // An idle worker: a busy one would only make the release wait for its
    // exchange with the silent controller.
    if (!plugin.open(false))
        return failCase("plugin with a worker");
    if (threadsOfThisProcess() <= before)
        return failCase("the worker thread is not seen");
    plugin.handler->destroyDevice(plugin.device);
    if (plugin.releaseInterface(plugin.handler) != 0)
        return failCase("ReleaseInterface");
    if (!FreeLibrary(plugin.module))
        return failCase("FreeLibrary");
    if (pluginLoaded())
        return failCase("the module is still loaded");
    const unsigned after = threadsOfThisProcess();
    std::printf("threads: %u before loading, %u after unloading\n", before, after);
    std::fflush(stdout);
    return after == before ? 0 : failCase("a thread was left running");
}

int exitWithHandlersHeld()
{
    LivePlugin first, second;
    if (!first.open() || !second.open())
        return failCase("plugin with busy workers");
    std::fflush(stdout);
    return 0;  // exit() with both handlers, their devices and workers live
}

struct Case {
    const char* name;
    int (*run)();
};
const Case kCases[] = {
    {"free-library-with-live-handler", freeLibraryWithLiveHandler},
    {"release-then-free-library", releaseThenFreeLibrary},
    {"exit-with-handlers-held", exitWithHandlersHeld},
};
const char kCaseOption[] = "--unloading-case=";

struct Outcome {
    DWORD exitCode;
    long long milliseconds;
};

// Runs this program once more with one case; its output joins ours.
Outcome runCase(const char* name)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" ";
    for (const char* c = kCaseOption; *c; ++c)
        commandLine += static_cast<wchar_t>(*c);
    for (const char* c = name; *c; ++c)
        commandLine += static_cast<wchar_t>(*c);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    const Clock::time_point start = Clock::now();
    if (!CreateProcessW(self, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return {~0u, 0};
    Outcome outcome = {~0u, 0};
    if (WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0) {
        outcome.milliseconds = millisecondsSince(start);
        GetExitCodeProcess(process.hProcess, &outcome.exitCode);
    } else {
        TerminateProcess(process.hProcess, 99);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return outcome;
}

TEST(Unloading, FreeLibraryWithALiveHandlerReturnsAtOnceAndTheProcessGoesOn)
{
    const Outcome o = runCase("free-library-with-live-handler");
    EXPECT_EQ(o.exitCode, 0u);
}

TEST(Unloading, ReleaseThenFreeLibraryLeavesNothingRunning)
{
    const Outcome o = runCase("release-then-free-library");
    EXPECT_EQ(o.exitCode, 0u);
}

TEST(Unloading, ProcessExitWithHandlersHeldEndsAtOnceWithStatusZero)
{
    const Outcome o = runCase("exit-with-handlers-held");
    EXPECT_EQ(o.exitCode, 0u);
    // Starting the process is most of it; a join of the workers at exit
    // would add seconds.
    EXPECT_LT(o.milliseconds, 2500) << "the process took " << o.milliseconds << " ms to run and exit";
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], kCaseOption, sizeof kCaseOption - 1) == 0)
            for (const Case& c : kCases)
                if (std::strcmp(argv[i] + sizeof kCaseOption - 1, c.name) == 0)
                    return c.run();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
