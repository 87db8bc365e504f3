// When the SMTP service starts delivery threads: the queue passes over the
// outgoing and retry folders within the limit of delivery threads, and the
// ETRN entries that ask remote servers for the mail they hold for us (ETRN)
// or take it over the on-demand relay port (ATRN).
//
// etrn.dat (configuration folder) holds one entry a line, lines separated
// by LF and trimmed when read, four fields separated by ';': the host
// (URL-encoded, optionally with ":port"), a second host part (not read
// back), the domains (URL-encoded) and "0" for ETRN or another number for
// ATRN. The older form of the same data, the settings' ETRN table, and the
// older schedule file etrnsch.cfg are taken over once by LoadETRNData.
//
// Every delivery thread is started through StartSMTPClientThread
// (smtp/SMTPClientStart.h) under the standard global lock, one thread per
// hold of the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/SysDateTime.h"

namespace corvane {

// The on-demand mail relay port that ATRN entries without a port use.
inline constexpr std::uint16_t kODMRPort = 366;

// One ETRN entry.
struct TETRNObject {
    std::string Host;     // server to connect to, optionally with ":port"
    std::string Domains;  // the argument of the ETRN or ATRN request
    bool UseATRN = false;
};

// The entries of etrn.dat's text: empty lines and lines without a host are
// skipped; a missing fourth field counts as "0" (ETRN).
std::vector<TETRNObject> ParseETRNData(std::string_view text);

// The lines of etrn.dat for the settings' older ETRN table (its first
// Count entries; Count is capped at 16): URL-encoded host, ';', the second
// comma part of the host, ';', URL-encoded domains, ';', the flag byte.
std::string FormatOldETRNTable(std::int32_t count);

// Whether delivery can work now: true unless the connection mode
// (C_System_Conn_Type) ties delivery to an outgoing connection that is
// down (SetConnectionOnline).
bool IsConnectionOnline();
// The state of that outgoing connection (message 1285); false at first.
void SetConnectionOnline(bool online);
bool ConnectionOnline();

// The scheduling state of one SMTP service. All routines may be called
// from the timer, the message-queue thread and pipe threads at once.
class TSMTPDeliveryScheduler {
  public:
    // LoadETRNData: takes over etrnsch.cfg (deleted afterwards) and the
    // settings' older ETRN table (written to etrn.dat when that does not
    // exist; the table is then emptied and the settings saved), then
    // rebuilds the entry list from etrn.dat under tlStandard. Clears the
    // ETRN request and its last-run time.
    void LoadETRNData();
    // A copy of the entries.
    std::vector<TETRNObject> ETRNList() const;

    // Whether the relay or DNS settings allow delivery (set on reload).
    void SetDeliveryConfigured(bool value) { deliveryConfigured_ = value; }
    bool DeliveryConfigured() const { return deliveryConfigured_; }
    // The value for the current settings: relay mode with a relay server,
    // or DNS mode with DNS servers.
    static bool DeliveryConfiguredBySettings();

    // The queue pass: the outgoing folder, then the retry folder.
    void ProcessQueues();
    // One folder: StartQueueDelivery when the connection is online
    // (QueueScanRan := true), else QueueScanRan := false.
    void ScanQueueFolder(std::string_view folder, bool retry);
    // Claims at most the free number of due files of Folder, and one more
    // for each delivery thread that waits with an idle connection to the
    // relay for a file of Folder (IdleRelayConnections.h): those threads
    // are handed files first, and one new delivery thread is started for
    // each other file (tag 1 for the retry folder). When everything goes
    // to the relay, a folder has at most 20 threads, and new threads are
    // started only for the waiting files beyond one for each thread busy
    // with a message of Folder (each takes the next file over its
    // connection). The number of files
    // handed over or given a thread; 0 when delivery is not configured or
    // neither a slot is free nor a thread waits. A claimed file that finds
    // no thread is given back.
    std::int32_t StartQueueDelivery(std::string_view folder, bool retry);

    // Message 1280 with WParam 1.
    void RequestETRN() { etrnRequested_ = true; }
    bool ETRNRequested() const { return etrnRequested_; }
    bool QueueScanRan() const { return queueScanRan_; }
    // Runs the ETRN entries when they are due (see the service's timer):
    // right after a start with no queue pass yet and no schedule, when the
    // schedule says so, or on request; with the connection down it asks
    // for the connection instead. True when the entries were started.
    bool CheckETRN();
    // One delivery thread per entry (kind etClient; an ATRN entry asks with
    // handoff -1 on port 366 unless its host names a port). The number
    // started.
    std::int32_t StartETRNDelivery();
    // Hands the held mail of Domain (a domain of type dtETRNQue) to a
    // delivery thread of kind etServer: to the domain's receiving host
    // when it names one, else to ClientHost. False when Domain is no such
    // domain or the thread did not start.
    static bool StartETRNQueueForDomain(std::string_view domain, std::string_view clientHost);

  private:
    mutable std::mutex mutex_;
    std::vector<TETRNObject> etrnList_;
    std::atomic<bool> etrnRequested_{false};
    std::atomic<bool> queueScanRan_{false};
    std::atomic<bool> deliveryConfigured_{false};
    TDateTime etrnLastRun_ = 0;
};

}  // namespace corvane
