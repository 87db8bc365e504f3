#include "config/SecretValues.h"

#include <algorithm>
#include <vector>

#include "config/APIConstants.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

// clang-format off
constexpr TSecretVariable kSecretVariables[] = {
    // Passwords and keys of the system settings.
    {"c_accounts_policies_superuserpassword",      TSecretForm::Whole},
    {"c_gw_superpass",                             TSecretForm::Whole},
    {"c_accounts_global_ldap_pass",                TSecretForm::Whole},
    {"c_system_conn_uppassword",                   TSecretForm::Whole},
    {"c_system_tools_autobackup_password",         TSecretForm::Whole},
    {"c_system_tools_autoarchive_backup_password", TSecretForm::Whole},
    {"c_mail_smtp_other_spfsrskey",                TSecretForm::Whole},
    // Database connections of the settings.
    {"c_system_storage_accounts_odbcconnstring",   TSecretForm::ConnectionString},
    {"c_system_logging_general_odbclogconn",       TSecretForm::ConnectionString},
    {"c_gw_connectionstring",                      TSecretForm::ConnectionString},
    {"c_as_challenge_connectionstring",            TSecretForm::ConnectionString},
    // Account, list, executable, catalog and remote-account passwords.
    {"u_password",                                 TSecretForm::Whole},
    {"ra_password",                                TSecretForm::Whole},
    {"g_moderatedpassword",                        TSecretForm::Whole},
    {"m_moderatedpassword",                        TSecretForm::Whole},
    {"l_moderatedpassword",                        TSecretForm::Whole},
    {"e_execpass",                                 TSecretForm::Whole},
    {"t_catalogpass",                              TSecretForm::Whole},
    // A list's member database, as a connection and inside the list source
    // that the G_, M_ and L_ list-file names share.
    {"m_odbc",                                     TSecretForm::ConnectionString},
    {"g_listfile",                                 TSecretForm::ListSource},
    {"m_listfile",                                 TSecretForm::ListSource},
    {"l_listfile",                                 TSecretForm::ListSource},
};

constexpr TSecretArgument kSecretArguments[] = {
    // Variables by name.
    {"getproperty",                       kSecretResult, TSecretForm::Variable},
    {"getproperties",                     kSecretResult, TSecretForm::Variable},
    {"setproperty",                       1,             TSecretForm::Variable},
    // Log-in checks.
    {"authenticateuser",                  1,             TSecretForm::Whole},
    {"authenticateuserhash",              1,             TSecretForm::Whole},
    {"cancreatemailbox",                  2,             TSecretForm::Whole},
    // Configuration, backups, ciphers and certificates.
    {"restoreconfig",                     0,             TSecretForm::Whole},
    {"restoreconfig",                     1,             TSecretForm::Whole},
    {"backupconfig",                      0,             TSecretForm::None},
    {"cryptdata",                         1,             TSecretForm::Whole},
    {"cryptdata",                         2,             TSecretForm::Whole},
    {"cryptdata",                         kSecretResult, TSecretForm::Whole},
    {"manageconfig",                      2,             TSecretForm::Whole},
    // Database connections.
    {"createtables",                      1,             TSecretForm::ConnectionString},
    {"checkdbconnection",                 0,             TSecretForm::ConnectionString},
    {"migratedatabase",                   0,             TSecretForm::ConnectionString},
    {"migratedatabase",                   1,             TSecretForm::ConnectionString},
    {"droptables",                        0,             TSecretForm::None},
    {"convertstorage",                    0,             TSecretForm::None},
    // Migrations: the password, and the lists of "account:password:" lines.
    {"migration_migratemessages",         2,             TSecretForm::Whole},
    {"migration_migratemessages",         4,             TSecretForm::Whole},
    {"migration_migratemessagesaccounts", 2,             TSecretForm::Whole},
    {"migration_migratemessagesaccounts", 3,             TSecretForm::Whole},
    // The mailer's SMTP password and the archive object's passwords.
    {"set_password",                      0,             TSecretForm::Whole},
    {"get_password",                      kSecretResult, TSecretForm::Whole},
    {"addfilesex",                        2,             TSecretForm::Whole},
    {"restorefilesex",                    3,             TSecretForm::Whole},
    // The token's server address, which may carry the log-in.
    {"url",                               0,             TSecretForm::Url},
    {"url",                               kSecretResult, TSecretForm::Url},
    // Looked at: no secret.
    {"updateconfiguration",               0,             TSecretForm::None},
    {"processupgradetasks",               0,             TSecretForm::None},
    {"validateuser",                      0,             TSecretForm::None},
    {"validatedata",                      0,             TSecretForm::None},
    {"connect",                           0,             TSecretForm::None},
    {"connectnow",                        0,             TSecretForm::None},
    {"disconnect",                        0,             TSecretForm::None},
    {"migration_finish",                  0,             TSecretForm::None},
    {"quarantineauthorize",               0,             TSecretForm::None},
    {"restorefiles",                      0,             TSecretForm::None},
    {"tokenhandle",                       kSecretResult, TSecretForm::None},
};
// clang-format on

// The lower-case table name of Name, which may be an id in decimal.
std::string VariableName(std::string_view name) {
    std::string text = LowerCase(Trim(name));
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
        try {
            const std::int32_t index = FindAPIVariable(text);
            if (index < 0) return {};
            text = APIVariables()[static_cast<std::size_t>(index)].Name;
        } catch (...) {
            return {};
        }
    }
    return text;
}

bool SameKey(std::string_view key, std::string_view word) {
    return LowerCase(Trim(key)) == word;
}

// One part of a connection string (no '|').
std::string HideConnectionPart(std::string_view part) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t semi = part.find(';', start);
        fields.emplace_back(
            part.substr(start, semi == std::string_view::npos ? semi : semi - start));
        if (semi == std::string_view::npos) break;
        start = semi + 1;
    }
    bool keyed = false;
    for (std::string& f : fields) {
        const std::size_t eq = f.find('=');
        if (eq == std::string::npos) continue;
        keyed = true;
        const std::string_view key = std::string_view(f).substr(0, eq);
        if ((SameKey(key, "pwd") || SameKey(key, "password") || SameKey(key, "pass")) &&
            eq + 1 < f.size())
            f = f.substr(0, eq + 1) + "*";
    }
    if (!keyed) {
        // The server's own form: database;user;password;host;syntax;driver.
        if (fields.size() < 3) return part.empty() ? std::string() : std::string("*");
        if (!fields[2].empty()) fields[2] = "*";
    }
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ';';
        out += fields[i];
    }
    return out;
}

}  // namespace

TSecretForm SecretVariableForm(std::string_view name) {
    const std::string lower = VariableName(name);
    if (lower.empty()) return TSecretForm::None;
    for (const TSecretVariable& v : kSecretVariables)
        if (lower == v.Name) return v.Form;
    // The packed records (settings, domain, account, remote account,
    // schedule) carry the passwords they hold.
    if (lower.size() > 7 && lower.ends_with("_backup")) return TSecretForm::Whole;
    return TSecretForm::None;
}

bool IsSecretAPIVariable(std::string_view name) {
    return SecretVariableForm(name) != TSecretForm::None;
}

std::string HideSecret(TSecretForm form, std::string_view value) {
    switch (form) {
        case TSecretForm::None:
            return std::string(value);
        case TSecretForm::Whole:
        case TSecretForm::Variable:
            return "*";
        case TSecretForm::ConnectionString: {
            std::string out;
            std::size_t start = 0;
            while (true) {
                const std::size_t bar = value.find('|', start);
                out += HideConnectionPart(
                    value.substr(start, bar == std::string_view::npos ? bar : bar - start));
                if (bar == std::string_view::npos) break;
                out += '|';
                start = bar + 1;
            }
            return out;
        }
        case TSecretForm::ListSource: {
            // database,user,password,SQL: a plain file name has no three
            // commas before its end.
            const std::size_t c1 = value.find(',');
            const std::size_t c2 = c1 == std::string_view::npos ? c1 : value.find(',', c1 + 1);
            const std::size_t c3 = c2 == std::string_view::npos ? c2 : value.find(',', c2 + 1);
            if (c3 == std::string_view::npos) return std::string(value);
            if (c3 == c2 + 1) return std::string(value);  // no password set
            return std::string(value.substr(0, c2 + 1)) + "*" + std::string(value.substr(c3));
        }
        case TSecretForm::Url: {
            const std::size_t scheme = value.find("://");
            const std::size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
            const std::size_t end = std::min(value.find('/', from), value.size());
            const std::size_t at = value.rfind('@', end);
            if (at == std::string_view::npos || at < from) return std::string(value);
            const std::size_t colon = value.find(':', from);
            if (colon == std::string_view::npos || colon > at) return std::string(value);
            return std::string(value.substr(0, colon + 1)) + "*" + std::string(value.substr(at));
        }
    }
    return "*";
}

std::span<const TSecretVariable> SecretVariables() {
    return kSecretVariables;
}

std::span<const TSecretArgument> SecretMethodArguments() {
    return kSecretArguments;
}

TSecretForm SecretArgumentForm(std::string_view method, std::int32_t index,
                               std::string_view firstArgument) {
    const std::string m = LowerCase(method);
    for (const TSecretArgument& row : kSecretArguments) {
        if (row.Method != m || row.Index != index) continue;
        if (row.Form != TSecretForm::Variable) return row.Form;
        if (m == "getproperties") {
            // A listing by wildcard hides its secrets itself; an exact name
            // gives the line of that one variable.
            if (firstArgument.find_first_of("*?") != std::string_view::npos)
                return TSecretForm::None;
            return IsSecretAPIVariable(firstArgument) ? TSecretForm::Whole : TSecretForm::None;
        }
        return SecretVariableForm(firstArgument);
    }
    return TSecretForm::None;
}

}  // namespace corvane
