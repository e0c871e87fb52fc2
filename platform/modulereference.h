// A reference on the module that holds the library's code, taken for each
// thread of the library's own (a link worker) before it starts and dropped
// by whoever joined it, once it has ended.  On Windows acquire() raises the
// module's load count and release() lowers it; elsewhere both do nothing (a
// shared library there is unloaded only by its last dlclose, and the unload
// hook may join).
//
// What it guarantees on Windows, once acquired:
//   - no thread of ours runs in unmapped code: while one runs, its reference
//     keeps the module mapped through the host's FreeLibrary;
//   - an unload by the host (FreeLibrary) with handlers still held returns at
//     once and leaves the module mapped, its workers running, until the
//     process ends.  Nothing waits for a worker inside the loader's detach
//     notification, where a thread that has to pass the loader lock on its
//     way out can never end.
// What it does not:
//   - a call into the library after the host's own FreeLibrary.  The
//     workers' references are then the only ones; a call that joins a worker
//     (ulkplugin_ReleaseInterface) drops the last of them inside the library,
//     the module is unmapped under the call and it returns into unmapped
//     code.  That call order is the host's error (README.md, unloading);
//   - the last reference dropped from code that returns into the library:
//     release() is such code itself, so it is safe only while another
//     reference, normally the host's, holds the module.
#pragma once

class ModuleReference {
public:
    ModuleReference() = default;
    ~ModuleReference() = default;  // a reference still held stays held

    // Takes the reference; false when the platform refused it (the library
    // then unloads as if none were held).
    bool acquire();
    // Drops it, once the thread it kept has ended.  Never from the library
    // entry point (it would take the loader lock again), and never the last
    // reference: the call returns into the library.
    void release();

private:
    ModuleReference(const ModuleReference&) = delete;
    ModuleReference& operator=(const ModuleReference&) = delete;

    void* m_module = nullptr;
};
