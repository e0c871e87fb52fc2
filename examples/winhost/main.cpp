// The Windows example host: loads PluginZunt.dll with LoadLibrary, as a
// Windows host does, and lends it the serial port COM1, on which the
// simulated controller answers (under wine: its pseudo-terminal, mapped to
// COM1 in the prefix's registry).
//
//   zunt_example_winhost [--registers FILE] [DLL]
//
// FILE is the register image that the simulated controller keeps, from
// which the example shows what its writes changed.
#include <cstdio>
#include <cstring>
#include <string>

#include "examplehost.h"
#include "serialline.h"

int main(int argc, char** argv)
{
    std::string registerFile;
    std::string path = "PluginZunt.dll";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--registers") == 0 && i + 1 < argc)
            registerFile = argv[++i];
        else
            path = argv[i];
    }
    PluginLibrary plugin(path);
    if (!plugin.loaded()) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), plugin.error().c_str());
        return 1;
    }
    SerialLine line(L"COM1", registerFile);
    return runExampleHost(plugin.entry(), line);
}
