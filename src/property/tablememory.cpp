#include "tablememory.h"

namespace {

std::pmr::memory_resource*& tagOf(void* pObject)
{
    return *(static_cast<std::pmr::memory_resource**>(pObject) - 1);
}

}  // namespace

void* allocateTagged(std::size_t size, std::size_t alignment, std::pmr::memory_resource* pMemory)
{
    void* pObject = static_cast<char*>(pMemory->allocate(alignment + size, alignment)) + alignment;
    tagOf(pObject) = pMemory;
    return pObject;
}

void releaseTagged(void* p, std::size_t size, std::size_t alignment) noexcept
{
    if (!p)
        return;
    tagOf(p)->deallocate(static_cast<char*>(p) - alignment, alignment + size, alignment);
}
