// The file archive object: packs a folder tree into an archive of the
// internal packer (core/archive/ArchivePacker.h), lists an archive and
// restores it into a folder. It works on the local file system only.
//
// Archive names, folders, masks and passwords longer than 255 characters
// are refused (false, or empty text for the listing) rather than cut, so a
// long name never turns into the name of another file.
#pragma once

#include <string>
#include <string_view>

#include "admin/AutoObject.h"

namespace corvane {

// Created for the ProgID "CorvaneServer.IDP"; it has no remote form.
// Dispatched names: addfiles, addfilesex, listfiles, restorefiles,
// restorefilesex.
class TIDP : public TAutoObject {
  public:
    TIDP() = default;
    std::string_view TraceClassName() const override { return "TIDP"; }

    // Packs Folder (with its subfolders) into a new Archive; an existing
    // file is replaced. The packer's result.
    bool AddFiles(std::string_view archive, std::string_view folder);
    // The same, but adds to Archive when it exists, enciphering the new
    // entries with Password when it is not empty.
    bool AddFilesEx(std::string_view archive, std::string_view folder, std::string_view password);
    // One line per file entry, each ended by LF:
    // "name;stored;time;unpacked;attr;0|1" (the last field 1 for an
    // enciphered entry). Empty when the archive cannot be read.
    std::string ListFiles(std::string_view archive);
    // Restores every entry into Folder (existing files are overwritten).
    bool RestoreFiles(std::string_view archive, std::string_view folder);
    // Restores the entries named by Masks (';'-separated, any case; empty:
    // all), deciphering with Password. False for a wrong or missing
    // password.
    bool RestoreFilesEx(std::string_view archive, std::string_view folder, std::string_view masks,
                        std::string_view password);

  protected:
    std::span<const TMethodRow> MethodTable() const override;
};

}  // namespace corvane
