// Every hook of the library, as data: where it is declared, how to ask
// whether it is set, and who sets it.
//
// A lower layer reaches code built above it only through a hook
// (platform/rtl/Hook.h). The table has one row per hook accessor declared
// in any header (or one row per part, for a struct of hooks or a hook list
// whose parts are filled by different code), with its state:
//
//   Installed     a layer's hook installer (net/NetHooks.h ...
//                 admin/AdminHooks.h) or the settings load sets it while
//                 the server wiring starts: set once InitServerProcess has
//                 returned. Owner names the installer.
//   WhileSetting  the settings load sets it only while a setting asks for
//                 it; Owner names the setting.
//   TestsOnly     a clock, a tap or a fake that tests install; the code's
//                 own default runs otherwise (Owner says which).
//   WhileRunning  a service sets it while it runs in the process (from
//                 its start, or from making its daemon application, to its
//                 stop); Owner names the service and the code.
//   Awaiting      for code that is not built yet; Owner names what will
//                 install it. The caller's fallback answers until then, as
//                 its header says.
//
// Adding a hook: declare its accessor in a header on one line, returning a
// reference to the hook type, e.g.
//
//     using TQueueWakeHook = THook<void()>;
//     TQueueWakeHook& QueueWakeHook();
//
// and add a row for it to kHookTable in startup/HookTable.cpp. The hook
// table test (startup/HookTable_test.cpp) scans every header of the source
// tree: a function declared as `Type& Name(...)` where Type is a THook or
// THookList (directly or through a `using` name) or a struct with a THook or
// THookList member is an accessor, and an accessor without a row, or a row
// whose accessor is gone from its header, fails the test. It also starts
// the server wiring and fails for any Installed row that is not set.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace corvane {

enum class THookState : std::uint8_t { Installed, WhileSetting, TestsOnly, WhileRunning, Awaiting };

struct THookEntry {
    // The accessor, e.g. "LoggingHook" for LoggingHook().
    std::string_view Name;
    // The members (of a struct of hooks) or the point (of a hook list) this
    // row covers; empty when the row covers the whole accessor.
    std::string_view Part;
    // The header that declares the accessor, from the source root.
    std::string_view Header;
    THookState State;
    // Installed: the installer; WhileSetting: the setting; TestsOnly: what
    // runs without a test's hook; WhileRunning: the service that sets it;
    // Awaiting: the code that will install it.
    std::string_view Owner;
    // Whether the row's hook (every member of its part) is set.
    bool (*IsSet)();
};

// Every row, grouped by layer from the lowest, in the order of the headers.
std::span<const THookEntry> HookTable();

// The name of a state as the table's comments write it ("Installed", ...).
std::string_view HookStateName(THookState state);

}  // namespace corvane
