// The entry points of the MySQL client library that the back end calls,
// typed from the client library's own header.
#pragma once

#include <mysql.h>

namespace corvane {

// clang-format off
#define CORVANE_MYSQL_ENTRY_POINTS(X) \
    X(mysql_server_init) X(mysql_server_end) X(mysql_init) X(mysql_options) \
    X(mysql_real_connect) X(mysql_select_db) X(mysql_close) X(mysql_query) \
    X(mysql_real_query) X(mysql_affected_rows) X(mysql_insert_id) X(mysql_store_result) \
    X(mysql_free_result) X(mysql_num_fields) X(mysql_num_rows) X(mysql_field_count) \
    X(mysql_fetch_field_direct) X(mysql_data_seek) X(mysql_fetch_row) X(mysql_fetch_lengths) \
    X(mysql_errno) X(mysql_error) X(mysql_get_server_info) X(mysql_get_host_info) \
    X(mysql_get_client_info) X(mysql_stat) X(mysql_set_character_set) \
    X(mysql_character_set_name) X(mysql_ping) X(mysql_refresh) X(mysql_real_escape_string) \
    X(mysql_stmt_init) X(mysql_stmt_prepare) X(mysql_stmt_param_count) X(mysql_stmt_bind_param) \
    X(mysql_stmt_execute) X(mysql_stmt_result_metadata) X(mysql_stmt_bind_result) \
    X(mysql_stmt_store_result) X(mysql_stmt_fetch) X(mysql_stmt_fetch_column) \
    X(mysql_stmt_close) X(mysql_stmt_error) X(mysql_stmt_affected_rows) X(mysql_stmt_insert_id)
// clang-format on

// One pointer per entry point; nullptr when the library lacks it.
struct TMySQLEntryPoints {
#define CORVANE_MYSQL_ENTRY_FIELD(name) decltype(&::name) name = nullptr;
    CORVANE_MYSQL_ENTRY_POINTS(CORVANE_MYSQL_ENTRY_FIELD)
#undef CORVANE_MYSQL_ENTRY_FIELD
};

// The table; valid while MySQLLibraryLoaded() answers true.
const TMySQLEntryPoints& MySQLEntryPoints() noexcept;

}  // namespace corvane
