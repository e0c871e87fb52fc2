// The plugin's binary interface as a Windows host declares it for itself,
// from the slot tables alone: nothing of the plugin's own headers is used,
// so that a slot, a calling convention or a record layout that differs from
// what a host compiles shows up when this host runs.
//
// Member functions are thiscall (the object in ECX, the callee removes the
// arguments) under both the Microsoft compiler and MinGW's.  The plugin's
// interfaces end in a virtual destructor, which its compiler lays down as two
// slots (complete and deleting destructor); a host of the Microsoft ABI has
// one destructor slot only, so it declares the two as placeholders that it
// never calls.  A host deletes nothing through these vtables: devices go
// back through destroyDevice, handlers through ulkplugin_ReleaseInterface.
#pragma once

#define HOST_STDCALL __stdcall
#define HOST_CDECL __cdecl
#define HOST_THISCALL __thiscall

// The value record: a type word, four bytes of padding, eight value bytes,
// aligned to 8.
struct HostVariant {
    unsigned int type;
    unsigned int reserved;
    union alignas(8) {
        unsigned char bytes[8];
        unsigned int u32;
        float f32;
        double f64;
        struct {
            unsigned int value;
            int(HOST_CDECL* describe)(unsigned int value, wchar_t* buffer, unsigned int length);
        } enumeration;
    } value;
};
static_assert(sizeof(HostVariant) == 16, "the value record is 16 bytes");
static_assert(alignof(HostVariant) == 8, "the value record is aligned to 8");
static_assert(__builtin_offsetof(HostVariant, value) == 8, "the value lies at offset 8");

typedef int(HOST_CDECL* HostDescriptionProc)(unsigned int value, wchar_t* buffer, unsigned int length);

typedef unsigned int(HOST_STDCALL* HostTxProc)(unsigned int context, const unsigned char* data,
                                               unsigned int length);
typedef unsigned int(HOST_STDCALL* HostRxProc)(unsigned int context, unsigned char* buffer,
                                               unsigned int length);

class HostProtocolHandler;

class HostDevice {
public:
    virtual const wchar_t* HOST_THISCALL getDeviceName() = 0;                                 // 0
    virtual void HOST_THISCALL setDeviceName(const wchar_t* name, unsigned int length) = 0;   // 1
    virtual const wchar_t* HOST_THISCALL getProtoOptions() = 0;                               // 2
    virtual unsigned int HOST_THISCALL getCreationFlags() = 0;                                // 3
    virtual unsigned int HOST_THISCALL clearPropertyCache(unsigned int property) = 0;         // 4
    virtual unsigned int HOST_THISCALL getNumProperties(unsigned int* count) = 0;             // 5
    virtual unsigned int HOST_THISCALL getPropertyList(unsigned int* ids, unsigned int max) = 0;  // 6
    virtual unsigned int HOST_THISCALL getNumAspects(unsigned int property, unsigned int* count) = 0;  // 7
    virtual unsigned int HOST_THISCALL getAspectList(unsigned int property, unsigned int* aspects,
                                                     unsigned int max) = 0;  // 8
    virtual unsigned int HOST_THISCALL getPropertyAspect(unsigned int property, unsigned int aspect,
                                                         HostVariant* value, unsigned int flags) = 0;  // 9
    virtual unsigned int HOST_THISCALL setPropertyAspect(unsigned int property, unsigned int aspect,
                                                         HostVariant* value, unsigned int flags) = 0;  // 10
    virtual HostProtocolHandler* HOST_THISCALL getParentProtocol() = 0;  // 11
    virtual unsigned int HOST_THISCALL pollUpdatedProperties(unsigned int* ids, unsigned int* results,
                                                             unsigned int max) = 0;  // 12
    virtual void HOST_THISCALL destructorSlot() = 0;          // 13, never called
    virtual void HOST_THISCALL deletingDestructorSlot() = 0;  // 14, never called
};

class HostProtocolHandler {
public:
    virtual const wchar_t* HOST_THISCALL getProtocolString() = 0;                          // 0
    virtual unsigned int HOST_THISCALL setTxHandler(HostTxProc proc, unsigned int context) = 0;  // 1
    virtual unsigned int HOST_THISCALL setRxHandler(HostRxProc proc, unsigned int context) = 0;  // 2
    virtual HostDevice* HOST_THISCALL buildDevice(const wchar_t* name, const wchar_t* options,
                                                  unsigned int flags) = 0;                 // 3
    virtual unsigned int HOST_THISCALL destroyDevice(HostDevice* device) = 0;              // 4
    virtual void HOST_THISCALL destructorSlot() = 0;          // 5, never called
    virtual void HOST_THISCALL deletingDestructorSlot() = 0;  // 6, never called
};

// The six exports, cdecl (the caller removes the arguments).
struct HostPluginExports {
    unsigned int(HOST_CDECL* queryPluginKey)(unsigned int* key);
    unsigned int(HOST_CDECL* queryPluginName)(wchar_t* buffer, unsigned int length);
    unsigned int(HOST_CDECL* queryVersion)(unsigned int* version);
    unsigned int(HOST_CDECL* queryProtocols)(wchar_t* buffer, unsigned int length);
    unsigned int(HOST_CDECL* queryInterface)(const wchar_t* protocol, HostProtocolHandler** out);
    unsigned int(HOST_CDECL* releaseInterface)(HostProtocolHandler* handler);
};

// Type words and codes the host uses.
const unsigned int kTypeUint8 = 0x101;
const unsigned int kTypeUint16 = 0x102;
const unsigned int kTypeUint32 = 0x104;
const unsigned int kTypeInt8 = 0x111;
const unsigned int kTypeInt16 = 0x112;
const unsigned int kTypeFloat = 0x204;
const unsigned int kTypeEnum = 0x1004;
const unsigned int kResultPending = 0x80000018u;
const unsigned int kResultBufferTooSmall = 0x80000003u;
const unsigned int kResultUnknownDevice = 0x80000009u;
const unsigned int kAspectValue = 1;
const unsigned int kAspectRangeMin = 18;
const unsigned int kAspectRangeMax = 19;
const unsigned int kFlagCachedOnly = 0x01;
inline bool hostFailed(unsigned int result) { return static_cast<int>(result) < 0; }
