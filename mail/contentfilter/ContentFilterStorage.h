// The stored form of content filters: content.xml (one FILTER element per
// filter below a CONTENTFILTER element), its one reader and one writer, the
// reload of the server-wide list from the configuration folder's
// content.xml, and the one-time conversion of the legacy content.dat (with
// its conditions and actions side files) into content.xml.
//
// The writer leaves out empty texts and the numbers marked as omitted when
// 0; Booleans are "1"/"0" and read as true for "1" or "true" in any case;
// texts are XML-escaped without a code-page change. The reader ignores
// unknown elements, reads missing ones as zero and cuts texts and numbers
// to their field widths. A reload builds the new list aside and swaps it in
// whole (GlobalContentFilters), so an applier never sees a half-built list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/contentfilter/ContentFilters.h"

namespace corvane {

struct TSMTPConnection;

// Empties Filters, then reads FileName and appends one item per child
// element of CONTENTFILTER. True when at least one filter was read; a
// missing or unreadable file, or one without CONTENTFILTER, gives false and
// an empty list.
bool LoadContentFiltersXML(std::string_view fileName, TContentFilters& filters);
// The same for content.xml text held in memory.
bool ParseContentFiltersXML(std::string_view xml, TContentFilters& filters);

// Replaces FileName atomically with the XML of Filters (declaration first,
// indented). False, logged, when the file cannot be written.
bool SaveContentFiltersXML(std::string_view fileName, const TContentFilters& filters);
// The content.xml text of Filters as SaveContentFiltersXML writes it.
std::string ContentFiltersToXML(const TContentFilters& filters);

// Empties a list.
void ClearContentFilters(TContentFilters& filters);
// Empties the item's conditions and resets every field to its empty value.
void ResetContentFilterItem(TContentFilterItem& item);

// Fills Filters from a legacy content.dat (records of 1,108 bytes) and its
// conditions (524-byte records) and actions (one 1,997-byte record) side
// files; relative side-file names are taken in the install folder. A file
// that cannot be opened gives an empty list; a side file that cannot be
// opened contributes nothing.
void ReadLegacyContentFilters(std::string_view fileName, TContentFilters& filters);

// Keeps the global content filter list current from the configuration
// folder: converts a content.dat once into content.xml (renaming it to
// content.dat.old), then loads content.xml when its file time is not older
// than the last load. Errors are logged and never reach the caller.
void ReloadContentFilters();
// Forgets the last load time, so the next ReloadContentFilters loads again
// (for a new installation in the same process).
void ResetContentFilterReloadTime();

// The conditions of every active filter of the global list as one
// snapshot (what GlobalFilterConditionsHook answers).
std::shared_ptr<const TGlobalFilterConditions> GlobalActiveFilterConditions();

// Whether Conn's message matches the first filter of the content filter
// file FileName: 1 its conditions hold, 0 they do not, -1 the file holds
// no filter.
std::int32_t MatchContentFilterFile(TSMTPConnection& conn, std::string_view fileName);

// Installs GlobalFilterConditionsHook and MatchContentFilterFileHook.
void InstallContentFilterStorageHooks();

}  // namespace corvane
