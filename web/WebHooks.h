// The hooks the web server's routines fill in the layers below them.
#pragma once

namespace corvane {

// Puts the web server's hooks in place; safe to call more than once. The
// settings load then copies the thread count of started FastCGI servers
// (WebAppMaxThreads) from the settings record each time it runs.
void InstallWebHooks();

}  // namespace corvane
