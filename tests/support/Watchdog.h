// Ends the process with a message when a scope does not finish in time, so
// that a deadlock reports itself and what each thread was doing, instead of
// waiting silently for the test's timeout.
#ifndef TESTS_SUPPORT_WATCHDOG_H
#define TESTS_SUPPORT_WATCHDOG_H

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace test {

class Watchdog {
public:
    // status, when given, describes the threads at the moment of failure.
    Watchdog(std::string what, std::chrono::milliseconds limit, std::function<std::string()> status = {})
        : m_What(std::move(what)), m_Status(std::move(status)) {
        m_Thread = std::thread([this, limit] {
            std::unique_lock<std::mutex> lock(m_Mutex);
            if (m_Cv.wait_for(lock, limit, [this] { return m_bDone; })) return;
            fprintf(stderr, "\nwatchdog: %s did not finish within %lld ms: a deadlock?\n", m_What.c_str(),
                    static_cast<long long>(limit.count()));
            if (m_Status) fprintf(stderr, "%s\n", m_Status().c_str());
            fflush(stderr);
            _Exit(86);
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_bDone = true;
        }
        m_Cv.notify_all();
        m_Thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::string m_What;
    std::function<std::string()> m_Status;
    std::mutex m_Mutex;
    std::condition_variable m_Cv;
    bool m_bDone = false;
    std::thread m_Thread;
};

// A flag that one thread raises and others wait for, with a time limit so
// that a missed signal fails the test instead of hanging it.
class Signal {
public:
    void Raise() {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_bRaised = true;
        }
        m_Cv.notify_all();
    }
    bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Cv.wait_for(lock, limit, [this] { return m_bRaised; });
    }
    bool Raised() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_bRaised;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cv;
    bool m_bRaised = false;
};

}  // namespace test

#endif  // TESTS_SUPPORT_WATCHDOG_H
