// The entry points of the ODBC driver manager that the back end calls,
// typed from the driver manager's own headers.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

namespace corvane {

// clang-format off
#define CORVANE_ODBC_ENTRY_POINTS(X) \
    X(SQLAllocHandle) X(SQLFreeHandle) X(SQLSetEnvAttr) X(SQLSetConnectAttr) \
    X(SQLConnect) X(SQLConnectW) X(SQLDisconnect) X(SQLGetDiagRec) X(SQLSetStmtAttr) \
    X(SQLExecDirect) X(SQLExecDirectW) X(SQLNumResultCols) X(SQLDescribeCol) \
    X(SQLDescribeColW) X(SQLFetch) X(SQLFetchScroll) X(SQLGetData) X(SQLFreeStmt) \
    X(SQLEndTran) X(SQLPrepare) X(SQLPrepareW) X(SQLNumParams) X(SQLBindParameter) \
    X(SQLExecute)
// clang-format on

// One pointer per entry point; nullptr when the library lacks it.
struct TODBCEntryPoints {
#define CORVANE_ODBC_ENTRY_FIELD(name) decltype(&::name) name = nullptr;
    CORVANE_ODBC_ENTRY_POINTS(CORVANE_ODBC_ENTRY_FIELD)
#undef CORVANE_ODBC_ENTRY_FIELD
};

// The table; valid while ODBCLibraryLoaded() answers true.
const TODBCEntryPoints& ODBCEntryPoints() noexcept;

}  // namespace corvane
