// Delivery threads that hold an open connection to the relay and wait for
// the next message of their queue folder, so that a burst of mail goes
// over the connections already open instead of one new connection per
// message.
//
// A thread that has delivered a message and finds no due file left waits
// here for a while (RelayIdleTime) with its connection open: the delivery
// scheduler hands it a file it claimed (OfferToIdleRelayConnection) rather
// than start a new thread, and the thread also looks for due files of the
// folder itself. A file is handed to exactly one thread; a thread that
// gives up waiting is handed nothing afterwards. The threads that work
// through a folder are counted too, so that the scheduler starts new ones
// only for the files those threads will not take next.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace corvane {

// How long a delivery thread keeps an idle connection to the relay open
// while it waits for another message: one second unless set otherwise.
std::chrono::milliseconds RelayIdleTime();
// Sets RelayIdleTime for the waits that start from now on.
void SetRelayIdleTime(std::chrono::milliseconds idle);

// Waits at most Idle for a file of Folder: one handed over by
// OfferToIdleRelayConnection, or a due file of the folder claimed here
// (GetNextDueQueueFile, looked for every 50 ms). True with File the
// claimed name; false when the time ran out or Stop (asked at the same
// pace) returned true.
bool WaitForRelayFile(std::string_view folder, std::string& file, std::chrono::milliseconds idle,
                      const std::function<bool()>& stop);

// Hands the claimed File of Folder to one thread waiting in
// WaitForRelayFile for that folder; false when none waits.
bool OfferToIdleRelayConnection(std::string_view folder, const std::string& file);

// The threads waiting in WaitForRelayFile for a file of Folder.
std::int32_t IdleRelayConnectionCount(std::string_view folder);

// The delivery threads that work through the queue folder Folder, from
// their creation to their end: each takes the next due file of the folder
// when it is done with its message. Started and Ended count one in and
// out.
void QueueFolderThreadStarted(std::string_view folder);
void QueueFolderThreadEnded(std::string_view folder);
std::int32_t QueueFolderThreadCount(std::string_view folder);

}  // namespace corvane
