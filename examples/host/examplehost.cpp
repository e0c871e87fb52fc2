#include "examplehost.h"

#include <cstdio>
#include <string>

#include "livepage.h"
#include "utf8.h"
#include "writedemo.h"

namespace {

const PageLine kLivePage[] = {
    {0x100, "controller version"},
    {0x20029, "system voltage"},
    {0x20001, "battery voltage"},
    {0x3000A, "battery voltage, compensated"},
    {0x40005, "voltage"},
    {0x40006, "voltage"},
    {0x4001D, "battery temperature"},
    {0x40004, "state of charge"},
    {0x10006, "hours"},
    {0x10007, "minutes"},
    {0x1000A, "time of day"},
    {0x40007, "time"},
    {0x40032, "days"},
    {0x30021, "load state"},
    {0x30024, "generator state"},
    {0x30022, "alarm state"},
    {0x30023, "regulation mode"},
    {0x40015, "current"},
    {0x4000D, "charge"},
    {0x50005, "current"},
    {0x50006, "current"},
    {0x20028, "program preset"},
    {0x20033, "generator mode"},
    {0x20018, "boost voltage"},
    {0x2002A, "battery capacity"},
    {0x101, "serial number"},
};

}  // namespace

int runExampleHost(const PluginEntryPoints& e, ExampleLine& line)
{
    unsigned int key = PLUGINZUNT_KEY_CHALLENGE;
    e.queryPluginKey(&key);
    bool answered = key == static_cast<unsigned int>(PLUGINZUNT_KEY_ANSWER);
    std::printf("key handshake:  %s\n", answered ? "answered" : "NOT answered");

    char16_t text[64];
    unsigned int rc = e.queryPluginName(text, 64);
    std::printf("plugin name:    %s (result 0x%08X)\n", rc == 0 ? toUtf8(text).c_str() : "?", rc);

    unsigned int version = 0;
    rc = e.queryVersion(&version);
    std::printf("plugin version: %u (result 0x%08X)\n", version, rc);

    rc = e.queryProtocols(text, 64);
    std::printf("protocols:      %s (result 0x%08X)\n", rc == 0 ? toUtf8(text).c_str() : "?", rc);

    VELORProtocolHandlerInterface* handler = nullptr;
    rc = e.queryInterface(u"TORVA", &handler);
    std::printf("protocol handler for TORVA: %s (result 0x%08X)\n",
                handler ? toUtf8(handler->getProtocolString()).c_str() : "none", rc);
    if (handler == nullptr)
        return 1;

    bool complete = false;
    std::string error;
    if (!line.ready(error)) {
        std::fprintf(stderr, "simulated controller: %s\n", error.c_str());
    } else {
        // The simulated controller answers as slave 1 on its own line.
        line.lendTo(handler);
        VELORBaseDevice* device = handler->buildDevice(u"Torva on the simulated line", u"1", 0);
        if (device != nullptr) {
            unsigned count = 0;
            device->getNumProperties(&count);
            std::printf("\nsession \"%s\", slave address 1: %u properties\n",
                        toUtf8(device->getDeviceName()).c_str(), count);
            complete = showLivePage(device, kLivePage, sizeof kLivePage / sizeof kLivePage[0], 15000);
            ControllerRegisters registers = [&](uint16_t start, unsigned n) {
                return line.controllerRegisters(start, n);
            };
            complete = demonstrateWriting(device, registers, 15000) && complete;
            handler->destroyDevice(device);
        }
    }
    e.releaseInterface(handler);
    return answered && complete ? 0 : 1;
}
