// The configuration upgrade: after the server software was replaced by a
// newer version, the stored configuration of the version installed before
// is brought forward.
//
// ProcessUpgradeTasks runs, in a fixed order, every upgrade step whose
// version is newer than the old version. A step either changes the
// settings or other configuration files itself, or asks a running service
// to do its part: message 1280 with a WParam that selects the kind of work
// (2, 3 or 4 to SMTP, 2 to POP3, 3841 or 3845 to the groupware service) and
// the task number in LParam.
//
// The run records the steps it carried out in upgrade.dat of the
// configuration folder (replaced atomically): the first line is the
// version up to which every step is done or was not due, each further
// line a later step done. A recorded step is not run again, so a second
// run with the same old version does not repeat it (a value multiplied
// once is not multiplied again). A step that failed in any part (a task
// that could not be delivered to its service, a file that could not be
// written) is logged and not recorded, so the next run tries it again.
//
// A step does not run either when settings.cfg was written by a version
// at or past the step's: such settings were made by code that already
// works the way the step would make them (a new installation upgraded
// "from" an old version keeps its values). The record keeps that version
// as the first run found it ("settings=<version>"), since the steps' own
// saves stamp the file with this program's version.
//
// Two further upgrades of this module run in other components: the web
// server runs UpgradeWebHostSettings on its site settings when it loads
// them, the POP3 and IMAP service runs UpgradeSharedFolderACLs when it gets
// its upgrade task (message 1280, WParam 2).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/IMServices.h"

namespace corvane {

// The file name of the record of the upgrade reached, in the configuration
// folder.
inline constexpr std::string_view kUpgradeRecordFile = "upgrade.dat";

// Whether Text is a version an upgrade can start from: one to three
// dotted numbers (the first of up to three digits, the others of up to
// two), optionally "-" and a number of up to two digits, optionally a
// blank and one more word ("8.5.7-5", "9.3", "10.0.0 (2009-05-20)").
bool IsUpgradeVersion(std::string_view text);

// Runs the upgrade steps for an installation in InstallFolder upgraded
// from OldVersion: first asks the services to reload and close the pooled
// database connections, then runs each step newer than OldVersion, not
// recorded as done and newer than the version that wrote settings.cfg. An
// OldVersion that is no version (IsUpgradeVersion) is refused (logged,
// false) before anything is done. A task for a service that does not run,
// a conversion that cannot be done and a file that cannot be written are
// logged and make the result false while the later steps still run; that
// step is not recorded. When the settings cannot be loaded or saved, the
// run stops at that step and answers false. True when every step that ran
// was carried out.
bool ProcessUpgradeTasks(std::string_view oldVersion, std::string_view installFolder);

// The file of the record, the version up to which every step is done or
// was not due ('' when there is no record), and the later steps done.
std::string UpgradeRecordFileName();
std::string ReadUpgradeRecord();
std::vector<std::string> ReadUpgradeStepsDone();

// One step of the upgrade of the first site of the web settings; Changed
// is set when the step added or altered something and left as it was
// otherwise. Nothing happens without a site or when the first site has a
// document root of its own. The web server runs the steps 0, 1, 2, 3, 4, 5,
// 9, 6, 7, 8, 10 in this order.
void UpgradeWebHostSettings(std::int32_t step, bool& changed);

// Moves, for each entry of sharedimap.dat whose owner exists, the access
// entries kept under the entry's visible name in the owner's acl.dat to
// the published folder ("inbox" when the entry names none). False when an
// access file could not be written (logged).
bool UpgradeSharedFolderACLs();

// The routines of the steps; each logs what it could not do.

// When File exists and does not begin with the XML declaration, converts
// its rule lines to content-filter XML and replaces the file. False when
// the rules code is not there, gives nothing for a file with rules, or the
// file cannot be written.
bool ConvertRuleFileToXML(std::string_view file);
// Moves the IM gateway modules of imservices.dat (ICQ, MSN, Yahoo, AOL)
// to the multi-protocol module and their accounts to impurple.dat, then
// restarts a running IM service when anything changed. False when a file
// could not be written.
bool ConvertIMGatewaysToPurple();
// Switches Node to the multi-protocol module with ProtocolLine as its
// parameters and appends the lines of AccountFile (in the configuration
// folder; a missing file adds nothing) to impurple.dat, each line
// user:rest becoming user:<section name>:rest and lines without ':' kept.
// False when impurple.dat could not be written; Node is then left as it
// was.
bool MoveGatewayAccountsToPurple(TServiceNode& node, std::string_view accountFile,
                                 std::string_view protocolLine);
// Asks the Control service's web page to convert the IMAP rules (a GET of
// /admin/tools/convert_imap_rules.html on the first bind address, else
// localhost, at the control port); the answer is not read.
void RequestIMAPRulesConversion();
// Runs InstallFolder + "html/webmail/server/upgrade.php" through the PHP
// script runner; the result is not checked (a missing script and one
// that failed are logged).
void RunWebmailUpgradeScript(std::string_view installFolder);

}  // namespace corvane
