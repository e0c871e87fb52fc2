// The register image of a plausible controller, for the simulated controller
// that tests, benchmarks and the example host talk to: a 12 V system of
// version 40, charging in the afternoon, load on, user-configured settings.
#pragma once

#include <cstdint>
#include <vector>

struct RegisterBlock {
    uint16_t start;
    std::vector<uint16_t> words;
};

// Every block of the image; registers outside them read as 0.
const std::vector<RegisterBlock>& torvaRegisterImage();
