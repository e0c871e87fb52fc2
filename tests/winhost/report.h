// Output without a C runtime: lines written to standard output with
// WriteFile, numbers formatted by hand, one line per check.
#pragma once

class Line {
public:
    Line& text(const char* s);
    Line& wide(const wchar_t* s);
    Line& dec(unsigned int v);
    Line& hex(unsigned int v);  // 0x and eight digits
    Line& fixed2(float v);      // two decimals
    void end(const char* prefix = "");  // writes prefix and line, starts a new one

private:
    char m_buffer[512];
    unsigned m_length = 0;
    void put(char c);
};

// One line "ok   ..." or "FAIL ..." per check; the host's exit code is 0
// only when no check failed.
bool check(bool passed, Line& what);
unsigned failedChecks();
unsigned passedChecks();

bool sameText(const wchar_t* a, const wchar_t* b);
