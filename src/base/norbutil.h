// Small helpers shared by the property model and the device session.  The
// integer readings of host values live beside the value type
// (variantreading.h), which needs them too.
#pragma once

#include <cstdint>
#include <vector>

#include "fatalassert.h"
#include "variantreading.h"
#include "velorflags.h"

// The mark of a get that the plugin makes for itself (the system voltage
// that a write's scaling needs, the version a reaction reads).  It sees the
// value as a get with no flags does and may queue a read, but the list of
// updated properties is the host's: such a get neither takes a report out of
// it nor is answered by one.  A session honours the mark only on a thread
// that is inside it already, so a host's get that carries the bit is an
// ordinary get.
constexpr GetSetDevicePropertyFlags GSDP_OWN_READ = 0x80000000;

// Deletes what a container of owning raw pointers holds (std::for_each).
struct pointer_deleter {
    template <typename T>
    void operator()(T* p) const
    {
        delete p;
    }
};

// Merges new bits into register words that hold other values too: inside
// each mask the new bits, outside it the register's present bits.
template <typename T>
void mergeByMask(std::vector<T>& values, std::vector<T> existing, const std::vector<T>& masks)
{
    ZUNT_ASSERT(values.size() == existing.size());
    ZUNT_ASSERT(masks.size() == values.size());
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<T>((values[i] & masks[i]) | (existing[i] & static_cast<T>(~masks[i])));
}
