#include "report.h"

#include "kernel32.h"

namespace {
unsigned g_failed = 0;
unsigned g_passed = 0;
}  // namespace

void Line::put(char c)
{
    if (m_length < sizeof m_buffer - 2)
        m_buffer[m_length++] = c;
}

Line& Line::text(const char* s)
{
    for (; s != nullptr && *s != 0; ++s)
        put(*s);
    return *this;
}

Line& Line::wide(const wchar_t* s)
{
    if (s == nullptr)
        return text("(null)");
    put('"');
    for (; *s != 0; ++s)
        put(*s < 0x80 ? static_cast<char>(*s) : '?');
    put('"');
    return *this;
}

Line& Line::dec(unsigned int v)
{
    char digits[12];
    unsigned n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0)
        put(digits[--n]);
    return *this;
}

Line& Line::hex(unsigned int v)
{
    text("0x");
    for (int shift = 28; shift >= 0; shift -= 4)
        put("0123456789ABCDEF"[(v >> shift) & 0xF]);
    return *this;
}

Line& Line::fixed2(float v)
{
    if (v < 0) {
        put('-');
        v = -v;
    }
    unsigned hundredths = static_cast<unsigned>(v * 100.0f + 0.5f);
    dec(hundredths / 100);
    put('.');
    put(static_cast<char>('0' + hundredths / 10 % 10));
    put(static_cast<char>('0' + hundredths % 10));
    return *this;
}

void Line::end(const char* prefix)
{
    unsigned long written = 0;
    unsigned prefixLength = 0;
    while (prefix[prefixLength] != 0)
        ++prefixLength;
    HostHandle out = GetStdHandle(kStdOutputHandle);
    m_buffer[m_length++] = '\r';
    m_buffer[m_length++] = '\n';
    WriteFile(out, prefix, prefixLength, &written, nullptr);
    WriteFile(out, m_buffer, m_length, &written, nullptr);
    m_length = 0;
}

bool check(bool passed, Line& what)
{
    what.end(passed ? "ok   " : "FAIL ");
    (passed ? g_passed : g_failed) += 1;
    return passed;
}

unsigned failedChecks() { return g_failed; }
unsigned passedChecks() { return g_passed; }

bool sameText(const wchar_t* a, const wchar_t* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    for (; *a == *b; ++a, ++b)
        if (*a == 0)
            return true;
    return false;
}
