// The test host: loads PluginZunt.dll the way a Windows host does and checks
// the binary interface call by call.  Returns the process exit code: 0 only
// when every check passed.
#pragma once

unsigned int runWindowsHost(const wchar_t* commandLine);
