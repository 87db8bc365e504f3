// The run-time binding of libcap, through which a service started as root
// keeps the right to bind ports below 1024 after it switched to an
// unprivileged user.
//
// The server is not linked against libcap: LoadLibcap opens it with the
// dynamic loader and fills a table of four entry points typed from the
// installed header. Without the library the capability is not kept; the
// failure reaches the log only through the logging hook.
#pragma once

#include <sys/capability.h>

#include <string>
#include <vector>

#include "platform/os/OSLayer.h"

namespace corvane {

// The bound entry points; nullptr when not loaded.
struct TLibcapEntryPoints {
    decltype(&::cap_free) cap_free = nullptr;
    decltype(&::cap_set_flag) cap_set_flag = nullptr;
    decltype(&::cap_get_proc) cap_get_proc = nullptr;
    decltype(&::cap_set_proc) cap_set_proc = nullptr;
};

// The table; valid after LoadLibcap answered true.
const TLibcapEntryPoints& LibcapEntryPoints() noexcept;

// Loads the library; True at once when loaded. Tries "libcap.so", then the
// soname of the installed libcap; when none loads, "Cannot load library:
// libcap.so" goes to the logging hook and the result is False. When any of
// the four entry points is missing, "Error loading functions from library:
// libcap.so" goes to the hook, the library is released and the result is
// False. Thread-safe.
bool LoadLibcap();

// Releases the library and clears the handle and the table.
void UnloadLibcap();

// The library's handle; nullptr when not loaded.
TLibHandle LibcapLibraryHandle() noexcept;

// Always true: the binding is part of this build. Whether the library is
// there is LoadLibcap's answer.
bool LibcapAvailable() noexcept;

// Raises CAP_NET_BIND_SERVICE in the calling process's effective and
// permitted sets through the library (loaded on first use). True when the
// library took the new sets; false, changing nothing, when it cannot be
// loaded or refuses.
bool RaiseBindServiceCapability();

// Replaces the names the loader tries; an empty list restores the built-in
// ones. Unloads the library. For tests.
void SetLibcapLibraryNames(const std::vector<std::string>& names);

}  // namespace corvane
