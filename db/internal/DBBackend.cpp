#include "db/internal/DBBackend.h"

#include <mutex>

#include "db/FirebirdDB.h"
#include "db/MySQLDB.h"
#include "db/ODBCDB.h"
#include "db/SQLiteDB.h"

namespace corvane {

std::string PlaceholderMismatchText(std::int64_t placeholders, std::size_t values) {
    return "The statement has " + std::to_string(placeholders) + " placeholders but " +
           std::to_string(values) + " values were given";
}

void TDBBackendQuery::OpenWith(const TDBParams&) {
    throw EDatabaseError("This database back end does not bind statement parameters");
}

void TDBBackendQuery::ExecSQLWith(const TDBParams&) {
    throw EDatabaseError("This database back end does not bind statement parameters");
}

namespace {

std::unique_ptr<TDBBackendDatabase> MakeSQLiteDatabase() {
    return std::make_unique<TSQLiteDatabase>();
}

std::unique_ptr<TDBBackendDatabase> MakeODBCDatabase() {
    return std::make_unique<TODBCDatabase>();
}

std::unique_ptr<TDBBackendDatabase> MakeMySQLDatabase() {
    return std::make_unique<TMySQLDatabase>();
}

std::unique_ptr<TDBBackendDatabase> MakeFireBirdDatabase() {
    return std::make_unique<TFireBirdDatabase>();
}

class TUnavailableQuery final : public TDBBackendQuery {
  public:
    explicit TUnavailableQuery(std::string message) : message_(std::move(message)) {}
    TStringList& SQL() override { return sql_; }
    TFields& Fields() override { return fields_; }
    void Open() override { throw EDatabaseError(message_); }
    void ExecSQL() override { throw EDatabaseError(message_); }
    void OpenWith(const TDBParams&) override { throw EDatabaseError(message_); }
    void ExecSQLWith(const TDBParams&) override { throw EDatabaseError(message_); }
    void Close() override {}
    bool Eof() const override { return true; }
    void Next() override {}
    void MoveBy(std::int32_t) override {}

  private:
    std::string message_;
    TStringList sql_;
    TFields fields_;
};

// Stands in for a back end that this build does not have.
class TUnavailableDatabase final : public TDBBackendDatabase {
  public:
    explicit TUnavailableDatabase(TDBDriver driver)
        : message_("The " + DBDriverName(driver) + " database back end is not available") {}
    void SetConnectionFields(const TDBConnectionFields&) override {}
    void Connect() override { throw EDatabaseError(message_); }
    void Disconnect() override {}
    bool Connected() const override { return false; }
    std::unique_ptr<TDBBackendQuery> CreateQuery() override {
        return std::make_unique<TUnavailableQuery>(message_);
    }

  private:
    std::string message_;
};

constexpr int kDriverCount = dbdUnicodeODBC + 1;

std::mutex& FactoryLock() {
    static std::mutex m;
    return m;
}

TDBBackendFactory& FactoryOf(int driver) {
    static TDBBackendFactory factories[kDriverCount] = {&MakeODBCDatabase, &MakeMySQLDatabase,
                                                        &MakeSQLiteDatabase, &MakeFireBirdDatabase,
                                                        &MakeODBCDatabase};
    return factories[driver];
}

}  // namespace

TDBBackendFactory SetDBBackendFactory(TDBDriver driver, TDBBackendFactory factory) {
    if (driver >= kDriverCount) return nullptr;
    std::lock_guard<std::mutex> guard(FactoryLock());
    TDBBackendFactory old = FactoryOf(driver);
    FactoryOf(driver) = factory;
    return old;
}

std::unique_ptr<TDBBackendDatabase> CreateDBBackend(TDBDriver driver) {
    if (driver >= kDriverCount) return nullptr;
    TDBBackendFactory factory;
    {
        std::lock_guard<std::mutex> guard(FactoryLock());
        factory = FactoryOf(driver);
    }
    if (factory) return factory();
    return std::make_unique<TUnavailableDatabase>(driver);
}

std::string DBDriverName(TDBDriver driver) {
    switch (driver) {
        case dbdODBC:
            return "ODBC";
        case dbdMySQL:
            return "MySQL";
        case dbdSQLite:
            return "SQLite";
        case dbdFireBird:
            return "Firebird";
        case dbdUnicodeODBC:
            return "ODBC (wide characters)";
        default:
            return std::string();
    }
}

}  // namespace corvane
