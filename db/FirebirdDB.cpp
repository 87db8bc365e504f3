/*
 * Ties a statement and its own transaction into a query that copies the current row into field
 * objects. Executing starts a transaction if none runs, describes the columns and loads the first
 * row; later moves reload the same fields. Closing commits, so only a rollback or destroying the
 * query discards open work.
 */
#include "db/FirebirdDB.h"

#include "db/internal/BackendSupport.h"

namespace corvane {

void TFireBirdDatabase::SetConnectionFields(const TDBConnectionFields& fields) {
    SetDBName(fields.Database);
    SetUser(fields.UserName);
    SetPassword(fields.Password);
}

std::unique_ptr<TDBBackendQuery> TFireBirdDatabase::CreateQuery() {
    return std::make_unique<TFireBirdQuery>(this);
}

TFireBirdQuery::TFireBirdQuery(TFireBirdDatabase* database) {
    FireBirdSetDatabase(database);
}

// The base destructor closes too, but only after the transaction_ member is gone.
TFireBirdQuery::~TFireBirdQuery() {
    // The statement goes before the transaction it runs in.
    TFBLDsql::Close();
}

void TFireBirdQuery::FireBirdSetDatabase(TFireBirdDatabase* database) {
    // Closes the old statement before the next line rolls its transaction back.
    SetDatabase(database);
    transaction_.SetDatabase(database);
    SetTransaction(&transaction_);
}

void TFireBirdQuery::DescribeFields() {
    fields_.Clear();
    for (std::int32_t i = 0; i < FieldCount(); ++i)
        fields_.Add(std::make_unique<dbbackend::TTextValueField>(FieldName(i)));
}

void TFireBirdQuery::LoadRow() {
    // At the end the fields keep their last values.
    if (AtEnd()) return;
    std::string text;
    for (std::int32_t i = 0; i < FieldCount() && i < fields_.Count(); ++i) {
        TDBVariant value = FieldValue(i, text);
        auto& f = static_cast<dbbackend::TTextValueField&>(fields_[i]);
        // FieldValue clears text for everything but dates and times.
        if (text.empty())
            f.SetAsVariant(value);
        else
            f.SetValueAndText(value, text);
    }
}

void TFireBirdQuery::FireBirdExecute() {
    if (!transaction_.InTransaction()) transaction_.StartTransaction();
    TFBLDsql::ExecSQL(dbbackend::JoinStatementLines(sql_));
    DescribeFields();
    LoadRow();
}

void TFireBirdQuery::FireBirdExecute(const TDBParams& params) {
    if (!transaction_.InTransaction()) transaction_.StartTransaction();
    TFBLDsql::ExecSQL(dbbackend::JoinStatementLines(sql_), params);
    DescribeFields();
    LoadRow();
}

void TFireBirdQuery::Next() {
    if (TFBLDsql::Next()) LoadRow();
}

void TFireBirdQuery::FireBirdClose() {
    if (transaction_.InTransaction()) {
        // The cursor closes before its transaction ends.
        TFBLDsql::Close();
        transaction_.Commit();
        return;
    }
    TFBLDsql::Close();
}

void TFireBirdQuery::FireBirdStartTransaction() {
    if (!transaction_.InTransaction()) transaction_.StartTransaction();
}

// Without a running transaction this does nothing, whereas TFBLTransaction::Commit raises.
void TFireBirdQuery::FireBirdCommit() {
    if (transaction_.InTransaction()) {
        TFBLDsql::Close();
        transaction_.Commit();
    }
}

void TFireBirdQuery::FireBirdRollback() {
    if (transaction_.InTransaction()) {
        TFBLDsql::Close();
        transaction_.Rollback();
    }
}

void TFireBirdQuery::FireBirdMoveBy(std::int32_t n) {
    const std::int64_t c = RowNumber();
    if (c == 0 || AtEnd()) return;
    // Rows can only be fetched forward, so the statement runs again unless row 1 is current.
    if (c != 1) {
        ReExecute();
        if (AtEnd()) return;
    }
    // Counts from row 1: at row 5 with n = -2, two steps lead to row 3. A target before row 1 ends
    // on row 1.
    for (std::int64_t i = 0; i < c + n - 1; ++i)
        if (!TFBLDsql::Next()) return;
    LoadRow();
}

}  // namespace corvane
