/*
 * Keeps three kinds of shared state, each guarded in its own way. Counters are raised in place by
 * relaxed atomic additions, the TLS context is a pointer swapped atomically, and the greeting is a
 * string copied in and out under a mutex.
 */
#include "smtp/SMTPServiceValues.h"

#include <atomic>
#include <mutex>

#include "core/ServerPaths.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/Classes.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// std::atomic_ref needs aligned objects: the 8-byte base here plus the offsets asserted below make
// the 64-bit counters' addresses multiples of 8.
struct alignas(8) TAlignedStatistics {
    TStatistics Record{};
};
static_assert(offsetof(TStatistics, ServerOut) % 8 == 0 &&
              offsetof(TStatistics, ServerIn) % 8 == 0);
static_assert(offsetof(TStatistics, ServerConns) % 4 == 0);

TAlignedStatistics gStatistics;
std::atomic<SSL_CTX*> gServerContext{nullptr};

std::mutex& GreetingMutex() {
    static std::mutex m;
    return m;
}
std::string& Greeting() {
    static std::string text;
    return text;
}

void AddInt64(std::int64_t& counter, std::int64_t value) {
    std::atomic_ref<std::int64_t>(counter).fetch_add(value, std::memory_order_relaxed);
}

}  // namespace

TStatistics& SMTPStatistics() {
    return gStatistics.Record;
}

void AddSMTPServerIn(std::int64_t bytes) {
    AddInt64(gStatistics.Record.ServerIn, bytes);
}

void AddSMTPServerOut(std::int64_t bytes) {
    AddInt64(gStatistics.Record.ServerOut, bytes);
}

void CountSMTPServerConnection() {
    std::atomic_ref<std::uint32_t>(gStatistics.Record.ServerConns)
        .fetch_add(1, std::memory_order_relaxed);
}

void CountSMTPMessageIn() {
    std::atomic_ref<std::uint32_t>(gStatistics.Record.MessageIn)
        .fetch_add(1, std::memory_order_relaxed);
}

SSL_CTX* SMTPServerSSLContext() {
    // Pairs with the release store, so a thread that sees the new pointer also sees the set-up
    // done before it was stored.
    return gServerContext.load(std::memory_order_acquire);
}

void SetSMTPServerSSLContext(SSL_CTX* context) {
    gServerContext.store(context, std::memory_order_release);
}

std::string SMTPGreetingText() {
    std::lock_guard<std::mutex> g(GreetingMutex());
    // The returned copy is made before the lock is released.
    return Greeting();
}

void SetSMTPGreetingText(std::string_view text) {
    std::lock_guard<std::mutex> g(GreetingMutex());
    Greeting() = text;
}

void LoadGreetingText() {
    TStringList lines;
    lines.SetText(LoadFileToString(ConfigFolder() + "policy.txt"));
    std::string text;
    // Lines " Hi " and "Bye" become "220-Hi" and "220 Bye", each ended by CR LF; with no lines the
    // text stays empty.
    for (int i = 0; i < lines.Count(); ++i)
        text += "220" + std::string(i + 1 < lines.Count() ? "-" : " ") + Trim(lines[i]) + "\r\n";
    // Publishing the finished text in one step keeps file reading outside the lock and half-built
    // greetings out of sight.
    SetSMTPGreetingText(text);
}

}  // namespace corvane
