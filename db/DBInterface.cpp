#include "db/DBInterface.h"

#include "db/SQLiteDB.h"
#include "platform/os/LoggingHook.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The lines of the statement joined by CR LF, without a final line break.
std::string StatementText(const TStringList& sql) {
    std::string text;
    for (int i = 0; i < sql.Count(); ++i) {
        if (i > 0) text += "\r\n";
        text += sql[i];
    }
    return text;
}

// The exception classes whose messages are tested for a lost connection.
bool IsTestedClass(const Exception& e) {
    return dynamic_cast<const ESQLiteException*>(&e) || dynamic_cast<const EDatabaseError*>(&e) ||
           dynamic_cast<const EODBCException*>(&e) || dynamic_cast<const EMySQLError*>(&e);
}

bool Contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

}  // namespace

// ---------------------------------------------------------------------------
// TDBConnection

TDBConnection::TDBConnection(std::string_view installFolder, TDBType syntax,
                             std::string_view logFile, std::int32_t logMode,
                             std::string_view logPrefix)
    : syntax_(syntax) {
    if (!logFile.empty()) {
        logPrefix_ = std::string(logPrefix);
        logMode_ = logMode;
        InitDebugStruct(logFile, &statementLog_, dlfTime | dlfThreadId, 4);
    }
    SetSQLiteBaseFolder(installFolder);
}

TDBConnection::~TDBConnection() = default;

void TDBConnection::SetConnectionString(std::string_view connectionString) {
    const std::size_t bar = connectionString.find('|');
    primaryPart_ = Trim(connectionString.substr(0, bar));
    std::string backup = bar == std::string_view::npos
                             ? std::string()
                             : std::string(connectionString.substr(bar + 1));
    for (char& c : backup)
        if (c == '|') c = ';';
    backupPart_ = Trim(backup);

    const std::int32_t n = StrToNum(GetField(primaryPart_, 5, ';'), false);
    // Driver numbers are 1 to 5; one that does not fit a byte once less one
    // (";;;;;259", a negative number) must not wrap round onto a real driver
    // and selects none.
    if (n > 0 && n <= 256)
        driver_ = static_cast<TDBDriver>(n - 1);
    else if (n != 0)
        driver_ = kNoDBDriver;
    if (!database_) database_ = CreateDBBackend(driver_);
    ApplyConnectionPart(false);
}

void TDBConnection::ApplyConnectionPart(bool useBackup) {
    useBackup_ = useBackup;
    const std::string part = Copy(useBackup ? backupPart_ : primaryPart_, 1, 255);
    const std::int32_t s = StrToNum(GetField(part, 4, ';'), false);
    if (s != 0) syntax_ = static_cast<TDBType>(static_cast<std::uint8_t>(s));
    switch (driver_) {
        case dbdMySQL:
            syntax_ = dbtMySQL;
            break;
        case dbdSQLite:
            syntax_ = dbtSQLite;
            break;
        case dbdFireBird:
            syntax_ = dbtFireBird;
            break;
        default:
            break;
    }
    details_ = DBDetailsOf(syntax_);
    if (database_) {
        TDBConnectionFields fields;
        fields.Database = GetField(part, 0, ';');
        fields.UserName = GetField(part, 1, ';');
        fields.Password = GetField(part, 2, ';');
        fields.Host = GetField(part, 3, ';');
        database_->SetConnectionFields(fields);
    }
}

void TDBConnection::ConnectActivePart() {
    if (!database_)
        throw EDatabaseError("No database back end for driver number " +
                             IntToStr(static_cast<int>(driver_) + 1));
    database_->SetUnicode(driver_ == dbdUnicodeODBC);
    database_->Connect();
}

void TDBConnection::Connect() {
    try {
        ConnectActivePart();
    } catch (...) {
        if (!TryBackupConnection()) throw;
    }
}

bool TDBConnection::TryBackupConnection() {
    if (useBackup_ || backupPart_.empty()) return false;
    CallLoggingProc("Primary DB connection failed, trying the backup connection.");
    ApplyConnectionPart(true);
    Disconnect();
    ConnectActivePart();
    return true;
}

void TDBConnection::Disconnect() {
    if (database_) database_->Disconnect();
}

bool TDBConnection::Connected() const {
    return database_ && database_->Connected();
}

// ---------------------------------------------------------------------------
// TDBQuery

TDBQuery::~TDBQuery() {
    // The back-end query belongs to the connection's database: free it first.
    backend_.reset();
    ownedConnection_.reset();
}

void TDBQuery::SetConnection(TDBConnection* connection) {
    if (connection == connection_) return;
    if (backend_) {
        detachedSQL_.Assign(backend_->SQL());
        backend_.reset();
    }
    connection_ = connection;
}

void TDBQuery::AdoptConnection(std::unique_ptr<TDBConnection> connection) {
    SetConnection(connection.get());
    ownedConnection_ = std::move(connection);
}

std::unique_ptr<TDBConnection> TDBQuery::ReleaseOwnedConnection() {
    return std::move(ownedConnection_);
}

TDBBackendQuery* TDBQuery::EnsureBackend() {
    if (backend_) return backend_.get();
    if (!connection_ || !connection_->Database()) return nullptr;
    backend_ = connection_->Database()->CreateQuery();
    if (backend_ && detachedSQL_.Count() > 0) {
        backend_->SQL().Assign(detachedSQL_);
        detachedSQL_.Clear();
    }
    return backend_.get();
}

TStringList& TDBQuery::SQL() {
    TDBBackendQuery* b = EnsureBackend();
    return b ? b->SQL() : detachedSQL_;
}

TFields& TDBQuery::Fields() {
    TDBBackendQuery* b = EnsureBackend();
    return b ? b->Fields() : detachedFields_;
}

void TDBQuery::LogStatement() {
    AppendLogLine(connection_->logPrefix_ + StatementText(SQL()), &connection_->statementLog_);
}

void TDBQuery::RunOnBackend(bool openResult, const TDBParams* params) {
    TDBBackendQuery* b = EnsureBackend();
    if (!b) throw EDatabaseError("The connection has no database back end");
    b->SetUnicode(connection_->Driver() == dbdUnicodeODBC);
    if (params) {
        if (openResult)
            b->OpenWith(*params);
        else
            b->ExecSQLWith(*params);
    } else if (openResult) {
        b->Open();
    } else {
        b->ExecSQL();
    }
}

void TDBQuery::Execute(bool openResult) {
    Run(openResult, nullptr);
}

void TDBQuery::Execute(bool openResult, const TDBParams& params) {
    Run(openResult, &params);
}

void TDBQuery::Run(bool openResult, const TDBParams* params) {
    if (!connection_) throw EDatabaseError("The query has no connection");
    TDBConnection& c = *connection_;
    TStringList& sql = SQL();
    if (c.Syntax() == dbtOracle) {
        for (int i = 0; i < sql.Count(); ++i) {
            const std::string& line = sql[i];
            if (!Contains(line, "= ''") && !Contains(line, "<> ''")) continue;
            std::string changed = StrReplace(line, "= ''", "IS NULL", ReplaceAll);
            changed = StrReplace(changed, "<> ''", "IS NOT NULL", ReplaceAll);
            sql.Put(i, changed);
        }
    }
    const bool wasConnected = c.Connected();
    const bool logFailed = c.LogMode() == dblmFailed;
    if (c.LogMode() == dblmEvery) LogStatement();
    try {
        RunOnBackend(openResult, params);
    } catch (const Exception& e) {
        if (!IsTestedClass(e) || !IsLostConnection(e.Message(), c.Syntax())) {
            if (logFailed) LogStatement();
            throw;
        }
        if (!wasConnected) return;
        try {
            c.Disconnect();
            c.Connect();
            RunOnBackend(openResult, params);
        } catch (...) {
            if (logFailed) LogStatement();
            throw;
        }
    } catch (...) {
        if (logFailed) LogStatement();
        throw;
    }
}

void TDBQuery::Close() {
    if (backend_) backend_->Close();
}

void TDBQuery::CloseQuietly() noexcept {
    try {
        Close();
    } catch (...) {
        // The caller goes on whatever the closing says.
    }
}

TField& TDBQuery::FieldByName(std::string_view name) {
    return Fields().FieldByName(name);
}

bool TDBQuery::GetEOF() const {
    return backend_ ? backend_->Eof() : true;
}

void TDBQuery::Next() {
    if (backend_) backend_->Next();
}

void TDBQuery::MoveBy(std::int32_t n) {
    if (backend_) backend_->MoveBy(n);
}

void TDBQuery::RunTransaction(TxKind kind) {
    try {
        if (!connection_) return;
        TStringList& sql = SQL();
        sql.Clear();
        switch (connection_->Driver()) {
            case dbdMySQL:
                sql.Add(kind == TxKind::Start    ? "START TRANSACTION"
                        : kind == TxKind::Commit ? "COMMIT"
                                                 : "ROLLBACK");
                break;
            case dbdSQLite:
                sql.Add(kind == TxKind::Start    ? "BEGIN"
                        : kind == TxKind::Commit ? "COMMIT"
                                                 : "ROLLBACK");
                break;
            case dbdFireBird:
            case dbdODBC:
            case dbdUnicodeODBC:
                // The back end's own calls: Firebird's transaction object,
                // ODBC's auto-commit switch and SQLEndTran.
                if (TDBBackendQuery* b = EnsureBackend()) {
                    if (kind == TxKind::Start)
                        b->StartTransaction();
                    else if (kind == TxKind::Commit)
                        b->Commit();
                    else
                        b->Rollback();
                }
                break;
            default:
                break;
        }
        if (sql.Count() > 0) Execute(false);
    } catch (...) {
        // A failed transaction statement is silent.
    }
}

void TDBQuery::StartTransaction() {
    RunTransaction(TxKind::Start);
}
void TDBQuery::Commit() {
    RunTransaction(TxKind::Commit);
}
void TDBQuery::Rollback() {
    RunTransaction(TxKind::Rollback);
}

std::string DBBackendQueryClassName(TDBDriver driver) {
    switch (driver) {
        case dbdODBC:
        case dbdUnicodeODBC:
            return "TODBCQuery";
        case dbdMySQL:
            return "TMySQLDataset";
        case dbdSQLite:
            return "TSQLiteQuery";
        case dbdFireBird:
            return "TFireBirdQuery";
    }
    return std::string();
}

bool IsLostConnection(std::string_view message, TDBType syntax) {
    if (message.substr(0, 2) == "08") return true;
    if (syntax == dbtOracle && (Contains(message, "ORA-03114") || Contains(message, "ORA-12170") ||
                                Contains(message, "ORA-03135")))
        return true;
    if (syntax == dbtMSSQL && Contains(message, "Cannot open database requested")) return true;
    return Contains(message, " connection to ") || Contains(message, " gone away");
}

}  // namespace corvane
