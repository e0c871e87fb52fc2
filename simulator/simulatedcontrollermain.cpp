// The simulated controller as a process of its own, for a host that runs in
// another process (the Windows example host under wine, which opens the
// terminal as its serial port): serves on a pseudo-terminal, prints the
// terminal's path as the first line of standard output, and serves until it
// is ended (SIGTERM or SIGINT).
//
//   zunt_simulated_controller [REGISTER_FILE]
//
// With REGISTER_FILE the controller's whole register image (65536 words,
// little-endian) is kept in that file, replaced after each answered request,
// so that the host can show which registers its writes changed.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "simulatedtorva.h"

namespace {

// Written whole under another name, then renamed: a reader sees one image
// or the next, never a mixture.
bool writeImage(const SimulatedTorva& controller, const std::string& path)
{
    const std::vector<uint16_t> words = controller.registers(0, 0x10000);
    std::vector<unsigned char> bytes;
    bytes.reserve(words.size() * 2);
    for (uint16_t w : words) {
        bytes.push_back(static_cast<unsigned char>(w));
        bytes.push_back(static_cast<unsigned char>(w >> 8));
    }
    const std::string partial = path + ".partial";
    const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    return written && rename(partial.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Blocked before the serving thread starts, so that only sigwait takes them.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

    const std::string imageFile = argc > 1 ? argv[1] : "";
    SimulatedTorva controller(1, PtyModbusSlave::HostEnd::OtherProcess);
    if (!controller.running()) {
        std::fprintf(stderr, "simulated controller: %s\n", controller.error().c_str());
        return 1;
    }
    if (!imageFile.empty()) {
        if (!writeImage(controller, imageFile)) {
            std::fprintf(stderr, "simulated controller: cannot write %s\n", imageFile.c_str());
            return 1;
        }
        controller.setServedHook([&] { writeImage(controller, imageFile); });
    }
    std::printf("%s\n", controller.slavePath().c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&endSignals, &signal);
    return 0;
}
