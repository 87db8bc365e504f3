#include "cli/HelpTexts.h"

#include <array>

#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// clang-format off
constexpr std::string_view kBanner =
    "mailadm v3.7 for Corvane Server\r\n"
    "Copyright (c) the Corvane developers\r\n"
    "Command-line administration of the Corvane mail and groupware server\r\n";

constexpr std::string_view kCommandsBlock =
    "Commands (help: mailadm <command>):\r\n"
    "create/new/add <object>   - Creates new object\r\n"
    "delete <object>           - Deletes an object\r\n"
    "modify/set <object>       - Modifies object variables\r\n"
    "display/get/list <object> - Displays object variables\r\n"
    "check/validate <object>   - Validates object data\r\n"
    "export <object>           - Exports object variables in CSV format\r\n"
    "import <object> <filename>- Imports objects in CSV format from file\r\n"
    "upgrade <version>         - Calls upgrade functions from previous version\r\n"
    "search <keyword>          - Search API for string\r\n"
    "\r\n";

constexpr std::string_view kObjectsBlock =
    "Objects:\r\n"
    "system         - <variables>\r\n"
    "domain         - <domain> <variables>\r\n"
    "account        - <account> <variables>\r\n"
    "remoteaccount  - <account> <variables>\r\n"
    "service        - <service> <variables>\r\n"
    "userstatistics - <fromdate> <todate> <filterstring>\r\n"
    "tables         - <service> <connectionstring>\r\n"
    "backup         - <filename>\r\n"
    "storage        - <todb>\r\n"
    "\r\n";

constexpr std::string_view kOptionsBlock =
    "Options:\r\n"
    "-m (--template=) name - Apply object template\r\n"
    "-r (--remote=) info   - Connects to a remote server (help: mailadm remote)\r\n"
    "-p (--path=)   dir    - Path to the server directory\r\n"
    "-f (--filter=) value  - Filter for account display (help: mailadm filter)\r\n"
    "-q (--quiet)          - Runs in quiet mode\r\n"
    "-h (--help / -?)      - This help\r\n"
    "-t (--tutorial)       - Show quick tutorial\r\n"
    "-v (--version)        - Display version info\r\n"
    "\r\n";

constexpr std::string_view kClosingTip =
    "Tip:\r\n"
    "  Run mailadm --tutorial to display quick tutorial.\r\n"
    "  For more information see the interface files in the api folder and the constants file apiconst.pas.\r\n"
    "\r\n";

constexpr std::string_view kTutorial =
    "Quick mailadm tutorial:\r\n"
    "#######################\r\n"
    "\r\n"
    "Create a new domain\r\n"
    "-------------------\r\n"
    "  mailadm create domain example.com d_description=\"Example Company\"\r\n"
    "\r\n"
    "Create three accounts\r\n"
    "---------------------\r\n"
    "  mailadm create account alice@example.com u_name=\"Alice Adams\" u_password=Alice-2468 u_comment=\"Sales manager\"\r\n"
    "  mailadm create account bob@example.com u_name=\"Bob Brown\" u_password=Bob-1357 u_comment=\"Support\"\r\n"
    "  mailadm create account carol@example.com u_name=\"Carol Clark\" u_password=Carol-3579 u_comment=\"Sales assistant\"\r\n"
    "\r\n"
    "Display the comments of all accounts of the domain\r\n"
    "--------------------------------------------------\r\n"
    "  mailadm display account *@example.com u_comment\r\n"
    "\r\n"
    "Export the accounts whose comment contains sales to a CSV file\r\n"
    "--------------------------------------------------------------\r\n"
    "  mailadm --filter=\"u_comment like '%sales%'\" export account *@example.com u_name u_password u_comment > sales.csv\r\n"
    "\r\n"
    "Export all accounts of the domain with their whole data (base64) to a CSV file\r\n"
    "------------------------------------------------------------------------------\r\n"
    "  mailadm export account *@example.com u_backup > backup.csv\r\n"
    "\r\n"
    "Display the comments again\r\n"
    "--------------------------\r\n"
    "  mailadm display account *@example.com u_comment\r\n"
    "\r\n"
    "Delete all accounts of the domain\r\n"
    "---------------------------------\r\n"
    "  mailadm delete account *@example.com\r\n"
    "\r\n"
    "Import accounts from a file\r\n"
    "---------------------------\r\n"
    "  mailadm import account sales.csv u_name u_password u_comment\r\n"
    "\r\n"
    "Modify the comment of all accounts of the domain\r\n"
    "------------------------------------------------\r\n"
    "  mailadm modify account *@example.com u_comment=\"Example Company staff\"\r\n"
    "\r\n"
    "Delete all accounts of the domain and then the domain\r\n"
    "-----------------------------------------------------\r\n"
    "  mailadm delete account *@example.com\r\n"
    "  mailadm delete domain example.com\r\n"
    "\r\n"
    "More examples:\r\n"
    "##############\r\n"
    "\r\n"
    "Display some system variables\r\n"
    "-----------------------------\r\n"
    "  mailadm display system c_system_services_smtp_port c_version c_configpath\r\n"
    "\r\n"
    "Change a system variable\r\n"
    "------------------------\r\n"
    "  mailadm modify system c_as_general_enable 1\r\n"
    "\r\n"
    "Display information about a service, user statistics and remote accounts\r\n"
    "------------------------------------------------------------------------\r\n"
    "  mailadm display service smtp st_runningtime st_serverout st_server\r\n"
    "  mailadm display userstatistics 2024/01/01 2024/12/31 \"*\"\r\n"
    "  mailadm display remoteaccount *@example.com ra_server ra_username\r\n"
    "\r\n"
    "Create a remote account for a domain\r\n"
    "------------------------------------\r\n"
    "  mailadm create remoteaccount *@example.com ra_server=pop.example.net ra_username=alice\r\n"
    "\r\n"
    "Upgrade from version 8.0.3\r\n"
    "--------------------------\r\n"
    "  mailadm upgrade 8.0.3\r\n"
    "  note: backup database before calling upgrade function\r\n"
    "\r\n"
    "Display all domains of a remote server\r\n"
    "--------------------------------------\r\n"
    "  mailadm --remote=admin@example.com,,mail.example.com:32001,ssl display domain * D_Description\r\n"
    "\r\n"
    "Display the variables of an object\r\n"
    "----------------------------------\r\n"
    "  mailadm search domain\r\n"
    "\r\n"
    "Create the account tables in an SQLite database (the server then uses it) and drop them\r\n"
    "---------------------------------------------------------------------------------------\r\n"
    "  mailadm create tables 0 \"accounts.db;;;;;3\"\r\n"
    "  mailadm delete tables 0\r\n"
    "\r\n"
    "Create the groupware tables in an SQLite database and drop them\r\n"
    "---------------------------------------------------------------\r\n"
    "  mailadm create tables 2 \"groupware.db;;;;;3\"\r\n"
    "  mailadm delete tables 2\r\n"
    "\r\n"
    "Convert the account storage to the database and back to the file system\r\n"
    "-----------------------------------------------------------------------\r\n"
    "  mailadm set storage 1\r\n"
    "  mailadm set storage 0\r\n"
    "\r\n"
    "Back up and restore the settings (as the console's backup and restore settings)\r\n"
    "-------------------------------------------------------------------------------\r\n"
    "  mailadm export backup settings.zip\r\n"
    "  mailadm import backup settings.zip\r\n";

constexpr std::string_view kRemoteTopic =
    "Usage: mailadm --remote=<info> [options] <command> <object> <parameters>\r\n"
    "\r\n"
    "Info:\r\n"
    "  info=<user>,<pass>,<server:port>[,\"ssl\"]\r\n"
    "  user        - admin username\r\n"
    "              (an administrator's full address, such as admin@example.com)\r\n"
    "  pass        - admin password\r\n"
    "              (left empty: read from --password-file=<file>, or asked for)\r\n"
    "  server:port - remote server and port\r\n"
    "              (corvane-rpcd listens on 32001 for https and 32000 for http)\r\n"
    "  ssl         - https; use it for every server but this machine\r\n"
    "\r\n"
    "Example:\r\n"
    "  mailadm --remote=admin@example.com,,mail.example.com:32001,ssl display system c_version\r\n"
    "\r\n"
    "TLS options (https):\r\n"
    "  The server's certificate must be trusted by the system and issued for its name.\r\n"
    "  --tls-ca-file=<file>     - trust the authorities in <file> instead\r\n"
    "  --tls-server-cert=<file> - trust exactly the server certificate in <file>\r\n"
    "  --tls-no-verify          - trust any certificate: whoever sits between can read\r\n"
    "                             the password and change what passes (never use it\r\n"
    "                             across a network you do not control)\r\n";

constexpr std::string_view kFilterTopic =
    "Usage: mailadm --filter=<conditions> [options] <command> <object> <parameters>\r\n"
    "\r\n"
    "Conditions:\r\n"
    "  Corvane is using SQL like syntax:\r\n"
    "  --filter=\"u_comment like \\\"%sales%\\\" and u_admin = '1'\"\r\n"
    "\r\n"
    "Note 1:\r\n"
    "________\r\n"
    "  With the file-system account storage all API variables can be used\r\n"
    "  (see the file dolven/api/apiconst.pas). With the database account storage\r\n"
    "  not all variables shown in apiconst.pas can be used; a direct database\r\n"
    "  query may be needed.\r\n"
    "\r\n"
    "Note 2:\r\n"
    "________\r\n"
    "  You can not use filter for domain variables, only for user variables.\r\n"
    "\r\n"
    "Note 3:\r\n"
    "________\r\n"
    "  To change many accounts at once, use the group templates of the group\r\n"
    "  options in the administration console.\r\n";

constexpr std::string_view kVersionTopic =
    "Version: 3.7\r\n";

constexpr std::string_view kCreateTopic =
    "Usage: mailadm [options] create <object> <parameters>\r\n"
    "\r\n"
    "Description:\r\n"
    " Create a new object using specified values of parameters (if set).\r\n"
    " Available options: -r/-p, -f, -q\r\n"
    "Object:\r\n"
    " system\r\n"
    " domain\r\n"
    " account\r\n"
    " remoteaccount\r\n"
    " tables        - service connectionstring\r\n"
    " backup        - filename\r\n"
    "Parameters <name> [<variable 1>=<value 1> <variable 2>=<value 2> ... <parameter N>=<value N>]\r\n"
    " <name> is a domain name (example.com), an account address (alice@example.com)\r\n"
    " or, for tables, the database id (0 - Storage, 1- Logs, 2- Groupware, 3- AntiSpam)\r\n"
    " Variable names: see mailadm search <keyword>\r\n"
    " Note: create tables also makes the server use the new tables at once.\r\n";

constexpr std::string_view kModifyTopic =
    "Usage: mailadm [options] modify <object> <parameters>\r\n"
    "\r\n"
    " Modifies some variables of object specified by <object specification> parameters.\r\n"
    " Available options: -r/-p, -f, -q\r\n"
    "Objects:\r\n"
    " system\r\n"
    " domain\r\n"
    " account\r\n"
    " remoteaccount\r\n"
    " storage       - Convert storage to database/filesystem\r\n"
    "Parameters: <object specification> [<variable 1>=<value 1> ... <variable N>=<value N>]\r\n"
    " ie: mailadm modify account *@example.com u_comment=\"Example Company staff\"\r\n"
    " Tip: mailadm set storage 1 converts the account storage to the database.\r\n"
    " Tip: mailadm set storage 0 converts the account storage to the file system.\r\n";

constexpr std::string_view kDeleteTopic =
    "Usage: mailadm [options] delete <object>\r\n"
    "\r\n"
    " Deletes an object specified by <object specification> parameter.\r\n"
    " Available options: -r/-p, -f, -q\r\n"
    "Object:\r\n"
    " system\r\n"
    " domain\r\n"
    " account\r\n"
    " remoteaccount\r\n"
    " tables\r\n"
    " For the <object specification> see: mailadm create\r\n";

constexpr std::string_view kDisplayTopic =
    "Usage: mailadm [options] display <object> <parameters>\r\n"
    "\r\n"
    " Displays some variables of object specified by <object specification> parameter.\r\n"
    " Available options: -r/-p, -f, -q\r\n"
    "Object:\r\n"
    " system\r\n"
    " domain\r\n"
    " account\r\n"
    " remoteaccount\r\n"
    " service        - service properties\r\n"
    " userstatistics - fromdate todate filterstring\r\n"
    "Parameters: <object_scpecification> [<variable 1> <variable 2> ... <variable N>]\r\n"
    " ie: mailadm display account *@example.com u_name u_comment\r\n";

constexpr std::string_view kCheckTopic =
    "Usage: mailadm [options] check <object> <type>\r\n"
    "\r\n"
    " Display objects that fail the validation function for <type>.\r\n"
    " Available options: -r/-p, -f, -q\r\n"
    "Object:\r\n"
    " account\r\n"
    "Type: passpolicy\r\n"
    " Tip: mailadm check account *@* passpolicy\r\n";

constexpr std::string_view kSearchTopic =
    "Usage: mailadm [options] search <keyword>\r\n"
    "\r\n"
    " Search API for a keyword.\r\n"
    "Keyword: string you are looking for. ie: 'account', 'U_comment'\r\n";

constexpr std::string_view kUpgradeTopic =
    "Usage: mailadm [options] upgrade <old_version>\r\n"
    "\r\n"
    " Upgrade procedural functions from old version to current version.\r\n"
    " Not usable for downgrading.\r\n"
    "Old_version: numeric specification of previous version. ie: 8.0.3\r\n";

constexpr std::string_view kExportTopic =
    "Usage: mailadm [options] export <object> <parameters>\r\n"
    "\r\n"
    " Export variables of objects specified by <object_spec> to standard output.\r\n"
    " Available options: -r/-p, -f, -q\r\n"
    "Object:\r\n"
    " domain\r\n"
    " account\r\n"
    " remoteaccount\r\n"
    " backup\r\n"
    "Parameters: <object_spec> [<variable 1> <variable 2> ... <variable N>]\r\n"
    " ie: mailadm export account *@example.com u_name u_comment\r\n"
    " Variable names are separated by spaces; see mailadm search <keyword>\r\n"
    " Tip: variable u_backup (d_backup) provides base64 encoded content of each object.\r\n";

constexpr std::string_view kImportTopic =
    "Usage: mailadm [options] import <object> <parameters>\r\n"
    "\r\n"
    " Import objects from a file. Variables have to be in same order as in input file contains.\r\n"
    " Available options: -r/-p, -f, -q\r\n"
    "Object:\r\n"
    " domain\r\n"
    " account\r\n"
    " remoteaccount\r\n"
    " backup        - filename [password]\r\n"
    "Parameters: [<variable 1> <variable 2> ... <variable N>]\r\n"
    " Tip: Use the same variable list as for the export command\r\n";

// clang-format on

constexpr std::array<THelpItem, 13> kTopics = {{
    {"tutorial", kTutorial},
    {"remote", kRemoteTopic},
    {"filter", kFilterTopic},
    {"version", kVersionTopic},
    {"create", kCreateTopic},
    {"modify", kModifyTopic},
    {"delete", kDeleteTopic},
    {"display", kDisplayTopic},
    {"check", kCheckTopic},
    {"search", kSearchTopic},
    {"upgrade", kUpgradeTopic},
    {"export", kExportTopic},
    {"import", kImportTopic},
}};

}  // namespace

std::span<const THelpItem> HelpTopics() {
    return kTopics;
}

std::string_view HelpBanner() {
    return kBanner;
}

std::string_view HelpCommandsBlock() {
    return kCommandsBlock;
}

std::string_view HelpObjectsBlock() {
    return kObjectsBlock;
}

std::string_view HelpOptionsBlock() {
    return kOptionsBlock;
}

std::string_view HelpClosingTip() {
    return kClosingTip;
}

bool ShowHelpTopic(std::ostream& out, std::string_view topic) {
    const std::string name = LowerCase(topic);
    for (const THelpItem& item : kTopics) {
        if (item.Name == name) {
            out << item.Text << '\n';
            return true;
        }
    }
    return false;
}

void ShowHelp(std::ostream& out, std::string_view topic, bool banner) {
    if (banner) out << kBanner << '\n';
    if (!topic.empty() && ShowHelpTopic(out, topic)) return;
    out << kCommandsBlock << '\n';
    out << kObjectsBlock << '\n';
    out << kOptionsBlock << '\n';
    out << kClosingTip << '\n';
}

}  // namespace corvane
