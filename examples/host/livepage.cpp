#include "livepage.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "utf8.h"
#include "velorresultcodes.h"

namespace {

const unsigned int kValue = 1;
const unsigned int kUnits = 2;

// The value's bytes as a host reads them (the plugin's own accessors are
// not part of the host's side).
uint32_t lowWord(const VelorVariant& v)
{
    uint32_t w;
    std::memcpy(&w, &v.value.bytes[0], 4);
    return w;
}
float floatValue(const VelorVariant& v)
{
    float f;
    std::memcpy(&f, &v.value.bytes[0], 4);
    return f;
}
DescriptionProc descriptionOf(const VelorVariant& v)
{
    DescriptionProc proc;
    std::memcpy(&proc, &v.value.bytes[4], 4);
    return proc;
}

std::string unitsOf(VELORBaseDevice* device, unsigned int property)
{
    VelorVariant v = {};
    if (device->getPropertyAspect(property, kUnits, &v, 0) != 0)
        return "";
    // Up to four characters held in the value itself.
    char16_t text[5] = {};
    std::memcpy(text, &v.value.bytes[0], 8);
    return toUtf8(text);
}

std::string format(const VelorVariant& v)
{
    char text[200];
    switch (v.type) {
    case VVT_UINT8:
    case VVT_UINT16:
    case VVT_UINT32:
        std::snprintf(text, sizeof text, "%u", lowWord(v));
        break;
    case VVT_INT8:
        std::snprintf(text, sizeof text, "%d", static_cast<int8_t>(lowWord(v)));
        break;
    case VVT_INT16:
        std::snprintf(text, sizeof text, "%d", static_cast<int16_t>(lowWord(v)));
        break;
    case VVT_INT32:
        std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(lowWord(v)));
        break;
    case VVT_FLOAT32:
        std::snprintf(text, sizeof text, "%.2f", floatValue(v));
        break;
    case VVT_CLOCK32: {
        unsigned s = lowWord(v);
        std::snprintf(text, sizeof text, "%u:%02u h", s / 3600, s / 60 % 60);
        break;
    }
    case VVT_ENUM32: {
        char16_t name[128] = {};
        DescriptionProc proc = descriptionOf(v);
        if (proc != nullptr)
            proc(lowWord(v), name, 128);
        std::snprintf(text, sizeof text, "%s (%u)", toUtf8(name).c_str(), lowWord(v));
        break;
    }
    default:
        std::snprintf(text, sizeof text, "type 0x%X", v.type);
        break;
    }
    return text;
}

// Waits until every property in `waiting` has been reported; removes the
// ones that were.
void pollReports(VELORBaseDevice* device, std::map<unsigned, unsigned>& waiting,
                 std::chrono::steady_clock::time_point deadline)
{
    while (!waiting.empty() && std::chrono::steady_clock::now() < deadline) {
        unsigned ids[32], codes[32];
        unsigned n = device->pollUpdatedProperties(ids, codes, 32);
        for (unsigned i = 0; i < n; ++i)
            waiting.erase(ids[i]);
        if (n == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

bool showLivePage(VELORBaseDevice* device, const PageLine* lines, unsigned count, unsigned timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<VelorVariant> values(count);
    std::vector<unsigned> results(count, VELOR_E_PENDING);

    // Ask for everything, wait for the reports, ask again; a value that
    // depends on another one may take a second round.
    for (int round = 0; round < 4; ++round) {
        std::map<unsigned, unsigned> waiting;
        for (unsigned i = 0; i < count; ++i) {
            if (results[i] != VELOR_E_PENDING)
                continue;
            values[i] = VelorVariant{};
            results[i] = device->getPropertyAspect(lines[i].property, kValue, &values[i], 0);
            if (results[i] == VELOR_E_PENDING)
                waiting[lines[i].property] = 0;
        }
        if (waiting.empty())
            break;
        std::printf("  %zu values requested from the controller, polling...\n", waiting.size());
        pollReports(device, waiting, deadline);
    }

    bool complete = true;
    std::printf("\n  %-8s  %-32s %s\n", "id", "property", "value");
    for (unsigned i = 0; i < count; ++i) {
        std::string shown;
        if (VELOR_FAILED(results[i])) {
            char code[32];
            std::snprintf(code, sizeof code, "not read (0x%08X)", results[i]);
            shown = code;
            complete = false;
        } else {
            shown = format(values[i]);
            std::string units = unitsOf(device, lines[i].property);
            if (!units.empty())
                shown += " " + units;
        }
        std::printf("  0x%-6X  %-32s %s\n", lines[i].property, lines[i].label, shown.c_str());
    }
    std::fflush(stdout);
    return complete;
}
