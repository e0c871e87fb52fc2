// The exports and the plugin object, linked directly; the fixture plays the
// library's load and unload notifications.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pluginnorb.h"
#include "logcapture.h"
#include "velorresultcodes.h"

namespace {

class PluginNorb : public ::testing::Test {
protected:
    void SetUp() override
    {
        DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    }
    void TearDown() override
    {
        DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    }
    LogCapture m_log;
};

typedef unsigned int (*TextExport)(char16_t*, unsigned int);

struct TextCase {
    unsigned int length;
    bool nullBuffer;
    unsigned int result;
    std::u16string contents;  // what the first `length` characters hold afterwards
};

TEST_F(PluginNorb, NameAndProtocolsByBufferLength)
{
    const TextCase cases[] = {
        {6, false, 0, std::u16string(u"TORVA\0", 6)},
        {64, false, 0, std::u16string(u"TORVA\0", 6)},
        {5, false, VELOR_E_BUFFER_TOO_SMALL, std::u16string(u"\0####", 5)},
        {1, false, VELOR_E_BUFFER_TOO_SMALL, std::u16string(u"\0", 1)},
        {0, false, VELOR_E_INVALID_ARGUMENT, u"########"},
        {10, true, VELOR_E_INVALID_ARGUMENT, u""},
    };
    for (TextExport fn : {ulkplugin_QueryPluginName, ulkplugin_QueryProtocols}) {
        for (const auto& c : cases) {
            char16_t buf[80];
            std::fill(std::begin(buf), std::end(buf), u'#');
            EXPECT_EQ(fn(c.nullBuffer ? nullptr : buf, c.length), c.result) << "length " << c.length;
            if (!c.nullBuffer) {
                std::u16string seen(buf, c.contents.size());
                EXPECT_EQ(seen, c.contents) << "length " << c.length;
                // Nothing beyond the text and its terminator is touched.
                EXPECT_EQ(buf[std::max<size_t>(c.contents.size(), 6)], u'#');
            }
        }
    }
}

TEST_F(PluginNorb, VersionAndHandshake)
{
    unsigned int version = 0;
    EXPECT_EQ(ulkplugin_QueryVersion(&version), 0u);
    EXPECT_EQ(version, 16u);
    EXPECT_EQ(ulkplugin_QueryVersion(nullptr), VELOR_E_INVALID_ARGUMENT);

    const unsigned int challenge = PLUGINZUNT_KEY_CHALLENGE;
    const unsigned int answer = PLUGINZUNT_KEY_ANSWER;
    unsigned int key = challenge;
    EXPECT_EQ(ulkplugin_QueryPluginKey(&key), 0u);
    EXPECT_EQ(key, answer);
    for (unsigned int other : {0u, answer, challenge + 1, challenge - 1, 0xFFFFFFFFu}) {
        key = other;
        EXPECT_EQ(ulkplugin_QueryPluginKey(&key), 0u);
        EXPECT_EQ(key, other);
    }
    EXPECT_EQ(ulkplugin_QueryPluginKey(nullptr), VELOR_E_INVALID_ARGUMENT);
}

TEST_F(PluginNorb, OtherProtocolsGetNoHandler)
{
    const char16_t* const others[] = {u"torva", u"TORVAX", u"TORV", u"", u"Torva"};
    for (const char16_t* p : others) {
        VELORProtocolHandlerInterface* out = reinterpret_cast<VELORProtocolHandlerInterface*>(0x1234);
        EXPECT_EQ(ulkplugin_QueryInterface(p, &out), 0u);
        EXPECT_EQ(out, nullptr);
    }
    VELORProtocolHandlerInterface* out = reinterpret_cast<VELORProtocolHandlerInterface*>(0x1234);
    EXPECT_EQ(ulkplugin_QueryInterface(nullptr, &out), VELOR_E_INVALID_ARGUMENT);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ulkplugin_QueryInterface(u"TORVA", nullptr), VELOR_E_INVALID_ARGUMENT);
}

TEST_F(PluginNorb, ReleasingUnknownHandlersIsHarmless)
{
    m_log.clear();
    EXPECT_EQ(ulkplugin_ReleaseInterface(nullptr), 0u);
    EXPECT_EQ(ulkplugin_ReleaseInterface(reinterpret_cast<VELORProtocolHandlerInterface*>(0x1234)), 0u);
    const std::vector<std::string> expected = {
        "5:ulkplugin_ReleaseInterface.\n",
        "5:PluginZUNT trying to release unknown protocol interface.\n",
        "5:ulkplugin_ReleaseInterface.\n",
        "5:PluginZUNT trying to release unknown protocol interface.\n",
    };
    EXPECT_EQ(m_log.messages(), expected);
}

// At process termination the loader passes a non-null reserved word; the
// other threads are gone with whatever locks they held, so the plugin frees
// and joins nothing then.
TEST_F(PluginNorb, ProcessTerminationFreesNothing)
{
    VELORProtocolHandlerInterface* handler = nullptr;
    ASSERT_EQ(ulkplugin_QueryInterface(u"TORVA", &handler), 0u);
    ASSERT_NE(handler, nullptr);
    PluginZUNT* plugin = g_pPluginZUNT;

    m_log.clear();
    int terminating = 1;
    EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_DETACH, &terminating), TRUE);
    EXPECT_EQ(m_log.messages(), std::vector<std::string>{"5:DLL_PROCESS_DETACH.\n"});
    EXPECT_EQ(g_pPluginZUNT, plugin);
    EXPECT_EQ(std::u16string(handler->getProtocolString()), u"TORVA");
}

TEST_F(PluginNorb, NotificationsAndCallsAfterDetach)
{
    EXPECT_EQ(m_log.messages().back(), "5:PROCESS_ATTACH.\n");
    ASSERT_NE(g_pPluginZUNT, nullptr);

    // A second attach keeps the one plugin object.
    PluginZUNT* first = g_pPluginZUNT;
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    EXPECT_EQ(g_pPluginZUNT, first);

    EXPECT_EQ(DllMain(nullptr, DLL_THREAD_ATTACH, nullptr), TRUE);
    m_log.clear();
    EXPECT_EQ(DllMain(nullptr, DLL_THREAD_DETACH, nullptr), TRUE);
    EXPECT_EQ(m_log.messages(), std::vector<std::string>{"5:DLL_THREAD_DETACH.\n"});

    m_log.clear();
    EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_EQ(g_pPluginZUNT, nullptr);
    const std::vector<std::string> detach = {"5:DLL_PROCESS_DETACH.\n",
                                             "5:PluginZUNT releasing all interfaces.\n"};
    EXPECT_EQ(m_log.messages(), detach);

    VELORProtocolHandlerInterface* out = reinterpret_cast<VELORProtocolHandlerInterface*>(0x1234);
    EXPECT_EQ(ulkplugin_QueryInterface(u"TORVA", &out), VELOR_E_NOT_INITIALIZED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ulkplugin_QueryInterface(u"TORVA", nullptr), VELOR_E_INVALID_ARGUMENT);
    EXPECT_EQ(ulkplugin_ReleaseInterface(nullptr), VELOR_E_NOT_INITIALIZED);

    // The queries keep no state and answer without a plugin object.
    unsigned int version = 0;
    EXPECT_EQ(ulkplugin_QueryVersion(&version), 0u);
    EXPECT_EQ(version, 16u);
}

}  // namespace
