// The plugin's wide texts as the example prints them.
#pragma once

#include <string>

std::string toUtf8(const char16_t* text);
