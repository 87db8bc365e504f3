// How the SMTP service starts a delivery client thread, and the count of
// running delivery threads.
//
// The service's schedulers (the queue passes and the ETRN runs) and the
// server session (when it turns a connection round for ATRN) start a
// delivery thread through StartSMTPClientThreadHook: the delivery client
// installs its thread class there from the SMTP layer's installer, and a
// test installs a recorder instead. The thread counts itself with
// DeliveryThreadStarted and DeliveryThreadEnded, which keep the peak and
// the started count of the service's statistics.
#pragma once

#include <chrono>

#include <cstdint>
#include <string>

#include "platform/rtl/Hook.h"

namespace corvane {

// What a delivery thread works on.
enum class TETRNType : std::uint8_t {
    etNone = 0,    // one queue file (then the next due files of its folder)
    etClient = 1,  // this server asks a remote server with ETRN or ATRN
    etServer = 2,  // this server delivers a held domain to a client
};

// The arguments of a new delivery thread.
struct TSMTPClientStart {
    std::string Host;       // host to connect to, or a ';'-separated list
    std::string Address;    // literal address, or the fallback host list
    std::string QueueItem;  // queue file path, ETRN/ATRN domains, or held domain(s)
    TETRNType Kind = TETRNType::etNone;
    // etClient: non-zero asks for ATRN instead of ETRN; etServer: the
    // handed-over connection to adopt (a TConnectionHandoff), or 0.
    std::intptr_t Handoff = 0;
    int Tag = 0;  // 1 for a file of the retry folder, else 0
};

// Starts one delivery thread running on its own; true when it was started.
// Without a hook installed nothing starts and the caller sees false.
using TStartSMTPClientThreadHook = THook<bool(const TSMTPClientStart& start)>;
TStartSMTPClientThreadHook& StartSMTPClientThreadHook();

// Starts a delivery thread through the hook (false when none is installed
// or the thread could not be started).
bool StartSMTPClientThread(const TSMTPClientStart& start);

// A delivery thread calls DeliveryThreadStarted when it is made: the count
// of running threads goes up, the statistics' peak of simultaneous delivery
// threads (ClientPeak) is raised when exceeded, and the connections counted
// (ServerConns, shared with the session starts) go up by one. It calls
// DeliveryThreadEnded when it ends. Safe from any thread.
void DeliveryThreadStarted();
void DeliveryThreadEnded();
// The number of delivery threads running now.
int DeliveryThreadCount();

// The service's stop: asks every delivery thread to end after its current
// message (no next file, no idle wait for one, no new thread started) and
// waits until none runs, at most Timeout; false when some still ran then.
// A service start (ResumeDeliveryThreads) lets them run again.
bool StopDeliveryThreads(std::chrono::milliseconds timeout);
void ResumeDeliveryThreads();
// Whether StopDeliveryThreads asked the delivery threads to end.
bool DeliveryThreadsStopping();

}  // namespace corvane
