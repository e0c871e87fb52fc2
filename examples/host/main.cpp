// Example host: loads the plugin with dlopen, as the host does, and runs it
// against the built-in simulated controller on a line of its own.
#include <cstdio>
#include <string>

#include "examplehost.h"
#include "simulatedtorva.h"

namespace {

// The simulated controller in this process, on a pseudo-terminal.
class SimulatedLine : public ExampleLine {
public:
    bool ready(std::string& error) const override
    {
        error = m_controller.error();
        return m_controller.running();
    }
    void lendTo(VELORProtocolHandlerInterface* handler) override { m_controller.install(handler); }
    std::vector<uint16_t> controllerRegisters(uint16_t start, unsigned count) override
    {
        return m_controller.registers(start, count);
    }

private:
    SimulatedTorva m_controller{1};
};

}  // namespace

int main(int argc, char** argv)
{
    std::string path = argc > 1 ? argv[1] : ZUNT_PLUGIN_PATH;
    PluginLibrary plugin(path);
    if (!plugin.loaded()) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), plugin.error().c_str());
        return 1;
    }
    SimulatedLine line;
    return runExampleHost(plugin.entry(), line);
}
