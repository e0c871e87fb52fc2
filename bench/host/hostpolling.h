// How the benchmark's host waits for a completion: it sleeps a fixed step,
// then asks, as a host's timer-driven page does.  The plugin and the libmodbus
// master behind a worker thread are waited for by this same loop, so the
// host thread's share of both is alike.
#pragma once

#include <chrono>
#include <thread>

constexpr std::chrono::milliseconds kHostPollStep(10);

struct PollOutcome {
    bool done = false;
    unsigned polls = 0;  // times the host asked
};

// Asks `ready()` every kHostPollStep until it says true or `limit` passed.
template <typename Ready>
PollOutcome pollUntil(Ready ready, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    PollOutcome out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!out.done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kHostPollStep);
        ++out.polls;
        out.done = ready();
    }
    return out;
}
