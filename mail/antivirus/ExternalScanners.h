// External virus scanners and the blocked file-type list.
//
// An administrator names any number of outside scanners in scan.dat (an
// XML list in the configuration folder; the older scan.cfg of 512-byte
// records is converted once and kept as scan.cfg.old): programs run on each
// extracted file, or libraries with an `avScanFile` entry point. A program
// is started from an argument vector, never through a shell, so no file name
// is ever read as shell text; its time limit is enforced and its whole
// process group killed when the limit passes. The exit code (or, with
// DeleteCheck, whether the scanner removed or changed the file) gives the
// verdict. A scanner that cannot be started, runs out of time or whose
// library is missing gives its own outcome, avrError, never "clean".
//
// avfilters.dat lists blocked file types (".exe"), one a line. Both tables
// are process-wide, loaded at service start-up and read by the queue
// threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/DataModel.h"
#include "platform/os/OSLayer.h"
#include "platform/rtl/ShortString.h"

namespace corvane {

// The `avScanFile` entry point: path, reserved word, flags (bit 0 virus),
// 255-byte name buffer; 0 when the call worked.
using TAVScanFileProc = std::int32_t (*)(const char* path, std::uint32_t reserved,
                                         std::uint32_t* flags, char* name);

// Filled when a scanner's library is loaded.
struct TAVLiveData {
    TLibHandle Handle = nullptr;
    TAVScanFileProc ScanFile = nullptr;
    std::uint32_t Reserved = 0;  // always 0; passed to the entry point
};

// One external scanner.
struct TAVExternalFilter {
    ShortString<255> FileName;                // program or library path
    ShortString<255> Parameters;              // command-line text after the program
    ShortString<255> ReturnValues;            // exit codes that mean "virus", and "timeout="
    bool DeleteCheck = false;                 // judge by the file: clean when it is unchanged
    TExecutableType ExecType = etExecutable;  // core/DataModel.h
    TAVLiveData LiveData;
};

// One record of the older scan.cfg.
#pragma pack(push, 1)
struct TAVScanConfigRecord {
    ShortString<255> FileName;
    ShortString<158> Parameters;
    ShortString<95> ReturnValues;
    bool DeleteCheck;
};
#pragma pack(pop)
static_assert(sizeof(TAVScanConfigRecord) == 512);
static_assert(offsetof(TAVScanConfigRecord, Parameters) == 256);
static_assert(offsetof(TAVScanConfigRecord, ReturnValues) == 415);
static_assert(offsetof(TAVScanConfigRecord, DeleteCheck) == 511);

// The verdict of one scanner, or of all of them, on one file.
enum TAVScanResult : std::uint8_t {
    avrClean,  // looked at and nothing found (or the scanner is never run)
    avrVirus,  // something found
    avrError,  // the scan could not be done: not started, timed out, no library
};

// A parsed return-value list.
struct TAVReturnValues {
    std::int32_t TimeoutMs = 30000;  // 0: no limit
    std::vector<std::string> Items;  // exit codes and ranges "A-B"
    bool OnlyZeroPasses = false;     // the list held nothing but the time-out
};

// The return-value list Text: trimmed, lower-cased, ',' read as ';'. A
// "timeout=N" item sets the limit to N seconds (0 or no number: none) and
// is cut out; without it the limit is 30 s. Empty items are dropped.
TAVReturnValues ParseAVReturnValues(std::string_view text);
// Whether ExitCode is in the list: an item equal to it in decimal, or a
// range "A-B" holding it (unsigned; a missing or bad bound is 4294967295).
// A list that held only the time-out names every code but 0.
bool IsVirusExitCode(const TAVReturnValues& values, std::int32_t exitCode);

// The argument vector of a program scanner for File: FileName, then the
// words of Parameters (double or single quotes group a word and are
// removed), every "%s" (any case) inside a word replaced by File; without
// any "%s" File is the last argument. Nothing is read by a shell.
std::vector<std::string> BuildScannerArguments(const TAVExternalFilter& filter,
                                               std::string_view file);

// Runs one scanner on File. VirusName gets "Unknown Virus" (or the
// library's name for it) on avrVirus, '' otherwise. Logs to LogKind.
TAVScanResult RunExternalScanner(TLogType logKind, const TAVExternalFilter& filter,
                                 std::string_view file, std::string& virusName);
// Runs every scanner of the table on File in order; the first that finds
// something ends the run with avrVirus and sets bit 0 of Status. avrError
// when no scanner found anything and at least one could not scan.
TAVScanResult RunExternalScanners(TLogType logKind, std::string_view file, std::string& virusName,
                                  std::uint32_t& status);

// Loads the library of a scanner that is not a program: FileName, relative
// to the configuration folder unless it starts with '/' or '\\', and its
// `avScanFile`. Without the entry point the library is freed again; a
// library that does not load is logged and left unloaded.
void LoadAVEngine(TAVExternalFilter& filter);

// Loads the scanner table from FileName ('' means scan.dat in the
// configuration folder) under tlStandard. A scan.cfg in the configuration
// folder is converted first (saved to FileName, moved to scan.cfg.old).
// The file is read only when its modification time differs from the last
// load's. With LoadLibraries the libraries of library scanners are loaded.
// True when at least one scanner was read; a missing file or a FILTERS
// element without children leaves the table unchanged.
bool ReloadAVConfig(std::string_view fileName, bool loadLibraries);
// Writes the table to FileName ('' as above) atomically under tlStandard;
// an empty table deletes the file. False when the write fails.
bool SaveScanConfig(std::string_view fileName);

// What a service that scans mail runs at its start, before its queue
// threads: ReloadAVConfig with libraries, then (once the integrated engines
// exist, between the two) their start, then LoadAVFilters.
void LoadAntiVirusTables();

// The scanner table (a copy) and its replacement (tests, the administration
// code).
std::vector<TAVExternalFilter> AVExternalFilters();
void SetAVExternalFilters(std::vector<TAVExternalFilter> filters);

// Reads avfilters.dat of the configuration folder into the blocked
// file-type table, replacing it: one entry a line, trimmed, lower-cased,
// empty lines dropped. A missing file gives an empty table.
void LoadAVFilters();
// The blocked file types (a copy), each like ".exe".
std::vector<std::string> AVBlockedFileTypes();

}  // namespace corvane
