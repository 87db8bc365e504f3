// The process-wide pool of FastCGI application servers: per server command
// a list of entries with busy flags and request and error counters, used by
// a FastCGI handler whose target names no address. The pool starts no
// servers of its own (its process operations do nothing), so an entry
// keeps an empty address and port 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class TCustomWinSocket;
struct TFCGI_Process;

// One server entry.
struct TFCGI_TableProcess {
    TFCGI_Process* Process = nullptr;
    bool Busy = false;
    std::uint16_t Port = 0;
    std::string Address;  // at most 255 characters
    std::int32_t Requests = 0;
    std::int32_t Errors = 0;
    TCustomWinSocket* Connection = nullptr;  // not used by the client
};

// One server command and its entries.
struct TFCGI_Process {
    std::string Command;
    std::int32_t NextIndex = 0;
    std::vector<std::unique_ptr<TFCGI_TableProcess>> Servers;
};

// An entry of Command's servers, taken (Busy, Requests counted); a new
// command gets FCGI_INITSERVERS entries, a command whose entries are all
// busy one more. Null for an empty command.
TFCGI_TableProcess* AcquireServer(std::string_view command);
// Gives Entry back; restarts it when FCGI_MAXROUNDS or FCGI_RESTART500 is
// reached. Always true.
bool ReleaseServer(TFCGI_TableProcess* entry);
// Adds one to the errors of Entry under the pool's lock.
void CountServerError(TFCGI_TableProcess* entry);
// Stops and frees every entry and command (at process end).
void FreeProcessTable();
// The number of commands and of entries of Command (for tests and reports).
std::size_t ProcessTableCount();
std::size_t ProcessServerCount(std::string_view command);

// The thread count passed to a started server as "WebAppMaxThreads=N",
// copied from the settings at every load (InstallWebHooks).
std::atomic<std::int32_t>& WebAppMaxThreads();

}  // namespace corvane
