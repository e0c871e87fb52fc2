// A reference on the module that holds the library's code, taken by each
// thread of the library's own for as long as it runs.  While one is held the
// host's unloading of the library (FreeLibrary) leaves the module mapped: no
// thread of ours is ever left running in unmapped code, and nothing has to
// wait for one inside the loader's detach notification, where a thread that
// has to pass the loader lock on its way out can never end.
//
// On Windows acquire() raises the module's load count and release() lowers
// it; elsewhere both do nothing (a shared library there is unloaded only by
// its last dlclose, and the unload hook may join).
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
    // reference from code that returns into the library.
    void release();

private:
    ModuleReference(const ModuleReference&) = delete;
    ModuleReference& operator=(const ModuleReference&) = delete;

    void* m_module = nullptr;
};
