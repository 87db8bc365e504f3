// The entry points of the Firebird client library that the client layer
// calls, typed from the library's own header.
#pragma once

#include <ibase.h>

namespace corvane {

// clang-format off
#define CORVANE_FB_ENTRY_POINTS(X) \
    X(isc_attach_database) X(isc_detach_database) X(isc_start_transaction) \
    X(isc_commit_transaction) X(isc_rollback_transaction) X(isc_dsql_allocate_statement) \
    X(isc_dsql_prepare) X(isc_dsql_describe) X(isc_dsql_describe_bind) X(isc_dsql_execute) \
    X(isc_dsql_execute2) X(isc_dsql_fetch) X(isc_dsql_free_statement) X(isc_dsql_sql_info) \
    X(isc_open_blob2) X(isc_get_segment) X(isc_close_blob) X(fb_interpret) X(isc_create_blob2) X(isc_put_segment) \
    X(isc_vax_integer)
// clang-format on

// One pointer per entry point; nullptr when the library lacks it.
struct TFirebirdEntryPoints {
#define CORVANE_FB_ENTRY_FIELD(name) decltype(&::name) name = nullptr;
    CORVANE_FB_ENTRY_POINTS(CORVANE_FB_ENTRY_FIELD)
#undef CORVANE_FB_ENTRY_FIELD
    // Optional: ends the client's own threads before the library goes.
    decltype(&::fb_shutdown) fb_shutdown = nullptr;
};

// The table; valid while FirebirdLibraryLoaded() answers true.
const TFirebirdEntryPoints& FirebirdEntryPoints() noexcept;

}  // namespace corvane
