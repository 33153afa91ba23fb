#pragma once

#include <atomic>
#include <stop_token>
#include <thread>

// SIGTERM, SIGINT and SIGHUP end the window's event loop as closing it does, from the event
// loop itself: the handler only writes a byte that the loop reads.
void QuitOnSignals();

// Holds those signals back from the program's first moment (the threads started meanwhile
// inherit it), so one that comes before QuitOnSignals waits for it instead of killing the
// program; QuitOnSignals lets them through.
void HoldQuitSignals();

// For work that stops cleanly, as the command line's batch: while one lives, SIGTERM, SIGINT
// and SIGHUP ask the work to stop (Token) instead of ending the program at once. Made before
// any thread the work starts, which inherits the signals held back.
class StopOnQuitSignals {
public:
    StopOnQuitSignals();
    ~StopOnQuitSignals(); // the signals let through again
    StopOnQuitSignals(const StopOnQuitSignals&) = delete;
    StopOnQuitSignals& operator=(const StopOnQuitSignals&) = delete;

    std::stop_token Token() const { return stop_.get_token(); }
    // The signal that came, or 0.
    int Signal() const { return signal_.load(); }

private:
    std::stop_source stop_;
    std::atomic<int> signal_{0};
    std::atomic<bool> ended_{false};
    std::thread waiter_;
};
