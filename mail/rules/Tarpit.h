// The tarpit: the server's memory of client addresses that misbehaved.
//
// Two process-wide tables, both keyed by the client address as text
// (letter case ignored) and both guarded by the global lock tlFile:
//
// - the tarpit list: addresses tarpitted until a given time, each with a
//   one-letter reason ('S' spam score, 'C' content filter, 'I' too many
//   connections within a minute, 'M' message too large, 'A', 'D', 'L',
//   'P', 'R', 'Y' other offences of an SMTP session); it survives restarts
//   in tarpit.dat of the configuration folder;
// - the event counters: per address two counters (TTarpitType) that share
//   one expiry time, kept in memory only.
//
// The SMTP session asks IsTarpitted when a client connects, counts
// connections and offences with CountTarpitEvent (DecrementTarpitCount
// when a connection of a client that may not be tarpitted ends) and
// tarpits with TarpitAddress when a limit is reached and TarpitApplies
// (mail/messages/ListFiles.h) allows it. The SMTP service loads the list
// with LoadTarpit(true) when it starts, saves it with SaveTarpit when it
// stops, and hands an inter-process request on to TarpitFileCommand.
//
// tarpit.dat is a sequence of 64-byte records (TTarpitRecord), no header.
// Two processes of one installation may save it: a save takes the file's
// inter-process lock, merges what the file holds, and replaces it whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/Hook.h"
#include "platform/rtl/ShortString.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

// Which counter of an address an event counts.
enum TTarpitType : std::uint8_t {
    ttCross,   // offences counted across the client's connections
    ttMinute,  // connections within the last minute
};

// One tarpitted address.
class TTarpitObject {
  public:
    TDateTime Expiry = 0;  // tarpitted while the time is not later than this
    char Flag = 0;         // why: the reason letter
};

// The event counters of one address.
class TTarpitListObject {
  public:
    TDateTime Expiry = 0;               // the counters live while the time is not later than this
    std::int32_t Counters[2] = {0, 0};  // by TTarpitType
};

// One record of tarpit.dat.
#pragma pack(push, 1)
struct TTarpitRecord {
    ShortString<54> Address;  // bytes after its length are not read
    char Flag;
    TDateTime Expiry;  // local time, 64-bit IEEE, little-endian
};
#pragma pack(pop)
static_assert(sizeof(TTarpitRecord) == 64);
static_assert(offsetof(TTarpitRecord, Flag) == 55);
static_assert(offsetof(TTarpitRecord, Expiry) == 56);

// Tarpits IP (at most 255 characters) for Minutes minutes (0: the setting
// C_Mail_Security_Tarpit_Period) from now with the reason Flag, replacing
// an earlier expiry and letter even when the new expiry is sooner. False,
// and nothing stored, for an empty IP or with C_Mail_DoNot_Tarpit_IPs on.
bool TarpitAddress(std::string_view ip, char flag, std::int32_t minutes);

// Whether IP is on the tarpit list and its expiry is not earlier than now
// (tarpitted up to and including the expiry instant). False for an empty
// IP or before the list has been made. Expired entries are not removed
// here.
bool IsTarpitted(std::string_view ip);

// Counts one event of Kind for Key. Count receives the number of live
// events of that kind counted before this one (0 for a new or expired
// entry); the counter becomes Count + 1 and the entry's one expiry moves to
// Minutes minutes from now (0: C_Mail_Security_Tarpit_Period), which also
// revives the other counter of an expired entry. A new key first clears
// every expired entry of the table. Always true.
bool CountTarpitEvent(std::string_view key, TTarpitType kind, std::int32_t& count,
                      std::int32_t minutes);

// Takes one event of Kind back from Key's counters when Key has an entry,
// expired or not; a counter never goes below 0. Always true.
bool DecrementTarpitCount(std::string_view key, TTarpitType kind);

// Reads tarpit.dat of the configuration folder into the tarpit list
// (expired records too), after emptying the list with Clear. Without
// Clear an address already listed keeps the later of its two expiries,
// with that expiry's letter. Records with an empty address, and bytes
// after the last whole record, are skipped (logged). True, also when the
// file is missing.
bool LoadTarpit(bool clear);

// Writes the live entries of the tarpit list to tarpit.dat (addresses cut
// to 54 characters), after merging the file's records as LoadTarpit(false)
// does, and drops the expired entries from the list; with no live entry
// the file is removed. False, with the list kept, when the list has never
// been made, the configuration folder is missing, the file's lock cannot
// be taken or the file cannot be written.
bool SaveTarpit();

// Mode 0: LoadTarpit(true); 1: SaveTarpit(); other modes do nothing.
void TarpitFileCommand(std::int32_t mode);

// The path of tarpit.dat.
std::string TarpitFileName();

// The tarpit's clock (local date-time); Now() unless a test sets it.
using TTarpitClockHook = THook<TDateTime()>;
TTarpitClockHook& TarpitClockHook();

// Empties both tables and forgets that they were made (tests).
void ResetTarpit();

// Installs TarpitAddress, IsTarpitted, CountTarpitEvent and
// DecrementTarpitCount as the tarpit seams of mail/queue/DeliverySeams.h
// (the counter index of a seam is a TTarpitType).
void InstallTarpitHooks();

}  // namespace corvane
