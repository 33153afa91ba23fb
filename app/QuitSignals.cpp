/*
 * Turns SIGTERM, SIGINT and SIGHUP into an orderly end. For an event loop, a handler writes to one
 * end of a socket pair and a notifier at the other end quits the application. For other work, a
 * thread waits for the signals and requests a stop.
 */
#include "QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>

#include <pthread.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler writes to the first and the loop reads from the second; kept here because a signal
// handler gets no context of its own.
int signalSocket[2] = {-1, -1};

sigset_t QuitSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&set, signal);
    }
    return set;
}

void WriteSignal(int) {
    // write is among the few calls allowed in a signal handler; quitting Qt is not.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalSocket[0], &byte, 1);
}

} // namespace

void HoldQuitSignals() {
    const sigset_t set = QuitSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void QuitOnSignals() {
    const sigset_t set = QuitSignalSet();
    // Whatever came while they were held is handled once they are let through below.
    struct Release {
        const sigset_t& set;
        // Runs on both ways out: with the handlers in place, or after the early return, where the
        // signals keep the action they had.
        ~Release() { ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr); }
    } release{set};
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalSocket) != 0) {
        return;
    }
    // Owned by the application object, which has to exist by now.
    auto* notifier =
        new QSocketNotifier(signalSocket[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(signalSocket[1], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = WriteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
}

StopOnQuitSignals::StopOnQuitSignals() {
    // Blocked before the waiter starts, so that it inherits the mask: sigtimedwait needs the
    // signals held, or they would take their usual action.
    const sigset_t set = QuitSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    waiter_ = std::thread([this, set] {
        // Looks again every 100 ms for the end of the work.
        const timespec wait{0, 100'000'000};
        while (!ended_.load()) {
            const int signal = ::sigtimedwait(&set, nullptr, &wait);
            if (signal > 0) {
                // Stored before the stop is requested, so work that sees the stop can already read
                // Signal().
                signal_ = signal;
                stop_.request_stop();
                return;
            }
        }
    });
}

StopOnQuitSignals::~StopOnQuitSignals() {
    // The waiter may be in the middle of its wait, so the join can take about 100 ms.
    ended_ = true;
    waiter_.join();
    const sigset_t set = QuitSignalSet();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}
