// Static filters: the filter plug-ins listed in staticfilters.dat of the
// configuration folder, loaded once when a service starts and run over
// every message by the incoming queue, in file order, before the content
// filters.
//
// staticfilters.dat is a run of blocks separated by blank lines; a block's
// lines are "Title=", "Message=", "SMTPMessage=", "Filter=" (the library
// path; a relative one lies in the installation folder) and "Enabled="
// (keys in any letter case, comments stripped). A filter takes part only
// when its block holds an "Enabled=" line whose value is not "0", and no
// "Enabled=0" came before it in the block. A block without "Filter=" is not
// listed and its values carry into the next block.
//
// A run asks each usable filter in turn; the first non-zero answer decides
// (1 refuse, 2 delete, 3 spam, 4 stop without effect, others refuse and
// reject). A filter that is disabled, whose library did not load or that
// exports no entry point is skipped (it was logged when the list was
// loaded) and the filters after it still run.
//
// The global list is guarded by the global lock tlStandard: counting,
// copying an entry, filling and freeing. Entry points are called with no
// lock held.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mail/rules/FilterPlugins.h"
#include "platform/os/OSLayer.h"

namespace corvane {

struct TSMTPConnection;

// One static filter; it owns its library handle.
class TFilterObject {
  public:
    TFilterObject() = default;
    // Unloads the library when it is loaded.
    ~TFilterObject();
    TFilterObject(const TFilterObject&) = delete;
    TFilterObject& operator=(const TFilterObject&) = delete;

    TLibHandle Handle = nullptr;         // the loaded library; nullptr when not loaded
    TDolvenFilterProc Proc = nullptr;    // DolvenFilterProc, or nullptr
    TDolvenFilterProc2 Proc2 = nullptr;  // DolvenFilterProc2, or nullptr
    std::string Title;                   // "Title=", at most 255 characters
    std::string Message;                 // "Message=": the text after the reply code
    std::string SMTPMessage;             // "SMTPMessage=": a whole reply line
    std::string Filter;                  // "Filter=": the library path
    bool Enabled = false;                // the filter takes part in runs
};

// Entries are shared so that a run holds its entry (and so its library)
// while the entry point runs, even when the list is freed meanwhile.
using TFilterList = std::vector<std::shared_ptr<TFilterObject>>;

// The text a first-entry filter refuses with when its block gives none.
inline constexpr std::string_view kDefaultFilterMessage =
    "Message cannot be accepted, filter rejection";

// Whether the global static filter list exists.
bool StaticFiltersLoaded();

// Fills List (nullptr: the global list) from FileName ('': staticfilters.dat
// in the configuration folder). Nothing happens when the list already holds
// an entry. A missing file leaves the list as it is. A library that fails
// to load is logged as a failed LoadLibrary call with its path; a disabled
// filter and one without entry points are logged too.
void LoadStaticFilters(TFilterList* list, std::string_view fileName);

// Unloads and frees every entry of List, from the last to the first, under
// tlStandard. For nullptr (the global list) the global list itself goes
// away and the result is true; for another list it is emptied and the
// result is false.
bool FreeStaticFilters(TFilterList* list);

// Runs the global static filters over Conn's message: the first non-zero
// answer, with Reply set to the filter's reply; 0, Reply untouched, when
// every usable filter passed.
std::int32_t RunStaticFilters(TSMTPConnection& conn, std::string& reply);

// Installs StaticFiltersLoaded and RunStaticFilters into their delivery
// seams.
void InstallStaticFilterHooks();

}  // namespace corvane
