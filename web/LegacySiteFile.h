// The older sectioned site file webserver.cfg, read once into the site
// records when an installation still has it (the settings load then saves
// the result as webserver.dat and renames the older file to ".old").
//
// The text is made of blocks separated by empty lines (lines end with a
// line feed; each is trimmed and stripped of comments). A block whose first
// line starts with '[' is a section, the header being its name in lower
// case; any other block holds keys, and so does a section this reader does
// not know. Every data line is split at '=': the key (trimmed, lower case)
// before the first '=', the value (trimmed) up to a second one. Lines that
// begin with ';' are never data. The main text's [Virtual-Host] section
// carries each virtual host's own text of the same format, base64-encoded.
//
// Access lists of [Auth-Users] are read as grant rules for the users they
// name, followed by a rule that refuses everybody else, so that a
// converted site asks for credentials instead of opening up. No ".php"
// handler is made up when the file names no handler at all: the old
// default module is a library of another platform.
#pragma once

#include <string_view>

namespace corvane {

// Clears the web settings (site 0 and the settings record included), reads
// FileName (missing or unreadable: an empty text) as the main text, and
// gives site 0 a ".php" handler with the module and kind of its last
// handler when it has handlers and none for ".php". The caller holds
// WebSettingsLock().
void LoadSiteConfigFile(std::string_view fileName);

// Parses Text into the site called SiteName (found ignoring case, else
// appended). SiteName "name/app" adds to the site "name" the special folder
// "app" with the folder SitePath and reads nothing. Otherwise the site gets
// SitePath as its folder, USEGLOBAL when it is not site 0 and Text is
// empty, and the default MIME types; then the lines are read. Only the
// main text (IsMain) honours [Virtual-Host], "HTTP10", "Restart_ISAPI" and
// "DefaultPath".
void ParseSiteConfig(std::string_view siteName, std::string_view sitePath, std::string_view text,
                     bool isMain);

}  // namespace corvane
