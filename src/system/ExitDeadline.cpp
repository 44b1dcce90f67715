#include "system/ExitDeadline.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <unistd.h>

namespace ExitDeadline {

void Arm(int ms, std::function<void()> lastWords)
{
    static std::atomic<bool> armed{false};
    if (armed.exchange(true))
        return;
    std::thread([ms, lastWords = std::move(lastWords)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        // Still here: something waits without end. Nothing it waits for is
        // needed by the next start.
        if (lastWords)
            lastWords();
        std::fputs("TimingPlayMusic: ended at its exit deadline\n", stderr);
        std::fflush(stderr);
        ::_exit(0);
    }).detach();
}

}  // namespace ExitDeadline
