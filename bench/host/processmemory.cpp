#include "processmemory.h"

#include <cstdio>

#include <malloc.h>
#include <unistd.h>

std::size_t residentBytes()
{
    unsigned long size = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lu %lu", &size, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::size_t mallocInUse()
{
    // Large blocks (a property table's own memory among them) are mapped on
    // their own and counted apart from the heap's chunks.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}
