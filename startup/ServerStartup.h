// The start-up and the end of a server process.
//
// This is the one place that wires the layers together: lower modules
// declare hooks (platform/rtl/Hook.h) for the code built above them, and
// each layer's hook installer (net/NetHooks.h up to admin/AdminHooks.h)
// installs those its code implements, after the layers below; the start-up
// calls the top one. Which hook is declared where, and who installs it, is
// the hook table (startup/HookTable.h), which a test holds to the headers
// and to what the start-up sets.
#pragma once

#include <string_view>

namespace corvane {

// The start of a server process, after SetCommandLineArgs: the platform
// layer (InitOSLayer), the global locks and gates (CreateGlobalLocks), the
// components that take part in every settings load (the DNS unit, the
// domain store's hooks), the installation folder (InstallFolder when not
// empty, else the "InstallDir" option or the program's folder) with the
// paths derived from it and path.dat (InitServerPaths), then
// LoadSettings(MustExist). The result of the load.
bool InitServerProcess(std::string_view installFolder, bool mustExist);

// The start of an administration program (mailadm), after
// SetCommandLineArgs: the platform layer, the global locks and gates and
// the components that take part in every settings load, as for a server
// process; the installation is found and loaded by the administration
// interface's own start.
void InitAdministrationProcess();

// The end of an administration program: the interface's end (a pending
// configuration-update notice is posted), then DoneServerProcess.
void DoneAdministrationProcess();

// The end of a server process, once every other thread has ended: removes
// the platform logging hook and frees the global locks and gates.
void DoneServerProcess();

}  // namespace corvane
