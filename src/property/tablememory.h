// Where the objects of a property table live.
//
// A device session's table is some ten thousand small objects (entries,
// pools, dispatchers, factors and the nodes and arrays of their containers)
// that are made while the table is built and all go with it.  The table
// carves them from a memory resource of its own, a monotonic buffer: an
// object costs a pointer bump instead of a malloc and carries no chunk
// header, and the memory goes back in a few large blocks with the table.
//
// The objects keep their owners: an owner deletes what it owns as before,
// the destructor runs, and the class's operator delete hands the block back
// to the resource it came from, for the table's buffer a no-op.  Each block
// therefore names its resource in a word in front of the object.  An object
// made with a plain `new`, outside a table, comes from the global heap
// (through std::pmr::new_delete_resource) and goes back there.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <new>
#include <type_traits>
#include <utility>

// A block for one object of `size` bytes taken from `pMemory`, the object
// placed `alignment` bytes into it with the resource named in the word
// before it; and the block's return to that resource.
void* allocateTagged(std::size_t size, std::size_t alignment, std::pmr::memory_resource* pMemory);
void releaseTagged(void* p, std::size_t size, std::size_t alignment) noexcept;

// Base of the classes whose objects a table owns, for objects aligned to at
// most `Alignment`; it adds no member.
template <std::size_t Alignment = alignof(void*)>
class TableAllocated {
public:
    static_assert(Alignment >= sizeof(std::pmr::memory_resource*), "the tag must fit in front of the object");
    static constexpr std::size_t kTableAlignment = Alignment;

    // Plain `new` and `delete`: the global heap, tagged like the rest.
    static void* operator new(std::size_t size)
    {
        return allocateTagged(size, Alignment, std::pmr::new_delete_resource());
    }
    static void operator delete(void* p, std::size_t size) noexcept { releaseTagged(p, size, Alignment); }

protected:
    TableAllocated() = default;
    ~TableAllocated() = default;
};

// A new T taken from `pMemory`; deleted with a plain `delete` by its owner.
template <typename T, typename... Args>
T* newIn(std::pmr::memory_resource* pMemory, Args&&... args)
{
    constexpr std::size_t alignment = T::kTableAlignment;
    static_assert(std::is_base_of<TableAllocated<alignment>, T>::value, "T must be TableAllocated");
    static_assert(alignof(T) <= alignment, "T is aligned more strictly than its base allows");
    void* p = allocateTagged(sizeof(T), alignment, pMemory);
    try {
        return ::new (p) T(std::forward<Args>(args)...);
    } catch (...) {
        releaseTagged(p, sizeof(T), alignment);
        throw;
    }
}
