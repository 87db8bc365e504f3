/*
 * Runs the work that is due when an older installation is upgraded: a table pairs versions with
 * actions that change settings, move folders, convert files or send tasks to running services.
 * ProcessUpgradeTasks walks the table in order, passes over the steps that the old version, the
 * settings file or upgrade.dat already covers, and rewrites upgrade.dat after each step it runs. A
 * TUpgradeRun goes through the actions and gathers their failures; an action's return value only
 * says whether the run may go on. A step with a failed part is left out of the record, so a later
 * run repeats it, and actions should therefore bear being run again. The functions after
 * ProcessUpgradeTasks convert web host settings, access lists, rule files and IM gateways, some of
 * them called from the table.
 */
#include "config/ConfigUpgrade.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include "config/ContentFilterXML.h"
#include "config/SystemVariables.h"
#include "core/ACLFile.h"
#include "core/AtomicFile.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "core/ServiceControl.h"
#include "core/ServiceNotices.h"
#include "core/ServiceProcess.h"
#include "core/SettingsUnit.h"
#include "core/SharedFolders.h"
#include "core/WebSettings.h"
#include "net/http/DownloadURL.h"
#include "net/service/ServiceTable.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/DateUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/DBRoutineTable.h"

namespace corvane {
namespace {

// The configuration-update message that carries the upgrade tasks.
constexpr std::int32_t kConfigUpdateMessage = 1280;
// A rule file that begins with exactly this text counts as converted and is left alone by
// ConvertRuleFileToXML.
constexpr std::string_view kXMLDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr std::string_view kWho = "System/Upgrade";

// Serves for notes as well as failures. Logging alone does not fail the run; that takes
// TUpgradeRun::Fail or Check.
void LogUpgrade(std::string_view text) {
    WriteLog(GetThreadNumber(), ltError, "SYSTEM", "Upgrade: " + std::string(text), 1);
}

// The configured folder wins; before it is known, the folder is derived from the installation
// folder. With both empty the result is empty, and a file name appended to it is then a relative
// one.
std::string ConfigFolderOr(std::string_view installFolder) {
    const std::string folder = ConfigFolder();
    if (!folder.empty()) return folder;
    return installFolder.empty() ? std::string() : SetTrailingSlash(installFolder) + "config/";
}

// Value x Factor, held inside the 32-bit range instead of wrapping.
std::int32_t ScaledValue(std::int32_t value, std::int64_t factor) {
    // The product is formed in 64 bits, since a 32-bit one could overflow before the test. For
    // example 2,000,000 x 1440 is 2,880,000,000, which is returned as 2,147,483,647.
    const std::int64_t scaled = static_cast<std::int64_t>(value) * factor;
    if (scaled > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (scaled < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(scaled);
}

// A prefix test, so it holds for the plain "10.0.0" as well as for "10.0.0 (2008-11-13)". The
// answer selects the comparison rule in Reached.
bool IsDatedStep(std::string_view version) {
    return version.rfind("10.0.0", 0) == 0;
}

// Whether Version is at least the step's version, by the step's rule.
bool Reached(std::string_view version, std::string_view step) {
    // An empty version reaches no step. An empty UpTo or an unusable settings version therefore
    // excludes nothing from the run.
    return !version.empty() && CompareVersions(version, step, IsDatedStep(step));
}

// The state of one run.
class TUpgradeRun {
  public:
    explicit TUpgradeRun(std::string_view installFolder) : installFolder_(installFolder) {}

    const std::string& InstallFolder() const { return installFolder_; }
    bool Failed() const { return failed_; }
    // Whether the step now running has failed in any part.
    bool StepFailed() const { return stepFailed_; }
    // Clears the step's flag only. The run's flag stays set, so one failed step makes the whole
    // run report failure even when the later ones succeed.
    void StartStep() { stepFailed_ = false; }
    void Fail(std::string_view text) {
        LogUpgrade(text);
        failed_ = stepFailed_ = true;
    }
    // Records a result of a routine that logged its own failure.
    void Check(bool ok) {
        if (!ok) failed_ = stepFailed_ = true;
    }

    // Loads the stored settings on the first use in the run: the data
    // paths, the settings file, and the database routine table released.
    // False (logged) when the settings cannot be read.
    bool LoadSettingsForUpgrade() {
        // The flag is set only after a complete load, so a call after a failed one tries again,
        // while later steps work on the record in memory without reading it anew.
        if (settingsLoaded_) return true;
        InitServerPaths();
        if (!LoadSettings(true)) {
            Fail("the settings could not be loaded from " + ConfigFolder() + "settings.cfg");
            return false;
        }
        ReleaseDBRoutineTable();
        settingsLoaded_ = true;
        return true;
    }
    // Writes the settings held in memory. Steps return this result directly, so a failed save also
    // ends the run.
    bool Save() {
        if (SaveSettings(false, false, "")) return true;
        Fail("the settings could not be saved");
        return false;
    }

    // Task LParam of kind WParam to Service; a service that does not run
    // does not get it, which is logged and fails the run.
    void Task(TServiceType service, std::int32_t wParam, std::int32_t lParam) {
        // Nothing is returned to the step: an undelivered task marks it as failed, but its
        // remaining tasks are still sent.
        if (PipeApiCall(service, kConfigUpdateMessage, wParam, lParam)) return;
        Fail("task " + IntToStr(lParam) + " (" + IntToStr(kConfigUpdateMessage) + ", " +
             IntToStr(wParam) + ") not delivered: the " + GetServiceDisplayName(service) +
             " service does not run");
    }

  private:
    std::string installFolder_;
    bool settingsLoaded_ = false;
    // Covers the whole run and is never cleared; it decides the result of ProcessUpgradeTasks.
    bool failed_ = false;
    // Covers the current step and decides whether it is entered in upgrade.dat.
    bool stepFailed_ = false;
};

// A step's action; false when the run must stop here.
using TStepAction = bool (*)(TUpgradeRun& run);

// Version is the threshold of the step and also the text by which upgrade.dat lists it when it was
// done ahead of an open one. That list is searched for the exact text, so rewording an existing
// entry hides it from records already written.
struct TUpgradeStep {
    const char* Version;
    TStepAction Action;
};

// Moves Name of Folder to Target of Folder; a missing source is nothing to
// do, an existing target is kept and the source left where it is.
void MoveAside(TUpgradeRun& run, const std::string& folder, std::string_view name,
               std::string_view target) {
    namespace fs = std::filesystem;
    // A relative folder is refused, because the move would then depend on the working directory of
    // the process.
    if (folder.empty() || !IsAbsolutePath(folder)) {
        run.Fail("no folder to move " + std::string(name) + " in");
        return;
    }
    const std::string source = SetTrailingSlash(folder) + std::string(name);
    const std::string destination = SetTrailingSlash(folder) + std::string(target);
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as present
    // and is itself moved. The error_code overload keeps a failing lookup from throwing.
    if (!fs::exists(fs::symlink_status(source, ec))) return;
    if (fs::exists(fs::symlink_status(destination, ec))) {
        // Only logged: the step can still be recorded as done, and the conflict is not tried
        // again.
        LogUpgrade(source + " not moved: " + destination + " exists already");
        return;
    }
    // The targets in the table end in a slash, as in "_certs/"; the move gets the name without it.
    if (!MoveFile(source, SetTrailingSlash(destination, false)))
        run.Fail(source + " could not be moved to " + destination);
}

void ReplaceChallengeURL(TUpgradeRun& run) {
    // The same hook reads and writes: a last argument of false fills the structure, true stores
    // it. It has to be installed before the upgrade runs.
    if (!AntiSpamSettingsHook().IsSet()) {
        run.Fail("the anti-spam settings are not available; SpamChallengeURL not changed");
        return;
    }
    TAntiSpamSettings settings;
    if (!AntiSpamSettingsHook().CallOr(false, settings, false)) {
        run.Fail("the anti-spam settings could not be read");
        return;
    }
    // Replaces every occurrence, so a path of "/challenge/x" becomes "/reports/x".
    const std::string url =
        StrReplace(settings.SpamChallengeURL, "/challenge", "/reports", ReplaceAll);
    // A URL without the old path, or one changed by an earlier run, causes no write.
    if (url == settings.SpamChallengeURL) return;
    settings.SpamChallengeURL = url;
    if (!AntiSpamSettingsHook().CallOr(false, settings, true))
        run.Fail("the anti-spam settings could not be written");
}

// Sends the tasks in the order given and returns true even if some were not delivered, so the run
// goes on. The failure is kept in the run, and a repeat of the step sends the whole list again.
bool Tasks(TUpgradeRun& run, TServiceType service, std::int32_t wParam,
           std::initializer_list<std::int32_t> lParams) {
    for (std::int32_t lParam : lParams) run.Task(service, wParam, lParam);
    return true;
}

// clang-format off
const TUpgradeStep kSteps[] = {
    {"7.1.3", [](TUpgradeRun& r) { r.Task(stCalendar, 3841, 0); r.Task(stSMTP, 2, 0); return true; }},
    {"7.4.6", [](TUpgradeRun& r) { r.Task(stSMTP, 3, 1); r.Task(stSMTP, 4, 2); return true; }},
    {"7.4.7", [](TUpgradeRun& r) { return Tasks(r, stSMTP, 4, {3, 4}); }},
    {"7.6.1", [](TUpgradeRun& r) { return Tasks(r, stCalendar, 3845, {5}); }},
    {"7.6.3", [](TUpgradeRun& r) { return Tasks(r, stCalendar, 3845, {6}); }},
    {"7.7.2", [](TUpgradeRun& r) { return Tasks(r, stCalendar, 3845, {8}); }},
    {"8.2.10", [](TUpgradeRun& r) { return Tasks(r, stSMTP, 2, {9}); }},
    {"8.2.13", [](TUpgradeRun& r) { return Tasks(r, stSMTP, 2, {10}); }},
    {"8.3.11", [](TUpgradeRun& r) { return Tasks(r, stSMTP, 4, {11}); }},
    {"8.3.12", [](TUpgradeRun& r) { return Tasks(r, stCalendar, 3845, {12}); }},
    {"8.3.13", [](TUpgradeRun& r) { return Tasks(r, stCalendar, 3845, {13}); }},
    {"8.3.14", [](TUpgradeRun& r) { return Tasks(r, stCalendar, 3845, {14}); }},
    {"8.3.15", [](TUpgradeRun& r) { return Tasks(r, stSMTP, 4, {15}); }},
    {"8.3.16", [](TUpgradeRun& r) {
         // Returning false ends the run before anything is changed; the step stays unrecorded, and
         // the next run comes back to it.
         if (!r.LoadSettingsForUpgrade()) return false;
         if (MailServer().Config.BindToAddresses == 0)
             MailServer().Config.C_System_Services_BindIPAddress = "";
         return r.Save();
     }},
    {"8.3.17", [](TUpgradeRun& r) { return Tasks(r, stSMTP, 4, {16}); }},
    {"8.5.2", [](TUpgradeRun& r) { return Tasks(r, stSMTP, 4, {18}); }},
    {"8.5.2-9", [](TUpgradeRun& r) { return Tasks(r, stCalendar, 3845, {19}); }},
    {"8.5.3", [](TUpgradeRun& r) {
         // The moves do not depend on each other. If one fails, the repeated step finds the
         // sources of the completed ones gone and passes over them.
         const std::string config = ConfigFolderOr(r.InstallFolder());
         MoveAside(r, config, "remotewatchdog", "_remotewatchdog/");
         MoveAside(r, config, "certs", "_certs/");
         MoveAside(r, MailServer().C_System_Storage_Dir_MailPath.str(), "forward", "_outgoing/");
         return true;
     }},
    {"8.5.3-7", [](TUpgradeRun& r) { return Tasks(r, stCalendar, 3845, {20}); }},
    {"8.5.3-11", [](TUpgradeRun& r) { return Tasks(r, stSMTP, 2, {21}); }},
    {"8.5.6-1", [](TUpgradeRun& r) { return Tasks(r, stSMTP, 2, {22}); }},
    {"8.5.7-5", [](TUpgradeRun& r) {
         if (!r.LoadSettingsForUpgrade()) return false;
         auto& c = MailServer().Config;
         // Scaling cannot be repeated harmlessly: a value of 2 becomes 120, and a second pass
         // would make it 7200. The step relies on the settings version and upgrade.dat to keep it
         // from running again after it succeeded.
         c.C_Mail_SMTP_Delivery_UndelivWarning = ScaledValue(c.C_Mail_SMTP_Delivery_UndelivWarning, 60);
         // Here 2 becomes 2880, and the same rule about a second pass applies.
         c.C_Mail_SMTP_Delivery_UndelivAfter = ScaledValue(c.C_Mail_SMTP_Delivery_UndelivAfter, 1440);
         return r.Save();
     }},
    {"8.5.7-6", [](TUpgradeRun& r) {
         if (!r.LoadSettingsForUpgrade()) return false;
         // A value of 5 becomes 5120. This too must be applied only once to the same stored value.
         MailServer().C_Mail_Security_Tarpit_Msg_Value =
             ScaledValue(MailServer().C_Mail_Security_Tarpit_Msg_Value, 1024);
         return r.Save();
     }},
    {"8.6.9", [](TUpgradeRun& r) {
         if (!r.LoadSettingsForUpgrade()) return false;
         // Fixed values replace whatever was stored, so repeating this step changes nothing
         // further.
         MailServer().Config.C_System_Adv_Protocols_DNSTimeout = 3;
         MailServer().C_System_Adv_Protocols_DNSRetry = 1;
         return r.Save();
     }},
    {"8.9.0-1", [](TUpgradeRun&) {
         // The conversion is requested only with at most 19 domains and fewer than 2000 accounts.
         // The step succeeds either way and is recorded.
         if (MailServer().DomainCount < 20 && GetAccountCount("") < 2000)
             RequestIMAPRulesConversion();
         ReleaseDBRoutineTable();
         return true;
     }},
    {"8.9.2", [](TUpgradeRun& r) { return Tasks(r, stCalendar, 3845, {23}); }},
    {"8.9.3-4", [](TUpgradeRun& r) { return Tasks(r, stCalendar, 3845, {24}); }},
    {"8.9.3-6", [](TUpgradeRun& r) { return Tasks(r, stCalendar, 3845, {25}); }},
    {"8.9.3-8", [](TUpgradeRun& r) { return Tasks(r, stCalendar, 3845, {26}); }},
    {"8.9.5-3", [](TUpgradeRun& r) { return Tasks(r, stSMTP, 4, {27}); }},
    {"8.9.7-6", [](TUpgradeRun& r) { return Tasks(r, stCalendar, 3845, {28}); }},
    {"8.9.8-3", [](TUpgradeRun& r) {
         if (!r.LoadSettingsForUpgrade()) return false;
         MailServer().C_AV_Avast = 1;
         MailServer().C_AV_AVG = 0;
         return r.Save();
     }},
    {"9.1.5-8", [](TUpgradeRun& r) { return Tasks(r, stCalendar, 3845, {29}); }},
    {"9.1.6-2", [](TUpgradeRun& r) { return Tasks(r, stCalendar, 3845, {30}); }},
    {"10.0.0 (2008-11-13)", [](TUpgradeRun& r) {
         if (!r.LoadSettingsForUpgrade()) return false;
         MailServer().C_SMSService_ProcessingMode = 3;
         MailServer().C_FTPService_ProcessingMode = 3;
         // The settings are saved before any task is sent, and a failed save ends the run here.
         // Failures in the two calls below only mark the step, which is then repeated in full; the
         // values set above are constants, so that does them no harm.
         if (!r.Save()) return false;
         Tasks(r, stCalendar, 3845, {31, 32, 33, 35, 36, 37, 38, 39, 40});
         ReplaceChallengeURL(r);
         return true;
     }},
    {"10.0.0 (2009-01-23)", [](TUpgradeRun& r) { return Tasks(r, stCalendar, 3845, {41}); }},
    {"10.0.0 (2009-02-17)", [](TUpgradeRun& r) { return Tasks(r, stSMTP, 4, {42}); }},
    {"10.0.0 (2009-02-25)", [](TUpgradeRun& r) { return Tasks(r, stCalendar, 3845, {43}); }},
    {"10.0.0 (2009-03-04)", [](TUpgradeRun& r) { return Tasks(r, stCalendar, 3845, {44}); }},
    {"10.0.0 (2009-04-06)", [](TUpgradeRun& r) { return Tasks(r, stCalendar, 3845, {45}); }},
    {"10.0.0 (2009-04-21)", [](TUpgradeRun& r) { r.Check(ConvertIMGatewaysToPurple()); return true; }},
    {"10.0.0 (2009-04-23)", [](TUpgradeRun& r) { return Tasks(r, stPOP3, 2, {0}); }},
    {"10.0.0 (2009-05-20)", [](TUpgradeRun& r) {
         if (!r.LoadSettingsForUpgrade()) return false;
         // A reference, so the assignment below changes the server record itself, which Save then
         // writes.
         auto& mode = MailServer().C_Accounts_Global_Accounts_DirectoryCacheDisable;
         // Already at the wanted value: the step counts as done without a save.
         if (mode == 2) return true;
         mode = static_cast<TDirectoryCacheType>(2);
         return r.Save();
     }},
    {"10.0.0 (2009-07-15)", [](TUpgradeRun& r) {
         const std::string config = ConfigFolderOr(r.InstallFolder());
         // Check is used because the conversion logs its own failures. The second file is tried
         // even when the first failed, and a file converted earlier is recognised and kept.
         r.Check(ConvertRuleFileToXML(config + "smsrules.dat"));
         r.Check(ConvertRuleFileToXML(config + "smsout.dat"));
         return true;
     }},
    {"10.0.0 (2009-08-19)", [](TUpgradeRun& r) { return Tasks(r, stSMTP, 4, {46}); }},
    {"10.0.0 (2009-09-04)", [](TUpgradeRun& r) { return Tasks(r, stCalendar, 3845, {47}); }},
    {"10.0.0 (2009-09-21)", [](TUpgradeRun& r) { RunWebmailUpgradeScript(r.InstallFolder()); return true; }},
    {"10.0.0", [](TUpgradeRun& r) { return Tasks(r, stCalendar, 3845, {48}); }},
};
// clang-format on

// The record of upgrade.dat: the version up to which every step is done
// (or was not due), then the later steps done one by one, and the version
// that had written settings.cfg when the first run began ("settings=").
struct TUpgradeRecord {
    // Covers every step whose version it reaches, so those need no entry of their own; empty when
    // no such point is known.
    std::string UpTo;
    // Holds the texts of steps that were completed although an earlier one is still open.
    std::vector<std::string> Done;
    // Kept apart from the text because an empty version is a valid finding: it means the settings
    // were looked at and gave none, and they must not be read again.
    bool HasSettingsVersion = false;
    std::string SettingsVersion;

    bool Holds(std::string_view step) const {
        // UpTo is compared as a version, the single entries as exact text.
        return Reached(UpTo, step) || std::find(Done.begin(), Done.end(), step) != Done.end();
    }
};

TUpgradeRecord LoadUpgradeRecord() {
    TUpgradeRecord record;
    TStringArray lines;
    // Carriage returns are dropped first, so files with either kind of line ending read the same.
    SplitToArray(StrReplace(LoadFileToString(UpgradeRecordFileName()), "\r", "", ReplaceAll), '\n',
                 lines, false);
    constexpr std::string_view kSettingsKey = "settings=";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = Trim(lines[i]);
        // The first line is the version by position, even when blank; WriteUpgradeRecord writes
        // that line for an empty UpTo too.
        if (i == 0) {
            record.UpTo = line;
        } else if (line.rfind(kSettingsKey, 0) == 0) {
            record.HasSettingsVersion = true;
            record.SettingsVersion = line.substr(kSettingsKey.size());
        } else if (!line.empty()) {
            record.Done.push_back(line);
        }
    }
    return record;
}

// Writes the layout that LoadUpgradeRecord expects. The lines "8.3.17", "settings=8.3.15" and
// "8.5.2-9" say that all is settled up to 8.3.17, that the settings came from 8.3.15, and that
// 8.5.2-9 is done while 8.5.2 is still open.
bool WriteUpgradeRecord(const TUpgradeRecord& record) {
    std::string text = record.UpTo + "\r\n";
    if (record.HasSettingsVersion) text += "settings=" + record.SettingsVersion + "\r\n";
    for (const std::string& step : record.Done) text += step + "\r\n";
    // The file is replaced as a whole, so an interrupted write does not leave half a record.
    if (ReplaceFileAtomic(UpgradeRecordFileName(), text, true)) return true;
    LogUpgrade("the steps done (up to " + record.UpTo + ") could not be recorded in " +
               UpgradeRecordFileName());
    return false;
}

// The gateway modules that move to the multi-protocol module.
struct TGatewayModule {
    // Compared with a lower-cased file name, so entries in this column have to be in lower case.
    const char* ModuleFile;
    const char* AccountFile;
    const char* Params;
};
const TGatewayModule kGatewayModules[] = {
    {"icq.dll", "imicq.dat", "protocol=prpl-icq"},
    {"msn.dll", "immsn.dat", "protocol=prpl-msn"},
    {"yahoo.dll", "imyahoo.dat", "protocol=prpl-yahoo"},
    {"aol.dll", "imaol.dat", "protocol=prpl-aim"},
};

// Accepts both kinds of slash: "modules\icq.dll" gives "icq.dll", and a name without a slash comes
// back whole.
std::string FileNamePart(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The entries of the web host step tables.
bool HasSpecial(const TWebHost& site, std::string_view name) {
    for (const TWebSpecial& s : site.SPECIAL)
        if (s.MODULE == name) return true;
    return false;
}
bool HasFilterTitle(const TWebHost& site, std::string_view title) {
    for (const TWebFilter& f : site.EXTENSIONS)
        if (f.TITLE == title) return true;
    return false;
}
bool HasFilterExtension(const TWebHost& site, std::string_view ext) {
    for (const TWebFilter& f : site.EXTENSIONS)
        if (f.EXT == ext) return true;
    return false;
}
bool HasDirectory(const TWebHost& site, std::string_view alias) {
    for (const TWebDirectory& d : site.DIRECTORIES)
        if (d.ALIAS == alias) return true;
    return false;
}

// Like the two functions below, it adds an entry only if its key is new and leaves an existing one
// as it is, even where the other fields differ. The flag is set on an addition and never cleared,
// so a caller can gather it over several steps.
void AddSpecial(TWebHost& site, const TWebSpecial& special, bool& changed) {
    if (HasSpecial(site, special.MODULE)) return;
    site.SPECIAL.push_back(special);
    changed = true;
}
// These filters have an empty extension, so the bracketed title is their key.
void AddTitledFilter(TWebHost& site, const TWebFilter& filter, bool& changed) {
    if (HasFilterTitle(site, filter.TITLE)) return;
    site.EXTENSIONS.push_back(filter);
    changed = true;
}
void AddDirectory(TWebHost& site, const TWebDirectory& directory, bool& changed) {
    if (HasDirectory(site, directory.ALIAS)) return;
    site.DIRECTORIES.push_back(directory);
    changed = true;
}

// Steps build stored entries from these texts, and step 10 compares with the last two to find its
// own rule. Changing those would make it insert a second pair beside the old one.
constexpr std::string_view kPHPSocket = "var/phpsocket";
constexpr std::string_view kPHPSocketAndScript = "var/phpsocket;scripts/phpd.sh";
constexpr std::string_view kDAVPattern = "^(OPTIONS)|(PROPFIND)|(REPORT)";
constexpr std::string_view kDAVTarget = "/webdav/ [R,V=THE_REQUEST,C,L]";

// Applies one numbered step to the site and sets the flag when it alters something; an unknown
// number does nothing. The bracketed title ties a special path to its filter, so both must use the
// same text. Only step 2 touches the settings outside the site.
void RunWebHostStep(TWebSettings& web, TWebHost& site, std::int32_t step, bool& changed) {
    const std::string socketAndScript(kPHPSocketAndScript);
    switch (step) {
        case 0:
            AddSpecial(site, {"webdav/", "[webdav]", "webdav/index.html"}, changed);
            AddTitledFilter(site, {"", socketAndScript, "[webdav]", apFastCGI}, changed);
            break;
        case 1:
            // Any handler for the extension is respected, whatever module it names.
            if (!HasFilterExtension(site, ".php")) {
                site.EXTENSIONS.push_back({".php", std::string(kPHPSocket), "", apFastCGI});
                changed = true;
            }
            break;
        case 2: {
            AddSpecial(site,
                       {"Microsoft-Server-ActiveSync", "[activesync]", "activesync/index.html"},
                       changed);
            // The module text becomes "var/phpsocket;scripts/phpd.sh;1800000"; the same number
            // goes into the timeout entry under the same title below.
            AddTitledFilter(site, {"", socketAndScript + ";1800000", "[activesync]", apFastCGI},
                            changed);
            bool found = false;
            // Timeouts belong to the web settings as a whole, so they are looked up apart from the
            // site's own lists.
            for (const TWebTimeout& t : web.ModuleTimeouts)
                if (t.TITLE == "[activesync]") found = true;
            if (!found) {
                web.ModuleTimeouts.push_back({"[activesync]", 1800000});
                changed = true;
            }
            break;
        }
        case 3: {
            // The pattern is also the key that shows the rule is present. For
            // "/webmail/server/download.php/ticket/abc/file.txt" the groups are "/webmail", "abc"
            // and "file.txt"; the target uses the first two and drops the file name.
            const std::string pattern = "^(.*)/server/download\\.php/ticket/(.*)/(.*)$";
            for (const TWebRewrite& r : site.REDIRECT)
                if (r.WHAT == pattern) return;
            site.REDIRECT.push_back(
                {pattern, "$1/server/download.php?class=ticket&fullpath=$2 [L,R]", true});
            changed = true;
            break;
        }
        case 4: {
            // A missing "/webmail/client/skins/blue/a.css" leads to
            // "/webmail/client/skins/default/a.css". The lookahead leaves out the default skin,
            // because a file missing there would otherwise be sent back to itself.
            const std::string pattern = "^(.*)/client/skins/(?!default/)[a-z]+/(.*)";
            for (const TWebError& e : site.ERRORS)
                if (e.REGEX == pattern) return;
            TWebError error;
            error.ERROR = "404";
            error.REGEX = pattern;
            error.TYPE = wesURL;
            error.VAL = "$1/client/skins/default/$2";
            site.ERRORS.push_back(error);
            changed = true;
            break;
        }
        case 5:
            AddDirectory(site, {"/install/download/", "../install/"}, changed);
            break;
        case 6:
            AddSpecial(site, {"autodiscover/", "[autodiscover]", "autodiscover/index.html"},
                       changed);
            AddTitledFilter(site, {"", socketAndScript, "[autodiscover]", apFastCGI}, changed);
            break;
        case 7:
            // The handler title of a FastCGI extension handler moves into its
            // handler text.
            for (TWebFilter& f : site.EXTENSIONS) {
                // Entries without an extension are passed over, since their title is the key by
                // which the other steps find them. Entries without a title have nothing to move,
                // which also covers those handled by an earlier pass.
                if (f.HandlerKind != apFastCGI || f.EXT.empty() || f.TITLE.empty()) continue;
                // A handler "var/phpsocket" titled "[x]" becomes "var/phpsocket;[x]". The title
                // must be appended before it is cleared.
                f.MODULE += ";" + f.TITLE;
                f.TITLE.clear();
            }
            changed = true;
            break;
        case 8:
            AddSpecial(site, {"wcs/", "[wcs]", ""}, changed);
            AddTitledFilter(site, {"", "", "[wcs]", apISAPI}, changed);
            break;
        case 9:
            AddDirectory(site, {"/install/doc/", "../doc/"}, changed);
            break;
        case 10: {
            // Both pattern and target have to match; a rule with the same pattern but another
            // target does not count as present.
            for (const TWebRewrite& r : site.REDIRECT)
                if (r.WHAT == kDAVPattern && r.TO == kDAVTarget) return;
            // The pair goes in front of the existing rewrites and stays in this order, because the
            // first rule is a condition chained to the second.
            site.REDIRECT.insert(site.REDIRECT.begin(),
                                 {{"^/$", "- [C]", true},
                                  {std::string(kDAVPattern), std::string(kDAVTarget), true}});
            changed = true;
            break;
        }
        default:
            break;
    }
}

}  // namespace

std::string UpgradeRecordFileName() {
    return ConfigFolderOr(InstallFolder()) + std::string(kUpgradeRecordFile);
}

// Gives only the version up to which all is settled; steps done beyond an open one come from
// ReadUpgradeStepsDone.
std::string ReadUpgradeRecord() {
    return LoadUpgradeRecord().UpTo;
}

std::vector<std::string> ReadUpgradeStepsDone() {
    return LoadUpgradeRecord().Done;
}

bool IsUpgradeVersion(std::string_view text) {
    const std::size_t blank = text.find(' ');
    const std::string_view number = text.substr(0, blank);
    if (blank != std::string_view::npos) {
        const std::string_view word = text.substr(blank + 1);
        // The part after the blank must be printable ASCII without a further blank, so a trailing
        // blank or a third word is refused.
        if (word.empty() || !std::all_of(word.begin(), word.end(), [](char c) {
                return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 127;
            }))
            return false;
    }
    // a[.b[.c]][-d]: a of up to three digits, the other parts below 100.
    const std::size_t dash = number.find('-');
    const std::string_view dotted = number.substr(0, dash);
    const auto digits = [](std::string_view part, std::size_t most) {
        return !part.empty() && part.size() <= most &&
               std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // A dash needs one or two digits after it, so "8.5.2-" fails.
    if (dash != std::string_view::npos && !digits(number.substr(dash + 1), 2)) return false;
    std::size_t start = 0;
    for (int part = 0; part < 3; ++part) {
        const std::size_t dot = dotted.find('.', start);
        // Without a further dot the length is far beyond the end, and substr then takes the rest
        // of the text.
        const std::string_view piece = dotted.substr(start, dot - start);
        if (!digits(piece, part == 0 ? 3 : 2)) return false;
        // The last piece was valid and nothing follows. In "8.5.3" this is reached at the third
        // piece, in "10" at the first.
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
    return false;  // a fourth part
}

// Returns true only if each step that was due succeeded and the record was written. False can also
// mean that most of the work is done: completed steps are recorded, and a repeated call with the
// same old version takes up the rest.
bool ProcessUpgradeTasks(std::string_view oldVersion, std::string_view installFolder) {
    if (!IsUpgradeVersion(oldVersion)) {
        LogUpgrade("\"" + std::string(oldVersion) + "\" is not a version; no step was run");
        return false;
    }
    TUpgradeRun run(installFolder);
    try {
        ReloadServicesAndCloseDB();
        TUpgradeRecord record = LoadUpgradeRecord();
        // Settings written by a version at or past a step need none of it:
        // they were made by code that already works that way. The version
        // is the one found before the first run saved the settings, so that
        // a step left undone is tried again by the next run.
        if (!record.HasSettingsVersion) {
            record.HasSettingsVersion = true;
            record.SettingsVersion = ReadStoredSettingsVersion();
        }
        // Only the part before the first blank is compared. A text that is not a version is
        // cleared, so no step is passed over on its account.
        std::string written = GetField(record.SettingsVersion, 0, ' ');
        if (!IsUpgradeVersion(written)) written.clear();
        bool skippedForSettings = false;
        bool ranAny = false;
        for (const TUpgradeStep& step : kSteps) {
            // Settled by the version upgraded from or by earlier runs; neither case is worth a log
            // line.
            if (Reached(oldVersion, step.Version) || record.Holds(step.Version)) continue;
            if (Reached(written, step.Version)) {
                skippedForSettings = true;
                continue;
            }
            ranAny = true;
            run.StartStep();
            const bool goOn = step.Action(run);
            // Two kinds of failure are told apart: an action that returns false ends the run,
            // while one that goes on with a failed part is left unrecorded and the later steps
            // still run.
            if (goOn && !run.StepFailed()) {
                record.Done.push_back(step.Version);
            } else if (goOn) {
                LogUpgrade(std::string("the step of version ") + step.Version +
                           " is not recorded as done; the next upgrade runs it again");
            }
            // The record holds every step done: the version up to which no
            // step is left, then the later ones done.
            const TUpgradeRecord before = record;
            std::vector<std::string> later;
            bool open = true;
            // Rebuilds the record from the whole table. From 8.3.15, with 8.3.16, 8.3.17 and
            // 8.5.2-9 done but 8.5.2 failed, UpTo becomes 8.3.17 and the list holds 8.5.2-9. Once
            // 8.5.2 succeeds, UpTo moves past both and the list no longer needs the entry.
            for (const TUpgradeStep& s : kSteps) {
                const bool settled = Reached(oldVersion, s.Version) ||
                                     Reached(written, s.Version) || before.Holds(s.Version);
                if (open && settled) {
                    record.UpTo = s.Version;
                } else {
                    // From the first unsettled step on, UpTo must not advance, or that step would
                    // count as done.
                    open = false;
                    if (settled) later.push_back(s.Version);
                }
            }
            record.Done = std::move(later);
            // Written after each step, also before a stop, so that an interruption costs no more
            // than the step in progress. A failed write fails the run but does not end it.
            run.Check(WriteUpgradeRecord(record));
            if (!goOn) {
                LogUpgrade(std::string("stopped at the step of version ") + step.Version);
                return false;
            }
        }
        if (skippedForSettings && !ranAny)
            LogUpgrade("the settings were written by version " + written + ": no step newer than " +
                       std::string(oldVersion) + " was due");
    } catch (const std::exception& e) {
        // The step that threw is not recorded; upgrade.dat keeps the state after the step before
        // it.
        LogUpgrade(std::string("stopped: ") + e.what());
        return false;
    }
    return !run.Failed();
}

// Works on the first site only, and only while its path is empty; otherwise nothing is touched.
// The lock is held for the whole change. The settings are altered in memory, and the flag tells
// the caller that there is something to save.
void UpgradeWebHostSettings(std::int32_t step, bool& changed) {
    std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
    TWebSettings& web = WebSettings();
    if (web.Sites.empty() || !web.Sites[0].PATH.empty()) return;
    RunWebHostStep(web, web.Sites[0], step, changed);
}

// Renames the entries of each shared folder in its owner's access list from the share name to the
// owner's folder name. Shares without a name, a known owner or an account folder are passed over,
// and a failed file does not keep the others from being handled.
bool UpgradeSharedFolderACLs() {
    bool ok = true;
    LoadSharedFolders();
    for (const TGeneralMailboxInfo& entry : GetSharedFolderTable()) {
        TUserSetting account;
        if (entry.ShareName.empty() || !FindAccount(entry.Owner, account)) continue;
        std::string folder;
        GetAccountFolder(account, entry.Owner, folder);
        if (folder.empty()) continue;
        const std::string aclFile = SetTrailingSlash(folder) + "acl.dat";
        // An entry without an owner folder stands for the owner's inbox.
        const std::string target = entry.OwnerFolder.empty() ? "inbox" : entry.OwnerFolder;
        if (!RenameACLFolderTree(aclFile, entry.ShareName, target)) {
            LogUpgrade("the access list " + aclFile + " could not be written");
            ok = false;
        }
    }
    return ok;
}

// Returns true when there is nothing left to do, which includes a missing file and one already
// converted, so a repeated step is harmless. The file is replaced only after the conversion gave a
// usable result.
bool ConvertRuleFileToXML(std::string_view file) {
    if (!FileExists(file)) return true;
    const std::string text = LoadFileToString(file);
    if (text.rfind(kXMLDeclaration, 0) == 0) return true;
    if (!RuleLinesToContentXMLHook().IsSet()) {
        LogUpgrade(std::string(file) + " not converted: the rules code is not available");
        return false;
    }
    // The last argument says that these are not account files, whose folder names are treated
    // differently.
    const std::string xml = RuleLinesToContentXMLHook().CallOr(std::string(), text, false);
    // Empty output is accepted only for a file that is itself blank; otherwise the rules would be
    // lost by the replacement below.
    if (xml.empty() && !Trim(text).empty()) {
        LogUpgrade(std::string(file) + " not converted: the rules gave no content-filter XML");
        return false;
    }
    if (ReplaceFileAtomic(file, xml)) return true;
    LogUpgrade(std::string(file) + " could not be written");
    return false;
}

// Appends the gateway's accounts to impurple.dat, each marked with the gateway's section name, and
// then switches the node to the common module. The node changes only in the caller's list, which
// ConvertIMGatewaysToPurple stores afterwards.
bool MoveGatewayAccountsToPurple(TServiceNode& node, std::string_view accountFile,
                                 std::string_view protocolLine) {
    const std::string config = ConfigFolder();
    TStringArray lines;
    SplitToArray(
        StrReplace(LoadFileToString(config + std::string(accountFile)), "\r", "", ReplaceAll), '\n',
        lines, true);
    // Called only when there are no accounts to move or they have been written, so a gateway is
    // not switched without them.
    const auto switchModule = [&] {
        node.Module = "modules/libpurple.so";
        node.Params = std::string(protocolLine);
        return true;
    };
    if (lines.empty()) return switchModule();
    const std::string section = node.SectionName();
    std::string block;
    for (std::string& line : lines) {
        const std::size_t colon = line.find(':');
        // The section name goes in before the first colon: with section "im1" the line "user:rest"
        // becomes "user:im1:rest". A line without a colon is taken over unchanged.
        if (colon != std::string::npos) line.insert(colon, ":" + section);
        block += line + "\r\n";
    }
    const std::string target = config + "impurple.dat";
    std::string text = LoadFileToString(target);
    // Without this, the first moved account would run on in the last line of a file that does not
    // end in a line break.
    if (!text.empty() && text.back() != '\n') text += "\r\n";
    if (ReplaceFileAtomic(target, text + block)) return switchModule();
    // The gateway keeps its module while its accounts are not moved.
    LogUpgrade("the gateway accounts of " + std::string(accountFile) + " could not be added to " +
               target + "; " + section + " keeps its module");
    return false;
}

// Works on a copy of the node list and stores it once at the end. Gateways that could not be moved
// keep their module while the others are still saved, so the result can be false although the list
// was changed.
bool ConvertIMGatewaysToPurple() {
    if (!LoadIMServices()) return true;  // no service list, nothing to convert
    TServiceNodes nodes = GetIMServiceNodes();
    bool changed = false;
    bool ok = true;
    for (TServiceNode& node : nodes) {
        if (node.Module.empty()) continue;
        // Reduced to the lower-cased file name, so "Modules\ICQ.DLL" matches the table entry
        // "icq.dll".
        const std::string module = LowerCase(FileNamePart(node.Module));
        for (const TGatewayModule& g : kGatewayModules) {
            if (module != g.ModuleFile) continue;
            if (MoveGatewayAccountsToPurple(node, g.AccountFile, g.Params))
                changed = true;
            else
                ok = false;
            break;
        }
    }
    // Without a switched gateway nothing is saved and the service is not restarted; the result
    // still reports accounts that could not be moved.
    if (!changed) return ok;
    // The new list must be set before the save, which takes no list of its own.
    SetIMServiceNodes(std::move(nodes));
    if (!SaveIMServices()) {
        LogUpgrade("the IM service list " + ConfigFolder() + "imservices.dat could not be written");
        return false;
    }
    // A running IM service loads the new modules at its restart; one that
    // does not run loads them when it is started.
    if (IsServiceRunning(stIM)) {
        StartStopService(stIM, false, true, true, kWho);
        StartStopService(stIM, true, false, true, kWho);
    }
    return ok;
}

void RequestIMAPRulesConversion() {
    // The first bound address is used because a server bound to particular addresses need not
    // answer on localhost; that name serves only when the list is empty.
    std::string host = GetFirstListItem(MailServer().Config.C_System_Services_BindIPAddress.str());
    if (host.empty()) host = "localhost";
    const std::string url = "http://" + host + ":" +
                            IntToStr(MailServer().Config.C_System_Services_Control_Port) +
                            "/admin/tools/convert_imap_rules.html";
    // The call only triggers the page: its outcome is not examined and does not affect the step.
    DownloadURL(url, false, "", "", 0, "", nullptr, true, nullptr);
}

// Returns nothing, so a missing or failing script is logged and the step that calls it still
// counts as done.
void RunWebmailUpgradeScript(std::string_view installFolder) {
    const std::string script = SetTrailingSlash(installFolder) + "html/webmail/server/upgrade.php";
    if (!FileExists(script)) {
        LogUpgrade("no webmail upgrade script " + script + " to run");
        return;
    }
    std::string output;
    if (!RunPHPScript(script, output))
        LogUpgrade("the webmail upgrade script " + script + " failed");
}

}  // namespace corvane
