// Small helpers shared by the property model and the device session.  The
// integer readings of host values live beside the value type
// (variantreading.h), which needs them too.
#pragma once

#include <cstdint>
#include <vector>

#include "fatalassert.h"
#include "variantreading.h"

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
