// The Firebird back end: Firebird servers (or files the client library
// opens itself) through the client layer of db/FirebirdClient.h.
//
// TFireBirdDatabase is one attachment: field 0 of the connection string
// part is the database to attach (a path, "host[/port]:path" or an alias),
// fields 1 and 2 the user and password. TFireBirdQuery runs each statement
// inside a transaction of its own: running a statement starts it when none
// runs, Close commits it, so several statements between a start and a
// commit (or between two Closes) share one transaction; destroying a query
// rolls back what it never committed. Statements with and without result
// rows run the same way. MoveBy(N) on row C reads row C + N, running the
// statement again from its first row when C is not the first.
#pragma once

#include <cstdint>
#include <memory>

#include "db/DataFields.h"
#include "db/FirebirdClient.h"
#include "db/internal/DBBackend.h"
#include "platform/rtl/Classes.h"

namespace corvane {

class TFireBirdDatabase : public TDBBackendDatabase, public TFBLDatabase {
  public:
    TFireBirdDatabase() = default;

    // TDBBackendDatabase: fields 0 to 2 are database, user and password;
    // the host field is not used.
    void SetConnectionFields(const TDBConnectionFields& fields) override;
    void Connect() override { FBLConnect(); }
    void Disconnect() override { FBLDisconnect(); }
    bool Connected() const override { return FBLConnected(); }
    std::unique_ptr<TDBBackendQuery> CreateQuery() override;
};

// A column of the current row; the value rules of TVariantField, with the
// text of dates and times as the module comment of the client layer says.
using TFireBirdField = TVariantField;

class TFireBirdQuery : public TDBBackendQuery, public TFBLDsql {
  public:
    explicit TFireBirdQuery(TFireBirdDatabase* database = nullptr);
    ~TFireBirdQuery() override;

    // The query and its transaction use Database.
    void FireBirdSetDatabase(TFireBirdDatabase* database);
    // Starts the transaction when none runs, runs the SQL text and reads
    // the first row of a result.
    void FireBirdExecute();
    // As FireBirdExecute, with Params bound (TFBLDsql::ExecSQL).
    void FireBirdExecute(const TDBParams& params);
    // Commits a running transaction, then closes the statement.
    void FireBirdClose();
    void FireBirdStartTransaction();
    void FireBirdCommit();
    void FireBirdRollback();
    void FireBirdMoveBy(std::int32_t n);
    TFBLTransaction& Transaction() noexcept { return transaction_; }

    // TDBBackendQuery.
    TStringList& SQL() override { return sql_; }
    TFields& Fields() override { return fields_; }
    void Open() override { FireBirdExecute(); }
    void ExecSQL() override { FireBirdExecute(); }
    void OpenWith(const TDBParams& params) override { FireBirdExecute(params); }
    void ExecSQLWith(const TDBParams& params) override { FireBirdExecute(params); }
    void Close() override { FireBirdClose(); }
    bool Eof() const override { return AtEnd(); }
    void Next() override;
    void MoveBy(std::int32_t n) override { FireBirdMoveBy(n); }
    void StartTransaction() override { FireBirdStartTransaction(); }
    void Commit() override { FireBirdCommit(); }
    void Rollback() override { FireBirdRollback(); }

  private:
    void DescribeFields();
    void LoadRow();

    TFBLTransaction transaction_;
    TStringList sql_;
    TFields fields_;
};

}  // namespace corvane
