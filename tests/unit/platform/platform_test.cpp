// The platform layer: 16-bit strings, bounded formatting, debugger output and
// the fatal assertion.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <string>

#include "debugoutput.h"
#include "debugprint.h"
#include "fatalassert.h"
#include "formatting.h"
#include "u16string.h"

namespace {

// The expected results of one conversion. consumed counts from the start of text, so it takes in
// leading blanks and the sign.
struct ToLongCase {
    const char16_t* text;
    long value;
    size_t consumed;  // characters taken, as the end pointer tells
};

TEST(PlatformU16String, ToLongFollowsWcstol)
{
    // The rows at the limits need a 32-bit long: 2147483648 is one past LONG_MAX there, so the
    // value stops at the limit while all 10 digits still count as consumed. Where no digit
    // follows, as in " +x", the end pointer goes back to the very start, before the blank and the
    // sign.
    const ToLongCase cases[] = {
        {u"17", 17, 2},
        {u"  \t42abc", 42, 5},
        {u"+5", 5, 2},
        {u"-1", -1, 2},
        {u"70000", 70000, 5},
        {u"99999999999", LONG_MAX, 11},
        {u"-99999999999", LONG_MIN, 12},
        {u"2147483647", 2147483647L, 10},
        {u"-2147483648", LONG_MIN, 11},
        {u"2147483648", LONG_MAX, 10},
        {u"abc", 0, 0},
        {u"", 0, 0},
        {u"-", 0, 0},
        {u" +x", 0, 0},
    };
    for (const auto& c : cases) {
        const char16_t* end = nullptr;
        // The subtraction gives the row's index, which works only because c is a reference into
        // cases and not a copy.
        EXPECT_EQ(u16tol(c.text, &end), c.value) << "case " << (&c - cases);
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << "case " << (&c - cases);
    }
}

TEST(PlatformU16String, SlaveAddressesCutTo16Bits)
{
    // Two steps: the value is first held to LONG_MAX, 0x7FFFFFFF, and the cast then keeps its low
    // 16 bits, 0xFFFF. 70000 is 0x11170 and is in range, so only the cast changes it, to 0x1170.
    EXPECT_EQ(static_cast<unsigned short>(u16tol(u"99999999999", nullptr)), 0xFFFF);
    EXPECT_EQ(static_cast<unsigned short>(u16tol(u"-1", nullptr)), 0xFFFF);
    EXPECT_EQ(static_cast<unsigned short>(u16tol(u"70000", nullptr)), 0x1170);
}

TEST(PlatformU16String, LengthCompareCopy)
{
    EXPECT_EQ(u16len(u""), 0u);
    EXPECT_EQ(u16len(u"TORVA"), 5u);
    const char16_t unterminated[3] = {u'a', u'b', u'c'};
    EXPECT_EQ(u16nlen(unterminated, 3), 3u);  // never looks at unterminated[3]
    EXPECT_EQ(u16nlen(u"ab", 30), 2u);

    EXPECT_EQ(u16cmp(u"TORVA", u"TORVA"), 0);
    EXPECT_LT(u16cmp(u"TORV", u"TORVA"), 0);
    EXPECT_GT(u16cmp(u"torva", u"TORVA"), 0);
    EXPECT_LT(u16cmp(u"A", u"\u00E9"), 0);  // by code unit, not signed char

    char16_t buf[8];
    u16cpy(buf, u"abc");
    EXPECT_EQ(std::u16string(buf), u"abc");
}

TEST(PlatformU16String, BoundedCopyZeroFillsAndMayLeaveUnterminated)
{
    char16_t buf[6];
    std::fill(std::begin(buf), std::end(buf), u'#');
    u16ncpy(buf, u"ab", 5);
    // The length is given on both sides because a string built from the pointer alone would end at
    // the first null and hide whether the fill reached all five places.
    EXPECT_EQ(std::u16string(buf, 5), std::u16string(u"ab\0\0\0", 5));
    EXPECT_EQ(buf[5], u'#');  // nothing beyond n

    u16ncpy(buf, u"abcdefgh", 5);
    EXPECT_EQ(std::u16string(buf, 5), u"abcde");
    EXPECT_EQ(buf[5], u'#');
}

int formatInto(char* buf, size_t count, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = platform_vsnprintf(buf, count, fmt, ap);
    va_end(ap);
    return r;
}

TEST(PlatformFormatting, StoresAtMostCountAndTerminatesOnlyWhatFits)
{
    char buf[8];
    std::fill(std::begin(buf), std::end(buf), '#');
    EXPECT_EQ(formatInto(buf, 5, "%d", 123), 3);
    EXPECT_STREQ(buf, "123");

    std::fill(std::begin(buf), std::end(buf), '#');
    EXPECT_EQ(formatInto(buf, 5, "%s", "abcdefg"), -1);  // cut, not terminated
    // Six characters are read by count, as there may be no terminator; the surviving # shows that
    // nothing was stored past the five allowed.
    EXPECT_EQ(std::string(buf, 6), "abcde#");

    std::fill(std::begin(buf), std::end(buf), '#');
    EXPECT_EQ(formatInto(buf, 5, "%s", "abcde"), 5);  // fits exactly, no room for the terminator
    EXPECT_EQ(std::string(buf, 6), "abcde#");
}

std::string g_captured;
int g_captures = 0;
// Copies the text, so the tests can still compare it after the call that produced it has returned.
void capture(const char* text)
{
    g_captured = text;
    ++g_captures;
}

class PlatformDebugPrint : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_captured.clear();
        g_captures = 0;
        platform_setDebugOutputHook(capture);
    }
    void TearDown() override { platform_setDebugOutputHook(nullptr); }
};

TEST_F(PlatformDebugPrint, FormatsAndCutsAt2000Characters)
{
    std::string longText(2500, 'x');
    DebugPrint(5, "%s", longText.c_str());
    EXPECT_EQ(g_captures, 1);
    EXPECT_EQ(g_captured, std::string(2000, 'x'));

    DebugPrint(5, "Version %d", 42);
    EXPECT_EQ(g_captured, "Version 42");

    // Empty output must reach the hook too: the count going to 3 proves the call.
    DebugPrint(5, "%s", "");
    EXPECT_EQ(g_captured, "");
    EXPECT_EQ(g_captures, 3);
}

TEST(PlatformFatalAssertDeathTest, ReportsExpressionFileAndLine)
{
    // The variable's name is part of the expected message. The EXPECT_DEATH below must stay on the
    // line right after the one that uses __LINE__; even a comment put between them makes the
    // expected number wrong.
    int* pTrans = nullptr;
    // Plain characters and .* only: GoogleTest's own regular expressions on
    // Windows have no bracket expressions.
    const std::string expected =
        "Assertion failed: pTrans, file .*platform_test.cpp, line " + std::to_string(__LINE__ + 1);
    EXPECT_DEATH(ZUNT_ASSERT(pTrans), expected);
}

}  // namespace
