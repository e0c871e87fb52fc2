#include "winhost.h"

#include "hostabi.h"
#include "kernel32.h"
#include "report.h"
#include "simcontroller.h"
#include "stackcheck.h"

namespace {

const unsigned int kChallenge = 0x564C4F52u;
const unsigned int kAnswer = 0x5A554E54u;

// The program's one argument, the DLL's path (default: by name).
const wchar_t* dllPathFrom(const wchar_t* commandLine)
{
    static wchar_t path[512];
    const wchar_t* p = commandLine;
    if (*p == L'"') {
        for (++p; *p != 0 && *p != L'"'; ++p) {
        }
        if (*p == L'"')
            ++p;
    } else {
        while (*p != 0 && *p != L' ' && *p != L'\t')
            ++p;
    }
    while (*p == L' ' || *p == L'\t')
        ++p;
    bool quoted = *p == L'"';
    if (quoted)
        ++p;
    unsigned int n = 0;
    while (p[n] != 0 && n + 1 < sizeof path / sizeof path[0] && !(quoted && p[n] == L'"'))
        path[n] = p[n], ++n;
    while (n > 0 && !quoted && (path[n - 1] == L' ' || path[n - 1] == L'\t'))
        --n;
    path[n] = 0;
    return n > 0 ? path : L"PluginZunt.dll";
}

bool resolveExports(HostModule module, HostPluginExports& e)
{
    struct Entry {
        const char* name;
        void** slot;
    };
    Entry entries[] = {
        {"ulkplugin_QueryPluginKey", reinterpret_cast<void**>(&e.queryPluginKey)},
        {"ulkplugin_QueryPluginName", reinterpret_cast<void**>(&e.queryPluginName)},
        {"ulkplugin_QueryVersion", reinterpret_cast<void**>(&e.queryVersion)},
        {"ulkplugin_QueryProtocols", reinterpret_cast<void**>(&e.queryProtocols)},
        {"ulkplugin_QueryInterface", reinterpret_cast<void**>(&e.queryInterface)},
        {"ulkplugin_ReleaseInterface", reinterpret_cast<void**>(&e.releaseInterface)},
    };
    bool all = true;
    for (const Entry& entry : entries) {
        *entry.slot = GetProcAddress(module, entry.name);
        all = check(*entry.slot != nullptr, Line().text("export ").text(entry.name).text(" found by name")) && all;
    }
    const char* const hiddenNames[] = {"DllMain", "DllMain@12", "_DllMain@12", "g_pPluginZUNT"};
    for (const char* hidden : hiddenNames)
        check(GetProcAddress(module, hidden) == nullptr, Line().text("no export ").text(hidden));
    return all;
}

void checkQueries(const HostPluginExports& e)
{
    unsigned int word = kChallenge;
    unsigned int r = STACK_CHECKED("ulkplugin_QueryPluginKey", e.queryPluginKey(&word));
    check(r == 0 && word == kAnswer, Line().text("handshake: challenge ").hex(kChallenge).text(" -> ").hex(word));
    word = 0x12345678u;
    r = STACK_CHECKED("ulkplugin_QueryPluginKey", e.queryPluginKey(&word));
    check(r == 0 && word == 0x12345678u, Line().text("handshake: another word stays ").hex(word));

    wchar_t text[16] = {};
    r = STACK_CHECKED("ulkplugin_QueryPluginName", e.queryPluginName(text, 16));
    check(r == 0 && sameText(text, L"TORVA"), Line().text("plugin name ").wide(text).text(", result ").hex(r));
    text[0] = L'x';
    r = STACK_CHECKED("ulkplugin_QueryPluginName", e.queryPluginName(text, 5));
    check(r == kResultBufferTooSmall && text[0] == 0,
          Line().text("plugin name into 5 characters: result ").hex(r).text(", empty text"));

    unsigned int version = 0;
    r = STACK_CHECKED("ulkplugin_QueryVersion", e.queryVersion(&version));
    check(r == 0 && version == 16, Line().text("version ").dec(version));

    r = STACK_CHECKED("ulkplugin_QueryProtocols", e.queryProtocols(text, 16));
    check(r == 0 && sameText(text, L"TORVA"), Line().text("protocols ").wide(text));

    const wchar_t* const otherNames[] = {L"torva", L"TORV", L"", L"TORVAX", L"Torva"};
    for (const wchar_t* other : otherNames) {
        HostProtocolHandler* handler = reinterpret_cast<HostProtocolHandler*>(1);
        r = STACK_CHECKED("ulkplugin_QueryInterface", e.queryInterface(other, &handler));
        check(r == 0 && handler == nullptr, Line().text("QueryInterface ").wide(other).text(": no handler"));
    }
}

// Gets a value as a host does: get, poll the updated properties until the
// property is reported, get again.
unsigned int getValue(HostDevice* device, unsigned int property, HostVariant& v, unsigned int timeoutMs)
{
    const unsigned long start = GetTickCount();
    v = HostVariant{};
    unsigned int r = STACK_CHECKED("getPropertyAspect (slot 9)", device->getPropertyAspect(property, kAspectValue, &v, 0));
    while (r == kResultPending && GetTickCount() - start < timeoutMs) {
        unsigned int ids[32], codes[32];
        unsigned int n = STACK_CHECKED("pollUpdatedProperties (slot 12)", device->pollUpdatedProperties(ids, codes, 32));
        bool reported = false;
        for (unsigned int i = 0; i < n; ++i)
            reported = reported || ids[i] == property;
        if (!reported) {
            Sleep(10);
            continue;
        }
        v = HostVariant{};
        r = STACK_CHECKED("getPropertyAspect (slot 9)", device->getPropertyAspect(property, kAspectValue, &v, 0));
    }
    return r;
}

wchar_t g_description[128];

const wchar_t* describe(const HostVariant& v)
{
    g_description[0] = 0;
    HostDescriptionProc proc = v.value.enumeration.describe;
    if (proc != nullptr)
        STACK_CHECKED("description function", proc(v.value.enumeration.value, g_description, 128));
    return g_description;
}

// Values of the image with the scaling of the register map.
struct Expected {
    unsigned int property;
    const char* label;
    unsigned int type;
    float value;  // raw register word times the entry's factor
    const wchar_t* text;  // enumerations: the description
};
const Expected kExpected[] = {
    {0x100, "controller version", kTypeUint8, 40.0f, nullptr},
    {0x20001, "battery voltage (0x87 x 0.1)", kTypeFloat, 13.5f, nullptr},
    {0x40005, "voltage (0x8C x 0.1)", kTypeFloat, 14.0f, nullptr},
    {0x4001D, "battery temperature", kTypeInt16, 23.0f, nullptr},
    {0x40004, "state of charge", kTypeUint16, 87.0f, nullptr},
    {0x20018, "boost voltage (0x90 x 0.1)", kTypeFloat, 14.4f, nullptr},
    {0x20029, "system voltage", kTypeEnum, 0.0f, L"12V"},
    {0x30023, "regulation mode", kTypeEnum, 2.0f, L"ABSORPTION"},
};

float numberOf(const HostVariant& v)
{
    switch (v.type) {
    case kTypeFloat:
        return v.value.f32;
    case kTypeInt8:
        return static_cast<float>(static_cast<signed char>(v.value.bytes[0]));
    case kTypeInt16:
        return static_cast<float>(static_cast<short>(v.value.u32 & 0xFFFF));
    default:
        return static_cast<float>(v.value.u32);
    }
}

bool near(float a, float b) { return a - b < 0.01f && b - a < 0.01f; }

void checkValues(HostDevice* device)
{
    for (const Expected& x : kExpected) {
        HostVariant v;
        unsigned int r = getValue(device, x.property, v, 10000);
        float number = numberOf(v);
        bool ok = !hostFailed(r) && v.type == x.type && near(number, x.value);
        Line line;
        line.text("get ").hex(x.property).text(" ").text(x.label).text(": type ").hex(v.type).text(" value ");
        line.fixed2(number);
        if (x.text != nullptr) {
            const wchar_t* text = describe(v);
            ok = ok && sameText(text, x.text);
            line.text(" ").wide(text);
        }
        check(ok, line.text(", result ").hex(r));
    }
    // A second get comes from the session's memory at once.
    HostVariant v = {};
    unsigned int r = STACK_CHECKED("getPropertyAspect (slot 9)",
                                   device->getPropertyAspect(0x20001, kAspectValue, &v, kFlagCachedOnly));
    check(!hostFailed(r) && near(v.value.f32, 13.5f),
          Line().text("get 0x20001 again from memory: ").fixed2(v.value.f32).text(", result ").hex(r));
}

void checkDescriptionFunction(HostDevice* device)
{
    HostVariant v;
    getValue(device, 0x30023, v, 10000);
    HostDescriptionProc proc = v.value.enumeration.describe;
    if (!check(v.type == kTypeEnum && proc != nullptr, Line().text("regulation mode carries a description function")))
        return;
    wchar_t text[64];
    int known = STACK_CHECKED("description function", proc(1, text, 64));
    check(known == 1 && text[0] != 0, Line().text("description of regulation mode 1: ").wide(text).text(", returns ").dec(known));
    int unknown = STACK_CHECKED("description function", proc(0xFFFF, text, 64));
    check(unknown == 0 && sameText(text, L"Unknown"),
          Line().text("description of an unknown value: ").wide(text).text(", returns ").dec(unknown));
}

// The frame a write of one register must produce.
bool isWriteOf(const simcontroller::Frame& f, unsigned short reg, unsigned short value)
{
    const unsigned char want[] = {simcontroller::kSlave, 0x10, static_cast<unsigned char>(reg >> 8),
                                  static_cast<unsigned char>(reg), 0x00, 0x01, 0x02,
                                  static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    if (f.length != sizeof want + 2)
        return false;
    for (unsigned int i = 0; i < sizeof want; ++i)
        if (f.bytes[i] != want[i])
            return false;
    unsigned short crc = simcontroller::crc16(f.bytes, sizeof want);
    return f.bytes[9] == static_cast<unsigned char>(crc) && f.bytes[10] == static_cast<unsigned char>(crc >> 8);
}

void checkWrite(HostDevice* device)
{
    HostVariant v = {};
    v.type = kTypeFloat;
    v.value.f32 = 14.6f;
    unsigned int r = STACK_CHECKED("setPropertyAspect (slot 10)", device->setPropertyAspect(0x20018, kAspectValue, &v, 0));
    check(r == 0, Line().text("set 0x20018 boost voltage 14.60: result ").hex(r));

    // Both copies of the setting are written: 0x2048 and 0x3016, 146 tenths.
    simcontroller::Frame frames[16];
    bool first = false, second = false;
    const unsigned long start = GetTickCount();
    while (!(first && second) && GetTickCount() - start < 10000) {
        Sleep(10);
        unsigned int n = simcontroller::writeFrames(frames, 16);
        for (unsigned int i = 0; i < n; ++i) {
            first = first || isWriteOf(frames[i], 0x2048, 0x0092);
            second = second || isWriteOf(frames[i], 0x3016, 0x0092);
        }
    }
    check(first, Line().text("write frame 01 10 20 48 00 01 02 00 92 + CRC seen by the controller"));
    check(second, Line().text("write frame 01 10 30 16 00 01 02 00 92 + CRC seen by the controller"));
    check(simcontroller::registerWord(0x2048) == 0x0092,
          Line().text("controller register 0x2048 now ").hex(simcontroller::registerWord(0x2048)));

    HostVariant back;
    r = getValue(device, 0x20018, back, 10000);
    check(!hostFailed(r) && near(back.value.f32, 14.6f),
          Line().text("boost voltage read back: ").fixed2(back.value.f32).text(", result ").hex(r));
}

void checkDeviceSlots(HostProtocolHandler* handler, HostDevice* device)
{
    const wchar_t* name = STACK_CHECKED("getDeviceName (slot 0)", device->getDeviceName());
    check(sameText(name, L"ms-abi host"), Line().text("device name ").wide(name));
    const wchar_t* options = STACK_CHECKED("getProtoOptions (slot 2)", device->getProtoOptions());
    check(sameText(options, L"1"), Line().text("protocol options ").wide(options));
    unsigned int flags = STACK_CHECKED("getCreationFlags (slot 3)", device->getCreationFlags());
    check(flags == 0x5A, Line().text("creation flags ").hex(flags));
    unsigned int count = 0;
    unsigned int r = STACK_CHECKED("getNumProperties (slot 5)", device->getNumProperties(&count));
    check(r == 0 && count == 3278, Line().text("properties ").dec(count));
    unsigned int ids[4] = {};
    unsigned int n = STACK_CHECKED("getPropertyList (slot 6)", device->getPropertyList(ids, 4));
    check(n == 4 && ids[0] != 0, Line().text("property list: ").dec(n).text(" ids, first ").hex(ids[0]));
    r = STACK_CHECKED("getNumAspects (slot 7)", device->getNumAspects(0x20029, &count));
    check(r == 0 && count == 7, Line().text("aspects of 0x20029: ").dec(count));
    unsigned int aspects[8] = {};
    n = STACK_CHECKED("getAspectList (slot 8)", device->getAspectList(0x20029, aspects, 8));
    check(n == 7 && aspects[0] == 1 && aspects[6] == 19,
          Line().text("aspect list of 0x20029: ").dec(n).text(" ids, ").dec(aspects[0]).text(" .. ").dec(aspects[6]));
    r = STACK_CHECKED("clearPropertyCache (slot 4)", device->clearPropertyCache(0));
    check(r == 0, Line().text("clear property cache: result ").hex(r));
    HostProtocolHandler* parent = STACK_CHECKED("getParentProtocol (slot 11)", device->getParentProtocol());
    check(parent == handler, Line().text("parent protocol is the handler"));
    unsigned int before, after;
    READ_ESP(before);
    device->setDeviceName(L"ms-abi host", 11);
    READ_ESP(after);
    noteStack("setDeviceName (slot 1)", before, after);
    name = STACK_CHECKED("getDeviceName (slot 0)", device->getDeviceName());
    check(sameText(name, L"ms-abi host"), Line().text("device name after setDeviceName ").wide(name));
}

// One round of calls made at a chosen stack alignment: the exports, slots
// whose work uses SSE (scaling to and from floating point), a description
// function.
struct AlignedRound {
    const HostPluginExports* exports;
    HostDevice* device;
    unsigned int espResidue;
    bool ok;
};

void alignedRound(void* arg)
{
    AlignedRound& a = *static_cast<AlignedRound*>(arg);
    unsigned int esp;
    READ_ESP(esp);
    a.espResidue = esp % 16;
    unsigned int word = kChallenge;
    a.ok = STACK_CHECKED("ulkplugin_QueryPluginKey", a.exports->queryPluginKey(&word)) == 0 && word == kAnswer;
    HostVariant v = {};
    unsigned int r = STACK_CHECKED("getPropertyAspect (slot 9)",
                                   a.device->getPropertyAspect(0x20001, kAspectValue, &v, kFlagCachedOnly));
    a.ok = a.ok && !hostFailed(r) && near(v.value.f32, 13.5f);
    HostVariant low = {}, high = {};
    r = STACK_CHECKED("getPropertyAspect (slot 9)", a.device->getPropertyAspect(0x20018, kAspectRangeMin, &low, 0));
    unsigned int r2 = STACK_CHECKED("getPropertyAspect (slot 9)", a.device->getPropertyAspect(0x20018, kAspectRangeMax, &high, 0));
    a.ok = a.ok && !hostFailed(r) && !hostFailed(r2) && low.type == kTypeFloat && low.value.f32 < high.value.f32;
    HostVariant set = {};
    set.type = kTypeFloat;
    set.value.f32 = 14.6f;
    r = STACK_CHECKED("setPropertyAspect (slot 10)", a.device->setPropertyAspect(0x20018, kAspectValue, &set, 0));
    a.ok = a.ok && r == 0;
    HostVariant e = {};
    r = STACK_CHECKED("getPropertyAspect (slot 9)", a.device->getPropertyAspect(0x20029, kAspectValue, &e, kFlagCachedOnly));
    a.ok = a.ok && !hostFailed(r) && sameText(describe(e), L"12V");
}

void checkStackAlignments(const HostPluginExports& e, HostDevice* device)
{
    const unsigned int shifts[] = {0, 4, 8, 12};
    for (unsigned int shift : shifts) {
        AlignedRound round = {&e, device, 99, false};
        runAtStackShift(shift, alignedRound, &round);
        check(round.ok, Line().text("exports, slots 9 and 10 (float scaling) and a description function called from a frame at ESP%16 = ")
                            .dec(round.espResidue));
    }
}

void checkLinkCalls()
{
    simcontroller::LinkRecord rec = simcontroller::linkRecord();
    check(rec.transmits > 0 && rec.countQueries > 0,
          Line().text("link calls: ").dec(rec.transmits).text(" transmits, ").dec(rec.receives).text(" receives (")
              .dec(rec.countQueries).text(" waiting-count queries)"));
    check(rec.badContexts == 0, Line().text("link calls carry the context words lent: ").dec(rec.badContexts).text(" wrong"));
    check(rec.callSites > 0 && rec.unstableSites == 0,
          Line().text("stack pointer at entry of the link functions stable at each of ").dec(rec.callSites)
              .text(" call sites: ").dec(rec.unstableSites).text(" calls off their paths"));
}

void driveHandler(const HostPluginExports& e, HostProtocolHandler* handler)
{
    const wchar_t* protocol = STACK_CHECKED("getProtocolString (slot 0)", handler->getProtocolString());
    check(sameText(protocol, L"TORVA"), Line().text("handler protocol string ").wide(protocol));
    unsigned int r = STACK_CHECKED("setTxHandler (slot 1)", handler->setTxHandler(simcontroller::transmit, simcontroller::kTxContext));
    check(r == 0, Line().text("setTxHandler: result ").hex(r));
    r = STACK_CHECKED("setRxHandler (slot 2)", handler->setRxHandler(simcontroller::receive, simcontroller::kRxContext));
    check(r == 0, Line().text("setRxHandler: result ").hex(r));

    HostDevice* device = STACK_CHECKED("buildDevice (slot 3)", handler->buildDevice(L"ms-abi host", L"1", 0x5A));
    if (!check(device != nullptr, Line().text("buildDevice for slave 1")))
        return;
    checkDeviceSlots(handler, device);
    checkValues(device);
    checkWrite(device);
    checkDescriptionFunction(device);
    checkStackAlignments(e, device);
    checkLinkCalls();

    r = STACK_CHECKED("destroyDevice (slot 4)", handler->destroyDevice(device));
    check(r == 0, Line().text("destroyDevice: result ").hex(r));
    r = STACK_CHECKED("destroyDevice (slot 4)", handler->destroyDevice(device));
    check(r == kResultUnknownDevice, Line().text("destroyDevice again: result ").hex(r));
}

}  // namespace

unsigned int runWindowsHost(const wchar_t* commandLine)
{
    const wchar_t* path = dllPathFrom(commandLine);
    simcontroller::start();
    HostModule module = LoadLibraryW(path);
    if (!check(module != nullptr, Line().text("LoadLibraryW ").wide(path)))
        return 1;
    HostPluginExports e = {};
    if (resolveExports(module, e)) {
        checkQueries(e);
        HostProtocolHandler* handler = nullptr;
        unsigned int r = STACK_CHECKED("ulkplugin_QueryInterface", e.queryInterface(L"TORVA", &handler));
        if (check(r == 0 && handler != nullptr, Line().text("QueryInterface \"TORVA\": a handler"))) {
            driveHandler(e, handler);
            r = STACK_CHECKED("ulkplugin_ReleaseInterface", e.releaseInterface(handler));
            check(r == 0, Line().text("ReleaseInterface: result ").hex(r));
        }
    }
    check(FreeLibrary(module) != 0, Line().text("FreeLibrary"));
    check(GetModuleHandleW(L"PluginZunt.dll") == nullptr, Line().text("the module is unloaded"));
    check(stackDrifts() == 0,
          Line().text("stack pointer unchanged around all ").dec(stackCheckedCalls()).text(" calls into the plugin"));
    Line summary;
    summary.dec(passedChecks()).text(" checks passed, ").dec(failedChecks()).text(" failed").end();
    return failedChecks() == 0 ? 0 : 1;
}
