// The hooks that the groupware layer fills for the layers below it and for
// the services: the groupware settings, backup paths, the store's own
// groupware calls, change notices and the IMAP groupware link, each filled
// by the code that serves it as that code arrives.
#pragma once

namespace corvane {

// Installs the configuration interface's hooks (and those below), then the
// groupware layer's, once per process; later calls do nothing.
void InstallGroupwareHooks();

}  // namespace corvane
