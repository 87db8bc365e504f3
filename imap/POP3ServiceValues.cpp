/*
 * Keeps the service's shared state at file scope, handing the statistics records out by reference
 * and the TLS context through an atomic pointer. The maildrop functions each take tlHash before
 * they touch the lock table, so the global locks must exist first.
 */
#include "imap/POP3ServiceValues.h"

#include <atomic>
#include <cstddef>
#include <set>

#include "core/AccessGate.h"

namespace corvane {

namespace {

// Aligning the record's start makes the offset checks below hold for real addresses, as the atomic
// additions need.
struct alignas(8) TAlignedStatistics {
    TStatistics Record{};
};
static_assert(offsetof(TStatistics, ServerOut) % 8 == 0 &&
              offsetof(TStatistics, ServerIn) % 8 == 0);
static_assert(offsetof(TStatistics, ServerConns) % 4 == 0 &&
              offsetof(TStatistics, MessageOut) % 4 == 0);

TAlignedStatistics gPOP3Statistics;
TAlignedStatistics gIMAPStatistics;
std::atomic<SSL_CTX*> gServerContext{nullptr};

std::set<std::string, std::less<>>& LockTable() {
    static std::set<std::string, std::less<>> table;
    return table;
}

}  // namespace

TStatistics& POP3Statistics() {
    return gPOP3Statistics.Record;
}
TStatistics& IMAPStatistics() {
    return gIMAPStatistics.Record;
}

void CountMessageRetrieved(TStatistics& stats) {
    AddStatisticsCounter(stats.MessageOut, 1);
}
void CountDownloadFailed(TStatistics& stats) {
    AddStatisticsCounter(stats.MessageFailed, 1);
}
SSL_CTX* POP3ServerSSLContext() {
    return gServerContext.load();
}
void SetPOP3ServerSSLContext(SSL_CTX* context) {
    gServerContext.store(context);
}

bool LockPOP3Maildrop(std::string_view address) {
    TGlobalLockGuard g(tlHash);
    return LockTable().emplace(address).second;
}

// No holder is recorded: a session whose lock attempt returned false must not unlock, or it frees
// another session's maildrop.
void UnlockPOP3Maildrop(std::string_view address) {
    TGlobalLockGuard g(tlHash);
    auto& table = LockTable();
    // std::less<> lets find take the string_view without building a std::string.
    if (const auto it = table.find(address); it != table.end()) table.erase(it);
}

std::int32_t POP3LockCount() {
    TGlobalLockGuard g(tlHash);
    return static_cast<std::int32_t>(LockTable().size());
}

}  // namespace corvane
