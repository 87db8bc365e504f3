/*
 * Keeps a running count and a stop flag, both process-wide atomics: starts check the flag before
 * reaching the hook, threads count themselves in and out, and the stop polls the count.
 */
#include "smtp/SMTPClientStart.h"

#include <atomic>
#include <thread>

#include "smtp/SMTPServiceValues.h"

namespace corvane {

namespace {

std::atomic<int> gDeliveryThreads{0};
std::atomic<bool> gDeliveryStopping{false};

}  // namespace

TStartSMTPClientThreadHook& StartSMTPClientThreadHook() {
    static TStartSMTPClientThreadHook hook;
    return hook;
}

bool StartSMTPClientThread(const TSMTPClientStart& start) {
    if (gDeliveryStopping.load()) return false;
    return StartSMTPClientThreadHook().CallOr(false, start);
}

void DeliveryThreadStarted() {
    const int running = gDeliveryThreads.fetch_add(1) + 1;
    TStatistics& stats = SMTPStatistics();
    std::atomic_ref<std::uint32_t> peak(stats.ClientPeak);
    std::uint32_t seen = peak.load();
    // A failed exchange reloads seen, so the loop ends once another thread has recorded enough:
    // with running 5 and seen 3, a concurrent 6 stops it.
    while (static_cast<std::uint32_t>(running) > seen &&
           !peak.compare_exchange_weak(seen, running)) {
    }
    CountSMTPServerConnection();
}

void DeliveryThreadEnded() {
    gDeliveryThreads.fetch_sub(1);
}

int DeliveryThreadCount() {
    return gDeliveryThreads.load();
}

bool StopDeliveryThreads(std::chrono::milliseconds timeout) {
    // Set before the wait so that later starts are refused while the count drains; it stays set
    // after a timeout too, until ResumeDeliveryThreads.
    gDeliveryStopping = true;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (gDeliveryThreads.load() > 0) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void ResumeDeliveryThreads() {
    gDeliveryStopping = false;
}

bool DeliveryThreadsStopping() {
    return gDeliveryStopping.load();
}

}  // namespace corvane
