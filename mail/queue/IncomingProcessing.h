// The processing of every message the server accepts, and the incoming
// queue threads that run it for queued messages.
//
// ProcessIncomingMessage gives a message its verdict in a fixed order of
// stages: size limits, anti-virus (or last, after the rules), anti-spam,
// static filters, content filters, message rules, quarantine, the
// anti-spam finalisation with the spam tarpit; then the per-recipient
// actions are settled and the message is delivered (local delivery, which
// also queues remote recipients) or refused with an SMTP reply, or bounced
// when no client waits for the reply. The stages are reached through the
// delivery seams (mail/queue/DeliverySeams.h).
//
// With C_Mail_SMTP_Delivery_UseIncomingQueue the SMTP session's call only
// checks the size limits and puts the message into the incoming queue
// (mail/queue/IncomingQueue.h); a queue thread claims the item later and
// runs the whole processing.
//
// Queue threads exist while there is work. StartIncomingQueueThread starts
// one more while fewer run than C_Mail_SMTP_Delivery_IncomingQueueSize
// (0 allows one, below 0 none). A thread claims items until none is left:
// a claim renames base.tmp to base.tm$ under the global lock tlQueue, so no
// two threads (or processes) take one item. Claims walk one listing of
// the queue folder and read the folder again only when that listing is
// used up, so claiming from a backlog of n items costs O(n) in all, not
// O(n) per claim. An item whose local delivery failed stays in the queue
// with the recipients still to be served and is tried again after the
// first retry interval (mail/queue/RetrySchedule.h), up to
// kMaxQueueDeliveryAttempts times in one process; then it is refused and
// bounced like any other failed delivery.
//
// An item is removed as soon as its processing is done, before the thread
// claims the next. After a crash only the items that were claimed are
// processed again (mail/queue/QueueRecovery.h gives a claim whose process
// is gone back): a message is delivered at least once, and only a crash in
// the middle of its delivery may deliver it twice.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/queue/ProcessMessage.h"

namespace corvane {

struct TSMTPConnection;

// The stack of a queue thread.
inline constexpr std::size_t kIncomingQueueThreadStack = 262144;
// How often one process tries a queued message whose local delivery fails
// before it is refused and bounced.
inline constexpr std::int32_t kMaxQueueDeliveryAttempts = 8;

// Processes the message of Conn (see above). Result must be zeroed by the
// caller (a Result.Err other than deNone refuses at once). True when the
// message was accepted: delivered, thrown away as deleted, or queued.
// False when it was refused: Result.Err and Result.Reply say why; the
// message file is deleted, a bounce goes to the sender when FromQueue or
// BounceOnReject, and with ResetConn the record is reset. One exception:
// from the queue, a local delivery that fails is not refused; the result
// is false with Err deError, the message file stays and Conn holds the
// recipients still to be served, for the queue to try again.
bool ProcessIncomingMessage(TSMTPConnection& conn, TProcessMessage& result, bool fromQueue,
                            bool bounceOnReject, bool resetConn);

// The SMTP reply for a refusal with Err (the custom reply and UseReply of
// the filters, VirusName for a virus).
std::string RejectReplyText(TDeliveryErr err, std::string_view customReply, bool useReply,
                            std::string_view virusName);

// One line to the mail-queue log, when C_System_Log_MailQueue is on.
void LogMailQueue(std::string_view text);

// Starts one more queue thread when the setting allows (see above).
void StartIncomingQueueThread();
// The number of queue threads running.
std::int32_t IncomingQueueThreadCount();
// Waits until no queue thread runs, at most TimeoutMs; true when none runs.
bool WaitForIncomingQueueThreads(std::int32_t timeoutMs);
// Asks every queue thread to stop after its current item and waits for
// them (the SMTP service's stop).
void StopIncomingQueueThreads();

// Claims the next waiting item of the incoming queue: its message file
// (".tm$") and record file (".dat"); false when none is waiting. A claimed
// item whose claimant is gone is taken over too. The claim is held (its
// file locked) until ProcessIncomingQueueItem ends it, or
// ReleaseQueueClaim (messageFile). For the queue threads, and for tests
// and tools that process items themselves.
bool ClaimIncomingQueueItem(std::string& messageFile, std::string& recordFile);
// Processes one claimed item as a queue thread does: reads the record,
// runs ProcessIncomingMessage, removes the item and counts the statistics,
// or keeps the item for a retry. A record that cannot be read is set aside
// with its message (mail/queue/QueueRecovery.h) and logged.
void ProcessIncomingQueueItem(const std::string& messageFile, const std::string& recordFile);

}  // namespace corvane
