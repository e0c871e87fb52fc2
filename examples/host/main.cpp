// Example host: loads the plugin, performs the key handshake and shows what
// the plugin says of itself.
#include <cstdio>
#include <string>

#include "pluginloader.h"

int main(int argc, char** argv)
{
    std::string path = argc > 1 ? argv[1] : ZUNT_PLUGIN_PATH;
    PluginLibrary plugin(path);
    if (!plugin.loaded()) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), plugin.error().c_str());
        return 1;
    }
    const PluginEntryPoints& e = plugin.entry();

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
    if (handler != nullptr)
        e.releaseInterface(handler);
    return answered ? 0 : 1;
}
