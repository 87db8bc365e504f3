// The on/off switches of the four web services that keep an XML settings
// file of their own: the web client, SyncML, ActiveSync and CalDAV.
//
// Each file holds a "disabled" element at a fixed path; the process-wide
// record WebServices() mirrors them (ServiceEnabled) and carries the
// requests to switch a service off in its file (ServiceDisable). The
// settings load refreshes the record through a hook (InstallWebHooks), and
// the account properties and the attachment-link filter ask it through
// their hooks.
#pragma once

#include <mutex>
#include <string_view>

#include "core/DataModel.h"

namespace corvane {

class TXMLObject;

// The process-wide record. Read it with WebServicesSnapshot(); change it
// only under WebServicesLock().
TWebServicesStruct& WebServices();
std::mutex& WebServicesLock();
TWebServicesStruct WebServicesSnapshot();

// The settings files of the services and the paths of their switches.
inline constexpr std::string_view kWebClientSwitchFile = "_webmail/server.xml";  // config folder
inline constexpr std::string_view kWebClientSwitchPath = "global_settings/item/disabled";
inline constexpr std::string_view kSyncMLSwitchFile = "syncml/config/settings.xml";  // groupware
inline constexpr std::string_view kActiveSyncSwitchFile = "activesync/config/settings.xml";
inline constexpr std::string_view kCalDAVSwitchFile = "caldav/config/settings.xml";
inline constexpr std::string_view kServiceSwitchPath = "Config/Disabled";

// With Reset: both lists are cleared and every service's Enabled flag is
// read from its file. Without: only the services whose ServiceDisable flag
// is set are handled; each has its switch written as "1" into its file and
// its Enabled flag read again. The groupware folder is brought up to date
// first. Always true.
bool LoadWebServiceSwitches(bool reset);

// One service: nothing unless Reset or DisableRequested. Enabled becomes
// true; Tree is loaded from FileName (missing or empty: empty tree) and the
// parts of SwitchPath but the last are followed from the top, each to the
// first child of that name (a prefixed name matches by its local part).
// When the walk reaches its node, Enabled becomes false exactly when the
// last part's child holds "1" or "true" (any case, blanks around ignored).
// Without Reset that child (added when missing) is then set to "1" and the
// tree written back, indented and without declaration, under the file's
// writer lock and replaced whole.
void ReadServiceSwitch(TXMLObject& tree, std::string_view fileName, std::string_view switchPath,
                       bool reset, bool disableRequested, ByteBool& enabled);

}  // namespace corvane
