// Loads the built library the way the host does, through dlopen and dlsym
// only, so that the export table itself is checked: the six names, their C
// linkage and calling convention, and that nothing else is reachable.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "velorprotocolhandlerinterface.h"
#include "velorresultcodes.h"

namespace {

class LoadedPlugin : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_handle = dlopen(ZUNT_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_handle, nullptr) << dlerror();
    }
    void TearDown() override
    {
        if (m_handle) {
            EXPECT_EQ(dlclose(m_handle), 0);
        }
    }
    template <typename T>
    T sym(const char* name)
    {
        return reinterpret_cast<T>(dlsym(m_handle, name));
    }
    void* m_handle = nullptr;
};

TEST_F(LoadedPlugin, ExportsTheSixEntryPointsByPlainName)
{
    for (const char* name : {"ulkplugin_QueryPluginKey", "ulkplugin_QueryPluginName",
                             "ulkplugin_QueryVersion", "ulkplugin_QueryProtocols",
                             "ulkplugin_QueryInterface", "ulkplugin_ReleaseInterface"})
        EXPECT_NE(dlsym(m_handle, name), nullptr) << name;
    for (const char* hidden : {"DllMain", "g_pPluginZUNT", "DebugPrint", "kzw_get_uint32",
                               "_ZN10PluginZUNT15createInterfaceEPKDs", "OutputDebugStringA"})
        EXPECT_EQ(dlsym(m_handle, hidden), nullptr) << hidden;
}

TEST_F(LoadedPlugin, AnswersTheHandshakeAndQueries)
{
    auto key = sym<unsigned int (*)(unsigned int*)>("ulkplugin_QueryPluginKey");
    auto name = sym<unsigned int (*)(char16_t*, unsigned int)>("ulkplugin_QueryPluginName");
    auto version = sym<unsigned int (*)(unsigned int*)>("ulkplugin_QueryVersion");
    auto protocols = sym<unsigned int (*)(char16_t*, unsigned int)>("ulkplugin_QueryProtocols");
    auto query = sym<unsigned int (*)(const char16_t*, VELORProtocolHandlerInterface**)>(
        "ulkplugin_QueryInterface");
    auto release = sym<unsigned int (*)(VELORProtocolHandlerInterface*)>("ulkplugin_ReleaseInterface");
    ASSERT_TRUE(key && name && version && protocols && query && release);

    unsigned int word = PLUGINZUNT_KEY_CHALLENGE;
    EXPECT_EQ(key(&word), 0u);
    EXPECT_EQ(word, static_cast<unsigned int>(PLUGINZUNT_KEY_ANSWER));

    char16_t text[16] = {};
    EXPECT_EQ(name(text, 16), 0u);
    EXPECT_EQ(std::u16string(text), u"TORVA");
    EXPECT_EQ(protocols(text, 5), VELOR_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(text[0], 0);
    EXPECT_EQ(protocols(text, 6), 0u);
    EXPECT_EQ(std::u16string(text), u"TORVA");

    unsigned int v = 0;
    EXPECT_EQ(version(&v), 0u);
    EXPECT_EQ(v, 16u);

    // The load notification created the plugin object.
    VELORProtocolHandlerInterface* handler = nullptr;
    EXPECT_EQ(query(u"torva", &handler), 0u);
    EXPECT_EQ(handler, nullptr);
    EXPECT_EQ(release(nullptr), 0u);
}

// The host reaches the interfaces only through their virtual slots.  This
// mirror knows nothing of the plugin's class declarations: it reads each slot
// of the vtable by its number and calls it the way a g++ host on i386 does
// (the object as the first stack argument), so a slot moved or added in the
// plugin's headers shows up here.
namespace mirror {
typedef void* Object;
template <typename Fn>
Fn slot(Object object, unsigned index)
{
    void** vtable = *static_cast<void***>(object);
    return reinterpret_cast<Fn>(vtable[index]);
}
typedef const char16_t* (*GetText)(Object);
typedef unsigned int (*SetTx)(Object, TxHandlerProc, unsigned int);
typedef unsigned int (*SetRx)(Object, RxHandlerProc, unsigned int);
typedef Object (*BuildDevice)(Object, const char16_t*, const char16_t*, unsigned int);
typedef unsigned int (*DestroyDevice)(Object, Object);
typedef unsigned int (*GetFlags)(Object);
typedef unsigned int (*GetCount)(Object, unsigned int*);
typedef unsigned int (*GetAspectCount)(Object, unsigned int, unsigned int*);
typedef Object (*GetParent)(Object);
}  // namespace mirror

TEST_F(LoadedPlugin, InterfacesKeepTheirSlotOrder)
{
    auto query = sym<unsigned int (*)(const char16_t*, mirror::Object*)>("ulkplugin_QueryInterface");
    auto release = sym<unsigned int (*)(mirror::Object)>("ulkplugin_ReleaseInterface");
    ASSERT_TRUE(query && release);

    mirror::Object handler = nullptr;
    ASSERT_EQ(query(u"TORVA", &handler), 0u);
    ASSERT_NE(handler, nullptr);

    EXPECT_EQ(std::u16string(mirror::slot<mirror::GetText>(handler, 0)(handler)), u"TORVA");
    EXPECT_EQ(mirror::slot<mirror::SetTx>(handler, 1)(handler, nullptr, 0), 0u);
    EXPECT_EQ(mirror::slot<mirror::SetRx>(handler, 2)(handler, nullptr, 0), 0u);

    mirror::Object device =
        mirror::slot<mirror::BuildDevice>(handler, 3)(handler, u"mirror", u"17", 0x5A);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(std::u16string(mirror::slot<mirror::GetText>(device, 0)(device)), u"mirror");
    EXPECT_EQ(std::u16string(mirror::slot<mirror::GetText>(device, 2)(device)), u"17");
    EXPECT_EQ(mirror::slot<mirror::GetFlags>(device, 3)(device), 0x5Au);
    unsigned int count = 0;
    EXPECT_EQ(mirror::slot<mirror::GetCount>(device, 5)(device, &count), 0u);
    EXPECT_EQ(count, 3278u);
    EXPECT_EQ(mirror::slot<mirror::GetAspectCount>(device, 7)(device, 0x20029, &count), 0u);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(mirror::slot<mirror::GetParent>(device, 11)(device), handler);

    EXPECT_EQ(mirror::slot<mirror::DestroyDevice>(handler, 4)(handler, device), 0u);
    EXPECT_EQ(mirror::slot<mirror::DestroyDevice>(handler, 4)(handler, device), VELOR_E_UNKNOWN_DEVICE);
    EXPECT_EQ(release(handler), 0u);
}

}  // namespace
