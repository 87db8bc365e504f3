// The start-up and the end of a server process.
//
// This is the one place that wires the layers together: lower modules
// declare hooks (platform/rtl/Hook.h) for the code built above them, and
// the start-up installs them.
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

// The end of a server process, once every other thread has ended: removes
// the platform logging hook and frees the global locks and gates.
void DoneServerProcess();

}  // namespace corvane
