// What the example host does once the plugin is loaded, the same on every
// platform: the key handshake, what the plugin says of itself, then a session
// on slave 1 over the line, a page of live values, a changed setting and a
// triggered action.  Returns the process exit code.
#pragma once

#include "exampleline.h"
#include "pluginloader.h"

int runExampleHost(const PluginEntryPoints& entry, ExampleLine& line);
