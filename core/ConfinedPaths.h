// Paths of the server's own folders, used without a second lookup by name.
//
// A path that lies below the mail folder or the installation folder (as
// configured, or as their real paths read) is split into its root and its
// parts below it; the folders on the way are then opened from the root
// without following a symbolic link (platform/os/ConfinedFiles.h), so that
// what was checked is what is used, even when a folder is swapped for a
// link in between.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/ConfinedFiles.h"

namespace corvane {

// A path below one of the server's roots.
struct TServerPath {
    // The root as configured, ending with '/' (the mail folder, or the
    // installation folder when the path is not below the mail folder).
    std::string Root;
    // The parts below the root; empty for the root itself.
    std::vector<std::string> Parts;

    bool IsRoot() const noexcept { return Parts.empty(); }
    // The last part ('' for the root).
    std::string Name() const;
    // Root + the parts joined by '/' (no trailing '/'; the root for the root).
    std::string Text() const;
    // The folder that holds it, Root + the parts but the last, ending with '/'.
    std::string ParentText() const;
};

// Splits Path, an absolute path without "..", '\' or NUL, at the deepest
// server root it lies below (the mail folder before the installation
// folder; each also as its real path, though Root keeps the configured
// text). False when it lies below neither.
bool SplitServerPath(std::string_view path, TServerPath& out);

// The folder of the first Count parts of Path (all of them when Count is
// npos), opened from its root without following a link; with Create the
// missing ones are made. Not open when a part is missing, a link or no
// folder.
TConfinedFolder OpenServerFolder(const TServerPath& path, std::size_t count = std::string::npos,
                                 bool create = false);

// The folder that holds Path (its parts but the last).
TConfinedFolder OpenServerParent(const TServerPath& path, bool create = false);

// Whether no existing part of Path below its root is a symbolic link or a
// non-folder in the middle: the parts are followed from the root as far as
// they exist. False for a path that SplitServerPath refuses.
bool IsServerPathWithoutLinks(std::string_view path);

}  // namespace corvane
