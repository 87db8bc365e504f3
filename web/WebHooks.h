// The hooks the web server's routines fill in the layers below them.
#pragma once

namespace corvane {

// Puts the web server's hooks in place; safe to call more than once. The
// settings load then copies the thread count of started FastCGI servers
// (WebAppMaxThreads) from the settings record each time it runs, and each
// load that refreshes the components reads the web service switches
// afresh (LoadWebServiceSwitches(true)). The account properties' question
// whether SyncML, ActiveSync or WebDAV (the CalDAV switch) is enabled, and
// the attachment-link filter's question about CalDAV, are answered from
// those switches.
void InstallWebHooks();

}  // namespace corvane
