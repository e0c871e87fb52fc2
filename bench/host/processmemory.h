// The process's memory as the kernel and malloc see it, for the growth that
// a session brings and what stays after it is gone.
#pragma once

#include <cstddef>

// Resident set size in bytes (/proc/self/statm).
std::size_t residentBytes();
// Bytes malloc has handed out and not got back, chunk headers included,
// over all arenas (glibc's mallinfo2).
std::size_t mallocInUse();
