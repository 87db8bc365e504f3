// The shared IMAP folder table: the folders of accounts published under a
// visible name, one per line of sharedimap.dat in the configuration
// folder, kept as one process-wide table.
//
// A line has four fields separated by ';': the owner's address, optionally
// followed by '/' and a folder of the owner's mailbox ('.' the whole
// mailbox, none the owner's default IMAP folder); the visible name; who may
// see it (empty or "*" everybody, a domain, or a group in '[' ']'); and "1"
// when the root of the tree is a container. Comments ("#", "// ") are
// removed, blank lines skipped, further fields ignored; lines are read with
// LF or CR LF and written with CR LF.
//
// The table holds the general part of a mailbox description that the
// shared folders use; the resolved parts (account record, folders on disk)
// belong to the IMAP service.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

enum TSharingType : std::uint8_t { NoSharing, PublicSharing, UserSharing, VirtualReadOnlyFolder };

struct TGeneralMailboxInfo {
    std::string FolderPath;  // below the root of the tree; empty for entries of the file
    std::string IMAPName;    // as the client wrote it; empty for entries of the file
    std::string Owner;       // the owning account's address
    std::string ShareName;   // the visible name, without a trailing '/'
    bool RootNoSelect = false;
    TSharingType Kind = PublicSharing;
    std::string OwnerFolder;  // the published folder, without a trailing '/'
    std::string Allowed;      // who may see it
};
using TSharedFolderTable = std::vector<TGeneralMailboxInfo>;

// The entry of one line of sharedimap.dat (comments already removed), and
// the file text of a table.
TGeneralMailboxInfo ParseSharedFolderLine(std::string_view line);
std::string FormatSharedFolders(const TSharedFolderTable& table);

// Replaces the process-wide table by the lines of FileName (sharedimap.dat
// of the configuration folder when empty), read under tlFile. A missing
// file gives an empty table and false.
bool LoadSharedFolders(std::string_view fileName = {});
// Writes the process-wide table to FileName (same default) atomically, or
// deletes the file when the table is empty, under tlFile and the file's
// lock file (FileName + ".lock") that other processes writing it take too.
// False (logged) when it cannot.
bool SaveSharedFolders(std::string_view fileName = {});

// A read-modify-write of FileName (same default) that loses no change made
// by another process: under tlFile and the lock file, the file is read
// afresh, Change edits that table, and when it returns true the table is
// written (deleted when empty) and becomes the process-wide one. False
// when Change declined or the file could not be written.
bool ChangeSharedFolders(std::string_view fileName,
                         const std::function<bool(TSharedFolderTable& table)>& change);

// A copy of the process-wide table, and its replacement.
TSharedFolderTable GetSharedFolderTable();
void SetSharedFolderTable(TSharedFolderTable table);

// Calls Visit with the process-wide table while holding its read lock:
// many readers at once, none while the table is replaced. Visit must not
// change the table, call the routines above or take any other lock (a
// settings load replaces the table while it holds tlStandard).
void ReadSharedFolderTable(const std::function<void(const TSharedFolderTable& table)>& visit);

}  // namespace corvane
