#include "imap/IMAPServiceValues.h"

#include <atomic>
#include <cstddef>

namespace corvane {

namespace {

struct alignas(8) TAlignedStatistics {
    TStatistics Record{};
};
static_assert(offsetof(TStatistics, ServerOut) % 8 == 0 &&
              offsetof(TStatistics, ServerIn) % 8 == 0);
static_assert(offsetof(TStatistics, ServerConns) % 4 == 0);

TAlignedStatistics gStatistics;
std::atomic<SSL_CTX*> gServerContext{nullptr};

void AddInt64(std::int64_t& counter, std::int64_t value) {
    std::atomic_ref<std::int64_t>(counter).fetch_add(value, std::memory_order_relaxed);
}

}  // namespace

TStatistics& IMAPStatistics() {
    return gStatistics.Record;
}

void AddIMAPServerIn(std::int64_t bytes) {
    AddInt64(gStatistics.Record.ServerIn, bytes);
}

void AddIMAPServerOut(std::int64_t bytes) {
    AddInt64(gStatistics.Record.ServerOut, bytes);
}

void CountIMAPServerConnection() {
    std::atomic_ref<std::uint32_t>(gStatistics.Record.ServerConns)
        .fetch_add(1, std::memory_order_relaxed);
}

SSL_CTX* IMAPServerSSLContext() {
    return gServerContext.load(std::memory_order_acquire);
}

void SetIMAPServerSSLContext(SSL_CTX* context) {
    gServerContext.store(context, std::memory_order_release);
}

}  // namespace corvane
