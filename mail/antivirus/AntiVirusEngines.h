// The integrated virus engines and the dispatcher in front of them.
//
// Four engine slots, each switched on by a setting, are asked in a fixed
// order: the avast engine library (C_AV_Avast; its binding is reached
// through AvastEngineSeams below), the Symantec scan-engine client library
// (C_AV_Symantec, loaded at run time from symcsapi/symcsapi.so of the
// installation folder), the AVG scanning daemon (C_AV_AVG, a line protocol
// on the Unix socket var/avg.sock of the installation folder) and a fourth
// slot (C_AV_Kaspersky) that has no engine and never becomes active.
//
// The engines start once, on first use or at service start-up, under the
// engine lock; while none is active every call tries again. Scans and
// information requests run inside the anti-virus gate, any number at a
// time: every AVG scan opens its own connection, every Symantec scan its
// own client.
//
// A scan that could not be done is never reported as clean: an enabled
// engine that is not loaded, a Symantec client that does not start, a
// daemon that cannot be reached or answers with anything but a success or
// a virus, all give avrError (and a log line), so the message is held back
// and not delivered unscanned.
//
// Paths are taken from the installation folder, never from the process's
// current folder, so no other thread's relative paths are disturbed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mail/antivirus/ExternalScanners.h"
#include "platform/rtl/Hook.h"
#include "platform/rtl/ShortString.h"

namespace corvane {

// What an engine tells about its virus definitions.
#pragma pack(push, 1)
struct TAVEngineInfo {
    ShortString<31> DefinitionsDate;
    ShortString<63> DefinitionsVersion;
    std::int32_t DefinitionCount;
};
#pragma pack(pop)
static_assert(sizeof(TAVEngineInfo) == 100);
static_assert(offsetof(TAVEngineInfo, DefinitionsVersion) == 32);
static_assert(offsetof(TAVEngineInfo, DefinitionCount) == 96);

// The status words of a definitions update.
inline constexpr std::uint32_t kAVUpdateDone = 0x20000000;
inline constexpr std::uint32_t kAVUpdateNothingNew = 0x20000001;
inline constexpr std::uint32_t kAVUpdateNoChecksum = 0x20000006;
inline constexpr std::uint32_t kAVUpdateFailed = 0x20000008;
// The error code that goes with kAVUpdateNoChecksum and kAVUpdateFailed.
inline constexpr std::int32_t kAVUpdateErrorCode = 5;

// The result of the last definitions update, shared by the engines.
struct TAVUpdateState {
    std::int32_t ErrorCode = 0;
    std::uint32_t Status = 0;
    bool NewDefinitions = false;
};
// A copy of the shared update state.
TAVUpdateState AVUpdateState();
// Replaces the shared update state (the engines' update routines).
void SetAVUpdateState(const TAVUpdateState& state);

// The avast engine binding, built on its own. Each member is called only
// for an enabled slot: Load makes the engine active (true when its library
// and entry points loaded), Unload frees it, Scan looks at one file, Repair
// cleans one file in place, GetInfo fills the information record, and
// CheckUpdate / ApplyUpdate run the definitions update, leaving their
// result in the shared update state. Unset, the slot never becomes active.
struct TAvastEngineSeams {
    THook<bool()> Load;
    THook<void()> Unload;
    THook<TAVScanResult(std::string_view file, std::string& virusName, std::uint32_t& status)> Scan;
    THook<bool(std::string_view file)> Repair;
    THook<bool(TAVEngineInfo& info)> GetInfo;
    THook<bool()> CheckUpdate;
    THook<bool()> ApplyUpdate;

    void Reset() {
        Load.Reset();
        Unload.Reset();
        Scan.Reset();
        Repair.Reset();
        GetInfo.Reset();
        CheckUpdate.Reset();
        ApplyUpdate.Reset();
    }
};
TAvastEngineSeams& AvastEngineSeams();

// Starts the enabled engines unless they run already; true when at least
// one engine is active. Safe to call from any number of threads at once:
// the engines start once. Never throws.
bool InitAVEngines();
// Whether the engines have been started (at least one is active).
bool AVEnginesInitialised();
// Unloads every active engine; the next call starts them again.
void DoneAVEngines();

// Scans File with every active engine in slot order until one finds a
// virus. VirusName and Status are cleared first; avrVirus sets Status bit 0
// and the name, bit 1 marks password-protected content. avrClean when every
// enabled engine looked and found nothing, and when no engine is enabled;
// avrError for an empty name, when an enabled engine could not scan the
// file, or when no enabled engine could be started.
TAVScanResult AVScanFile(std::string_view file, std::string& virusName, std::uint32_t& status);

// Lets the avast engine repair File in place; true when it did. False for
// an empty name, without engines, and when avast is not active.
bool AVRepairFile(std::string_view file);

// Fills Info (zeroed first) from the active engines in slot order (avast,
// then AVG, which starts from a zeroed record again); the result is that of
// the last engine asked. False without engines.
bool AVGetEngineInfo(TAVEngineInfo& info);

// The definitions update check and update of the avast and AVG engines
// (each only when its setting is on, avast first); the result is the last
// one's, False when neither is on. The outputs are read from the shared
// update state afterwards; UpToDate is 1 when the error code is 0 and the
// status kAVUpdateDone, else 0.
bool AVCheckForUpdate(std::int32_t& errorCode, std::uint32_t& status, bool& newDefinitions);
bool AVApplyUpdate(std::int32_t& errorCode, std::uint32_t& status, std::uint32_t& upToDate);
// Whether definition updates are offered: C_AV_Avast.
bool IsAVUpdateSupported();
// "avast/libavastengine.so" while the avast engine is active, else ''.
std::string GetAVEngineLibraryPath();

// The date text of the active engines' definitions; false when none reports
// one (the message templates' %%virusdbdate%%).
bool GetVirusDatabaseDate(std::string& date);

// The AVG client's scan-options text, sent as "PARM " + text before each
// scan when not empty (nothing configures it by default). False, and
// nothing changed, for a text holding CR or LF.
bool SetAVGScanOptions(std::string_view options);

// The AVG daemon's reply reading, for its tests: Text holds what arrived so
// far. Drops the leading continuation lines (while the text holds a LF and
// its fourth character is '-'); true when the reply is complete (its only
// LF is its last character), Code then holds its first three characters'
// number (-1 when they are no number).
bool AVGReplyComplete(std::string& text, std::int32_t& code);

// The version and date of the AVG daemon's greeting Text (whole, lines split
// at LF): the third line, tabs as blanks, split into words; the version is
// the fourth word, or else the first of the next 20 words that holds '/'
// (an empty word ends the search), the word after it the date, made a local
// date text when it reads as YYYY-MM-DD. False when the text has no third
// line.
bool ParseAVGGreetingInfo(std::string_view text, TAVEngineInfo& info);

}  // namespace corvane
