// The exception classes of the database layer.
//
// Each back end raises its own class with the back end's message; the
// connection (db/DBInterface.h) tests the messages of these four classes
// for a lost connection and lets every other class pass untested. The
// dataset and field layer (db/DataFields.h) raises EDatabaseError.
#pragma once

#include "platform/rtl/Exception.h"

namespace corvane {

// Errors of the dataset and field layer (a field name that is not in the
// list) and of a connection that has no usable back end.
CORVANE_DECLARE_EXCEPTION(EDatabaseError, Exception);
// Errors of the SQLite back end.
CORVANE_DECLARE_EXCEPTION(ESQLiteException, Exception);
// Errors of the ODBC back end.
CORVANE_DECLARE_EXCEPTION(EODBCException, Exception);
// Errors of the MySQL back end.
CORVANE_DECLARE_EXCEPTION(EMySQLError, Exception);

}  // namespace corvane
