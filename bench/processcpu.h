// CPU time of the whole process (every thread), in seconds, for the
// benchmarks that charge an exchange with what all its threads spent.
#pragma once

#include <time.h>

inline double processCpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
