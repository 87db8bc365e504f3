#include "config/SecretValues.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "config/APIConstants.h"
#include "testsupport/TextPattern.h"

namespace corvane {
namespace {

// Every text variable of the table whose name speaks of a password, a key,
// a connection or a list source is in the list, or was looked at and holds
// none; and every row of the list is a text variable of the table.
TEST(SecretValuesTest, EveryVariableOfTheTableIsJudged) {
    LoadAPIConstants();
    const testing::TextPattern telling("pass|key|secret|conn|odbc|listfile|token|credential|dsn",
                                       true);
    // Looked at: plain names, numbers or flags kept as text.
    const std::set<std::string> plain = {
        "m_sublistfile",         // a file of sub-list names
        "c_system_conn_upname",  // the dial-up connection's name
        "c_system_conn_upusername",
    };
    std::set<std::string> inTable;
    for (const TAPIVariable& v : APIVariables()) {
        inTable.insert(v.Name);
        if (v.VarType != ctString || !telling.Finds(v.Name)) continue;
        EXPECT_TRUE(IsSecretAPIVariable(v.Name) || plain.count(v.Name))
            << v.Name << " names a secret but is not in the list";
    }
    for (const TSecretVariable& s : SecretVariables()) {
        EXPECT_TRUE(inTable.count(std::string(s.Name))) << s.Name << " is no variable";
        EXPECT_NE(s.Form, TSecretForm::None) << s.Name;
        EXPECT_NE(s.Form, TSecretForm::Variable) << s.Name;
        const std::int32_t index = FindAPIVariable(std::string(s.Name));
        ASSERT_GE(index, 0) << s.Name;
        EXPECT_EQ(APIVariables()[static_cast<std::size_t>(index)].VarType, ctString) << s.Name;
    }
}

TEST(SecretValuesTest, TheSecretsOfTheSettingsAndAccountsAreListed) {
    LoadAPIConstants();
    struct Case {
        const char* name;
        TSecretForm form;
    };
    const Case cases[] = {
        {"C_GW_SuperPass", TSecretForm::Whole},
        {"U_Password", TSecretForm::Whole},
        {"C_Mail_SMTP_Other_SPFSRSKey", TSecretForm::Whole},
        {"c_system_storage_accounts_odbcconnstring", TSecretForm::ConnectionString},
        {"C_System_Logging_General_ODBCLogConn", TSecretForm::ConnectionString},
        {"C_GW_ConnectionString", TSecretForm::ConnectionString},
        {"C_AS_Challenge_ConnectionString", TSecretForm::ConnectionString},
        {"M_ODBC", TSecretForm::ConnectionString},
        {"M_ListFile", TSecretForm::ListSource},
        {"G_ListFile", TSecretForm::ListSource},
        {"L_ListFile", TSecretForm::ListSource},
        {"U_Backup", TSecretForm::Whole},
        {"c_backup", TSecretForm::Whole},
        {"C_GW_SuperUser", TSecretForm::None},
        {"M_SQL", TSecretForm::None},
        {"_backup", TSecretForm::None},
        {"", TSecretForm::None},
    };
    for (const Case& c : cases) EXPECT_EQ(SecretVariableForm(c.name), c.form) << c.name;
    // By id, as the call trace may see it.
    const std::int32_t index = FindAPIVariable("c_gw_connectionstring");
    ASSERT_GE(index, 0);
    const std::string id = std::to_string(APIVariables()[static_cast<std::size_t>(index)].ID);
    EXPECT_EQ(
        SecretVariableForm(id),
        SecretVariableForm(APIVariables()[static_cast<std::size_t>(FindAPIVariable(id))].Name));
}

TEST(SecretValuesTest, HiddenFormsKeepWhatIsNoSecret) {
    struct Case {
        TSecretForm form;
        std::string value;
        std::string shown;
    };
    const Case cases[] = {
        {TSecretForm::None, "plain", "plain"},
        {TSecretForm::Whole, "pw", "*"},
        {TSecretForm::Whole, "", "*"},
        {TSecretForm::ConnectionString, "db;sa;Pw1;host;3;2", "db;sa;*;host;3;2"},
        {TSecretForm::ConnectionString, "db;sa;;host;3;2", "db;sa;;host;3;2"},
        {TSecretForm::ConnectionString, "a;u;p1;h;3;2|b;v;p2;k;3;2", "a;u;*;h;3;2|b;v;*;k;3;2"},
        {TSecretForm::ConnectionString, "DSN=x;UID=sa;PWD=Pw1", "DSN=x;UID=sa;PWD=*"},
        {TSecretForm::ConnectionString, "Password=Pw1;Server=h", "Password=*;Server=h"},
        {TSecretForm::ConnectionString, "odd-form-with-secret", "*"},
        {TSecretForm::ConnectionString, "", ""},
        {TSecretForm::ListSource, "members.txt", "members.txt"},
        {TSecretForm::ListSource, "db,sa,Pw1,SELECT a, b FROM t", "db,sa,*,SELECT a, b FROM t"},
        {TSecretForm::ListSource, "db,sa,,SELECT a FROM t", "db,sa,,SELECT a FROM t"},
        {TSecretForm::Url, "https://admin%40x.test:Pw1@host:32000/rpc/",
         "https://admin%40x.test:*@host:32000/rpc/"},
        {TSecretForm::Url, "https://host:32000/rpc/", "https://host:32000/rpc/"},
        {TSecretForm::Url, "https://user@host/", "https://user@host/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HideSecret(c.form, c.value), c.shown) << static_cast<int>(c.form) << c.value;
}

TEST(SecretValuesTest, MethodArgumentsByNameAndPlace) {
    LoadAPIConstants();
    struct Case {
        const char* method;
        std::int32_t index;
        const char* first;
        TSecretForm form;
    };
    const Case cases[] = {
        {"CreateTables", 1, "2", TSecretForm::ConnectionString},
        {"CreateTables", 0, "2", TSecretForm::None},
        {"CheckDBConnection", 0, "db;sa;pw;h;3;2", TSecretForm::ConnectionString},
        {"MigrateDatabase", 0, "", TSecretForm::ConnectionString},
        {"MigrateDatabase", 1, "", TSecretForm::ConnectionString},
        {"MigrateDatabase", 2, "", TSecretForm::None},
        {"CanCreateMailbox", 2, "alias", TSecretForm::Whole},
        {"CanCreateMailbox", 1, "alias", TSecretForm::None},
        {"Migration_MigrateMessages", 2, "True", TSecretForm::Whole},
        {"Migration_MigrateMessages", 4, "True", TSecretForm::Whole},
        {"Migration_MigrateMessagesAccounts", 2, "True", TSecretForm::Whole},
        {"Migration_MigrateMessagesAccounts", 3, "True", TSecretForm::Whole},
        {"GetProperty", kSecretResult, "C_GW_ConnectionString", TSecretForm::ConnectionString},
        {"GetProperty", kSecretResult, "c_timezone", TSecretForm::None},
        {"SetProperty", 1, "U_Password", TSecretForm::Whole},
        {"SetProperty", 0, "U_Password", TSecretForm::None},
        {"GetProperties", kSecretResult, "c_gw_superpass", TSecretForm::Whole},
        {"GetProperties", kSecretResult, "C_AS_Challenge_ConnectionString", TSecretForm::Whole},
        {"GetProperties", kSecretResult, "c_*", TSecretForm::None},
        {"GetProperties", kSecretResult, "c_timezone", TSecretForm::None},
        {"URL", 0, "https://a:b@h/", TSecretForm::Url},
        {"Save", kSecretResult, "", TSecretForm::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SecretArgumentForm(c.method, c.index, c.first), c.form)
            << c.method << " " << c.index << " " << c.first;
}

}  // namespace
}  // namespace corvane
