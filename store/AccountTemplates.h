// Account, domain and remote-account templates: named record images kept
// in the XML file template.dat of the configuration folder, which fill a
// new (or reset an existing) account, domain or remote-account record, and
// group templates that copy chosen account variables onto the user members
// of a group.
//
// template.dat:
//   <TEMPLATES><TEMPLATE><NAME>..</NAME><TYPE>0</TYPE><DATA>..</DATA>
//   <FILTER>..</FILTER><DEFAULT>1</DEFAULT></TEMPLATE>...</TEMPLATES>
// DATA is the record packed as text (PackBuffer). Reading takes the first
// element and each of its children whatever their names; missing children
// read as empty, a TYPE that is not a number as 0, DEFAULT as true for "1"
// or "true" in any case.
//
// A template name written "name|subfolder" also searches
// config/<subfolder>/template.dat; the subfolder must be one plain folder
// name (no "..", no '/' or '\', not absolute), otherwise the name finds
// nothing.
//
// The loaded templates are one process-wide list, guarded by a lock; every
// search that loads the files replaces the whole list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Hook.h"

namespace corvane {

struct TUserSetting;
struct TDomainConfig;
struct TRemoteConfig;

// What a template is for.
enum TTemplateType : std::uint8_t {
    ttaaUser,
    ttaaGroup,
    ttaaMailingList,
    ttaaListServer,
    ttaaExecutable,
    ttaaRemoteAccount,
    ttaaStaticRoute,
    ttaaNotification,
    ttaaCatalog,
    ttaaDomain,
};

// One template.
struct TTemplateItem {
    std::string Name;
    TTemplateType Type = ttaaUser;
    std::string Data;  // the packed record
    bool Default = false;
    std::string Filter;  // group templates: account variable names, ','-separated
};
using TTemplateItems = std::vector<TTemplateItem>;

// The template type of an account kind (ttaaUser for an unknown kind).
TTemplateType TemplateTypeOfAccount(std::uint8_t kind);

// ConfigFolder + "template.dat".
std::string DefaultTemplateFile();

// A copy of the loaded templates, and replacing them (what SaveTemplates
// writes).
TTemplateItems GetTemplates();
void SetTemplates(TTemplateItems items);

// Clears the list, then loads the extra file (the text after the first ';'
// of Paths, when given) and the main file (the text before it; the default
// file when empty).
void LoadTemplates(std::string_view paths);

// Appends the templates of FileName in file order; true when it had any. A
// missing or unparsable file adds none.
bool LoadTemplateFile(std::string_view fileName);

// Writes the list to FileName (the default file when empty) as TEMPLATES
// with one TEMPLATE per item, replacing the file atomically; an empty list
// deletes the file. True when written (or deleted).
bool SaveTemplates(std::string_view fileName = {});

// Finds the template Name (ignoring case; an empty Name finds the one
// marked Default) and copies it to Item; with ByType only templates of Type
// count. Unless NoLoad the files are loaded first: Paths, or when empty the
// default file and, for "name|subfolder", the subfolder's file, whose
// templates the default file's then follow. The last match in the list
// wins. False, with Item cleared, when none matches or the subfolder is
// refused.
bool FindTemplate(std::string_view name, TTemplateItem& item, std::string_view paths = {},
                  bool noLoad = false, bool byType = false, TTemplateType type = ttaaUser);

// Applies the template Name of the record's kind (an empty Name: the
// default one) over Setting; with NameIsData, Name is the packed data
// itself. Setting keeps its aliases; a user's mailbox name and path are
// emptied (storing the account fills them from the alias) and it gets a
// new generated password. No template, or empty data, leaves Setting as it
// is. False only when Name (before a "|subfolder") names a template of the
// record's kind that is not there; no name, whose default template may be
// missing, answers true.
bool ApplyAccountTemplate(std::string_view name, TUserSetting& setting, std::string_view paths = {},
                          bool nameIsData = false);
// The same for a domain record (templates of type ttaaDomain) and a remote
// account (ttaaRemoteAccount), without the account-only steps; false for a
// named template that is not there.
bool ApplyDomainTemplate(std::string_view name, TDomainConfig& config, std::string_view paths = {},
                         bool nameIsData = false);
bool ApplyRemoteAccountTemplate(std::string_view name, TRemoteConfig& config,
                                std::string_view paths = {}, bool nameIsData = false);

// Copies the account variables named in Item.Filter (',' separated,
// trimmed, empty names dropped) from the template's record to Setting,
// through the account administration object. The copy itself is the
// hook's; installed by the administration interface. While it is unset,
// or with an empty Filter, Setting stays as it is. Always true.
using TTemplateVariablesHook = THook<void(
    std::string_view templateData, const std::vector<std::string>& names, TUserSetting& setting)>;
TTemplateVariablesHook& TemplateVariablesHook();
bool ApplyTemplateVariables(const TTemplateItem& item, TUserSetting& setting);

// Applies the group template of TemplateFile (its first element read as
// one template; relative names taken against the configuration folder) to
// every user account among the members of Group (nesting followed, users
// only) and saves each as "System/GroupTemplate". True when at least one
// member was processed.
bool ApplyTemplateToGroupMembers(std::string_view group, std::string_view templateFile);

}  // namespace corvane
