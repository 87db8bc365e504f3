#include "smtp/SMTPClientStart.h"

#include <atomic>

#include "smtp/SMTPServiceValues.h"

namespace corvane {

namespace {

std::atomic<int> gDeliveryThreads{0};

}  // namespace

TStartSMTPClientThreadHook& StartSMTPClientThreadHook() {
    static TStartSMTPClientThreadHook hook;
    return hook;
}

bool StartSMTPClientThread(const TSMTPClientStart& start) {
    return StartSMTPClientThreadHook().CallOr(false, start);
}

void DeliveryThreadStarted() {
    const int running = gDeliveryThreads.fetch_add(1) + 1;
    TStatistics& stats = SMTPStatistics();
    std::atomic_ref<std::uint32_t> peak(stats.ClientPeak);
    std::uint32_t seen = peak.load();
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

}  // namespace corvane
