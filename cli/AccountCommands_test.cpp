// The account commands of mailadm as an administrator types them, run as a
// child process on a fixture installation, and (the same cases) against
// the remote endpoint of this process serving that installation.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "admin/AccountObject.h"
#include "admin/RpcEndpoint.h"
#include "cli/Commands.h"
#include "cli/testing/MailAdmCommandFixtures.h"
#include "cli/testing/MailAdmTestSupport.h"
#include "config/APIConfiguration.h"
#include "platform/codec/BufferPacking.h"
#include "store/AccountRecord.h"
#include "store/AccountTemplates.h"
#include "store/AccountUnit.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::MailAdmInstallation;
using testing::MailAdmRun;
using testing::RunMailAdm;

// Every value comes back as it was, backslashes before quotes and at the
// end of an enclosed value included.
TEST(ImportFieldsTest, ReadBackWhatTheExportWrites) {
    const std::vector<std::string> values{
        "plain", "",      "with, comma", "say \"hi\"",   "\"hi, there\"", "back\\slash", "a\\\"b",
        ",",     "\"",    "trailing\\",  " spaced ",     "Smith, J\\",    "\\",          "\\\\",
        "\\,",   ",\\\\", "\\\"",        "x\\\\\", y\\", "\"\\\"\\\\\"",  "C:\\dir\\"};
    for (const std::string& first : values) {
        for (const std::string& second : values) {
            const std::string line = CsvQuote(first) + "," + CsvQuote(second) + ",";
            SCOPED_TRACE(line);
            EXPECT_EQ(SplitImportFields(line), (std::vector<std::string>{first, second, ""}));
        }
    }
    // Lines written by hand.
    struct Case {
        std::string line;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {"", {""}},
        {"a,b", {"a", "b"}},
        // Backslashes stand as they are unless a quote follows them.
        {"C:\\dir\\,\"x\\y\\\\\"", {"C:\\dir\\", "x\\y\\"}},
        {"a\\\\\"b,c", {"a\\\"b", "c"}},
        {",", {"", ""}},
        // An opening quote never closed is kept as it stands.
        {"\"open,rest", {"\"open", "rest"}},
        // What follows a closing quote up to the next ',' stays with it.
        {"\"q\"tail,z", {"qtail", "z"}},
        {"mid\"quote,x", {"mid\"quote", "x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(SplitImportFields(c.line), c.fields);
    }
}

// One run of mailadm and what it should answer.
struct RunCase {
    std::vector<std::string> words;
    int exitCode;
    std::string output;
};

// Runs mailadm locally on the fixture installation (false) or against the
// endpoint serving it (true), from no installation of its own.
class AccountCommandsTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        testing::StartAdministrationProcess();
        ASSERT_EQ(InitAPIConfiguration(inst_.Path()), 0);
        if (!Remote()) return;
        ::setenv("INSTALLDIR", inst_.Path().c_str(), 1);
        endpoint_ = testing::OpenAdminEndpoint("secret pw");
        ASSERT_NE(endpoint_, nullptr);
    }
    void TearDown() override {
        if (endpoint_) endpoint_->Close();
        endpoint_.reset();
        SetTemplates({});
        ResetAPIConfiguration();
        ::unsetenv("INSTALLDIR");
    }
    bool Remote() const { return GetParam(); }

    // Words with the options of the mode put first.
    MailAdmRun Run(std::vector<std::string> words, int timeoutMs = 120000) {
        std::vector<std::string> mode{"-p", inst_.Path()};
        if (Remote())
            mode = {"-r", "admin,secret pw,127.0.0.1:" + std::to_string(endpoint_->Port())};
        words.insert(words.begin(), mode.begin(), mode.end());
        // A remote run needs no installation of its own.
        return RunMailAdm(words, "", {"INSTALLDIR="}, timeoutMs);
    }
    // Each run's exit code and output.
    template <std::size_t N>
    void ExpectRuns(const RunCase (&cases)[N]) {
        for (const RunCase& c : cases) {
            SCOPED_TRACE(::testing::PrintToString(c.words));
            const auto run = Run(c.words);
            EXPECT_EQ(run.exitCode, c.exitCode) << run.output << run.errors;
            EXPECT_EQ(run.output, c.output);
        }
    }
    std::string WriteFile(const std::string& name, const std::string& content) {
        const std::string path = files_.File(name);
        testing::WriteRaw(path, content);
        return path;
    }

    MailAdmInstallation inst_{"mail.example.test"};
    testing::TempDir files_;
    std::unique_ptr<TRpcEndpoint> endpoint_;
};

INSTANTIATE_TEST_SUITE_P(Modes, AccountCommandsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Remote" : "Local";
                         });

// The values of the round trip: a ',' and a '"' in a value, an empty
// value.
const std::vector<std::string> kNames{"u_name", "u_comment", "u_password", "u_maxboxsize"};
struct AccountCase {
    std::string address;
    std::vector<std::string> values;
};
const std::vector<AccountCase> kAccounts{
    {"alice@one.test", {"Alice Smith", "sales, north", "Al1ce-pass", "100"}},
    {"bob@one.test", {"Bob \"the builder\"", "", "b0b,pass", "0"}},
    {"carol@two.test", {"Carol", "said \"hi, there\"", "c4rol pass", "25"}},
};

std::string CsvLines(const std::vector<AccountCase>& accounts) {
    std::string csv;
    for (const AccountCase& a : accounts) {
        csv += a.address + ",";
        for (const std::string& v : a.values) {
            std::string q;
            for (char c : v) q += c == '"' ? std::string("\\\"") : std::string(1, c);
            csv += (v.find(',') != std::string::npos ? "\"" + q + "\"" : q) + ",";
        }
        csv += "\n";
    }
    return csv;
}

std::vector<std::string> WithNames(std::vector<std::string> words,
                                   const std::vector<std::string>& names = kNames) {
    words.insert(words.end(), names.begin(), names.end());
    return words;
}

TEST_P(AccountCommandsTest, CreateDisplayExportDeleteAndImportBackFieldByField) {
    // The domains come with the first import of their accounts.
    const std::string first = WriteFile("first.csv", CsvLines({kAccounts[0], kAccounts[2]}));
    auto run = Run(WithNames({"import", "account", first}));
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_EQ(run.output, "Account alice@one.test created.\nAccount carol@two.test created.\n");

    // Another by create, with the values as pairs.
    std::vector<std::string> words{"create", "account", kAccounts[1].address};
    for (std::size_t n = 0; n < kNames.size(); ++n)
        words.insert(words.end(), {kNames[n], kAccounts[1].values[n]});
    run = Run(words);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_EQ(run.output, "Account bob@one.test created.\n");

    // Display: the address, a line per name as written, an empty line.
    run = Run({"display", "account", "bob@one.test", "U_Name", "u_maxboxsize"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "bob@one.test\nU_Name: Bob \"the builder\"\nu_maxboxsize: 0\n\n");

    // Export: one line per account, every domain in list order.
    run = Run(WithNames({"export", "account", "*@*"}));
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    const std::string exported = run.output;
    EXPECT_EQ(exported, CsvLines(kAccounts));

    // python's csv reads the lines back to the values (a backslash escapes
    // the quote, a quote is never doubled).
    const std::string csvFile = WriteFile("export.csv", exported);
    int status = -1;
    const std::string read = testing::RunPython(files_,
                                                "import csv, sys\n"
                                                "with open(sys.argv[1], newline='') as f:\n"
                                                "    for row in csv.reader(f, escapechar='\\\\',"
                                                " doublequote=False):\n"
                                                "        print('|'.join(row))\n",
                                                {csvFile}, &status);
    EXPECT_EQ(status, 0);
    std::string expected;
    for (const AccountCase& a : kAccounts) {
        expected += a.address + "|";
        for (const std::string& v : a.values) expected += v + "|";
        expected += "\n";
    }
    EXPECT_EQ(read, expected);

    // Delete every account, then import the export back.
    run = Run({"delete", "account", "*@*"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output,
              "Account alice@one.test deleted.\nAccount bob@one.test deleted.\nAccount "
              "carol@two.test deleted.\n");
    EXPECT_EQ(Run({"-q", "export", "account", "*@*"}).output, "");

    run = Run(WithNames({"import", "account", csvFile}));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output,
              "Account alice@one.test created.\nAccount bob@one.test created.\nAccount "
              "carol@two.test created.\n");
    for (const AccountCase& a : kAccounts) {
        SCOPED_TRACE(a.address);
        const auto shown = Run(WithNames({"-q", "display", "account", a.address}));
        std::string block = a.address + "\n";
        for (std::size_t n = 0; n < kNames.size(); ++n)
            block += kNames[n] + ": " + a.values[n] + "\n";
        EXPECT_EQ(shown.output, block + "\n");
    }
    EXPECT_EQ(Run(WithNames({"export", "account", "*@*"})).output, exported);

    // Importing an address that is there updates it, reported as created;
    // a backslash stays as it is, and one before a quote is doubled.
    // The comment C:\dir\"x", y as the export writes it.
    const std::string comment = "\"C:\\dir\\\\\\\"x\\\", y\"";
    const std::string update =
        WriteFile("update.csv", "bob@one.test,Robert," + comment + "\r\n\r\n");
    run = Run({"import", "account", update, "u_name", "u_comment"});
    EXPECT_EQ(run.output, "Account bob@one.test created.\n");
    EXPECT_EQ(Run({"-q", "display", "account", "bob@one.test", "u_name", "u_comment"}).output,
              "bob@one.test\nu_name: Robert\nu_comment: C:\\dir\\\"x\", y\n\n");
    EXPECT_EQ(Run({"-q", "export", "account", "bob@one.test", "u_comment", "u_password"}).output,
              "bob@one.test," + comment + ",\"b0b,pass\",\n");
}

TEST_P(AccountCommandsTest, MessagesAndExitCodesOfEachOutcome) {
    ASSERT_EQ(Run({"-q", "import", "account", WriteFile("a.csv", "a@one.test\n")}).exitCode, 0);
    const RunCase cases[] = {
        {{"create", "account", "a@one.test"}, 3, "Account a@one.test already exists.\n"},
        {{"create", "account", "b@one.test", "u_name=Bee"}, 0, "Account b@one.test created.\n"},
        {{"create", "account", "c@nodomain.test"}, 3, "Account c@nodomain.test save problem.\n"},
        {{"modify", "account", "b@one.test", "u_comment", "changed"},
         0,
         "Account b@one.test updated.\n"},
        {{"modify", "account", "x@one.test", "u_name", "X"}, 3, "Account x@one.test not found.\n"},
        {{"display", "account", "x@one.test", "u_name"}, 3, "Account x@one.test not found.\n"},
        {{"delete", "account", "x@one.test"}, 3, "Account x@one.test not found.\n"},
        {{"export", "account", "b@one.test"}, 0, "b@one.test,\n"},
        {{"export", "account", "b@one.test", "u_name", "u_comment"},
         0,
         "b@one.test,Bee,changed,\n"},
        // A name the variable table does not know: its message, the others
        // go on.
        {{"modify", "account", "b@one.test", "u_nosuch", "1", "u_name", "Bea"},
         3,
         "Property u_nosuch not found\nAccount b@one.test updated.\n"},
        {{"display", "account", "b@one.test", "u_nosuch", "u_name"},
         3,
         "b@one.test\nProperty u_nosuch not found\nu_name: Bea\n\n"},
        {{"import", "account", "/no/such/file.csv", "u_name"},
         3,
         "Import failed. Can not open file /no/such/file.csv.\n"},
        {{"import", "account", ""}, 3, "Import failed. Can not open file .\n"},
        // The verb file means nothing to accounts.
        {{"file", "account", "b@one.test"}, 0, ""},
        {{"delete", "account", "b@one.test"}, 0, "Account b@one.test deleted.\n"},
    };
    ExpectRuns(cases);
}

TEST_P(AccountCommandsTest, ImportSetsTheLinesTypeFirstAndSkipsADomainItCannotAdd) {
    // The type comes last on the line, yet the group's description lands
    // in the group's record; a domain that cannot be added skips its line
    // and fails the import, the other lines go on.
    const std::string csv = WriteFile("t.csv",
                                      "x@bad/dom.test,X\n"
                                      "team@one.test,Team,Our team,7\n"
                                      "ann@one.test,Ann,,0\n"
                                      "bare@one.test\n");
    auto run = Run({"import", "account", csv, "u_name", "g_description", "U_TYPE"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output,
              "Domain bad/dom.test save problem.\nAccount team@one.test created.\nAccount "
              "ann@one.test created.\nAccount bare@one.test created.\n");
    run = Run({"-q", "export", "account", "*@*", "u_type", "u_name", "g_description"});
    // A line without ',' is an address whose variables get empty values.
    EXPECT_EQ(run.output,
              "team@one.test,7,Team,Our team,\nann@one.test,0,Ann,,\nbare@one.test,0,,,\n");
    // The same for create, where the type is a pair among the others.
    run = Run({"create", "account", "crew@one.test", "g_description", "Crew", "u_type", "7"});
    EXPECT_EQ(run.output, "Account crew@one.test created.\n");
    EXPECT_EQ(Run({"-q", "export", "account", "crew@one.test", "u_type", "g_description"}).output,
              "crew@one.test,7,Crew,\n");
}

TEST_P(AccountCommandsTest, MasksWalkTheDomainsAndTheFilterNarrowsThem) {
    const std::string csv = WriteFile("a.csv",
                                      "ann@one.test,sales\n"
                                      "andy@one.test,support\n"
                                      "bert@one.test,sales\n"
                                      "o'neil@one.test,sales\n"
                                      "amy@two.test,sales\n"
                                      "zed@two.test,support\n");
    ASSERT_EQ(Run({"-q", "import", "account", csv, "u_comment"}).exitCode, 0);
    const RunCase cases[] = {
        // Without a domain part only the first domain is searched.
        {{"export", "account", "a*"}, 0, "ann@one.test,\nandy@one.test,\n"},
        {{"export", "account", "a*@*"}, 0, "ann@one.test,\nandy@one.test,\namy@two.test,\n"},
        {{"export", "account", "a*@two.test"}, 0, "amy@two.test,\n"},
        {{"export", "account", "?n*@*"}, 0, "ann@one.test,\nandy@one.test,\n"},
        {{"export", "account", "*@nosuch.test"}, 0, ""},
        {{"-f", "u_comment like '%sales%'", "export", "account", "*@*"},
         0,
         "ann@one.test,\nbert@one.test,\no'neil@one.test,\namy@two.test,\n"},
        // A quote in the mask is part of the alias it matches and cannot
        // end the quoted text of the search.
        {{"export", "account", "o'*@one.test"}, 0, "o'neil@one.test,\n"},
        {{"export", "account", "zz*') or (u_comment like '%@*"}, 0, ""},
    };
    ExpectRuns(cases);
    // The same mask modifies and deletes.
    auto run = Run({"-f", "u_comment like 'support'", "modify", "account", "*@*", "u_name", "S"});
    EXPECT_EQ(run.output, "Account andy@one.test updated.\nAccount zed@two.test updated.\n");
    EXPECT_EQ(Run({"-q", "export", "account", "*@*", "u_name"}).output,
              "ann@one.test,,\nandy@one.test,S,\nbert@one.test,,\no'neil@one.test,,\namy@two."
              "test,,\nzed@two.test,S,\n");
    run = Run({"delete", "account", "zz*') or (u_comment like '%@*"});
    EXPECT_EQ(run.output, "");
    run = Run({"delete", "account", "*n*@*"});
    EXPECT_EQ(run.output,
              "Account ann@one.test deleted.\nAccount andy@one.test deleted.\nAccount "
              "o'neil@one.test deleted.\n");
    EXPECT_EQ(Run({"-q", "export", "account", "*@*"}).output,
              "bert@one.test,\namy@two.test,\nzed@two.test,\n");
}

TEST_P(AccountCommandsTest, AMaskDeleteRemovesAThousandAccounts) {
    if (Remote())
        GTEST_SKIP() << "the smaller mask deletes cover the remote form; a thousand remote "
                        "deletes of a file-stored domain take minutes under the sanitizers";
    // The domain comes with its first account; the thousand are written
    // into its users file at once.
    ASSERT_EQ(
        Run({"-q", "import", "account", WriteFile("keep.csv", "keep@many.test,Kept\n"), "u_name"})
            .exitCode,
        0);
    std::vector<TUserSetting> records(1001);
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].Kind = aaUser;
        records[i].Aliases = i == 500 ? "keep" : "user" + std::to_string(i);
        records[i].NameComment = i == 500 ? "Kept" : "User";
    }
    ASSERT_TRUE(WriteAccountFile("many.test", records));

    const auto run = Run({"delete", "account", "user*@many.test"}, 280000);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1000);
    EXPECT_EQ(run.output.rfind("Account user0@many.test deleted.\nAccount user1@many.test", 0), 0u);
    EXPECT_NE(run.output.find("Account user1000@many.test deleted.\n"), std::string::npos);
    EXPECT_EQ(Run({"-q", "export", "account", "*@many.test", "u_name"}).output,
              "keep@many.test,Kept,\n");
}

// The size of the files a process may write, lowered for a while, with the
// signal of an overlong write ignored so that the write fails instead;
// this holds for root as well, where file permissions would not.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_);
    }

  private:
    rlimit saved_{};
    sighandler_t previous_ = SIG_DFL;
};

TEST_P(AccountCommandsTest, AnAccountThatCannotBeDeletedDoesNotStopTheMaskDelete) {
    // A users file may grow to 1,024 bytes, less than two records. one.test
    // holds a single account: removing it writes an empty users file.
    // Removing one of the three matches of two.test on its own writes two
    // records; removing the three together locally writes none, but leaves
    // a record behind when two.test holds an account that the mask does not
    // select. Each removal that fails is reported and the others still go.
    struct Case {
        const char* Mask;
        const char* Kept;  // the account of two.test left out, '' = none
        bool Together;     // the three went together (locally)
    };
    const Case cases[] = {{"*@*", "", true}, {"?@*", "keep@two.test", false}};
    const std::string deleted =
        "Account s@one.test deleted.\nAccount a@two.test deleted.\nAccount b@two.test "
        "deleted.\nAccount c@two.test deleted.\n";
    const std::string problems =
        "Account s@one.test deleted.\nAccount a@two.test delete problem.\nAccount b@two.test "
        "delete problem.\nAccount c@two.test delete problem.\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Mask);
        const std::string kept = c.Kept[0] ? std::string(c.Kept) + "\n" : std::string();
        const std::string csv =
            WriteFile("a.csv", "s@one.test\na@two.test\nb@two.test\nc@two.test\n" + kept);
        ASSERT_EQ(Run({"-q", "import", "account", csv}).exitCode, 0);
        MailAdmRun run;
        {
            const FileSizeLimit limit(1024);
            run = Run({"delete", "account", c.Mask}, 60000);
        }
        // Through a server each account goes on its own.
        const bool together = c.Together && !Remote();
        EXPECT_EQ(run.exitCode, together ? 0 : 3) << "-1 is a run that never ended\n" << run.errors;
        EXPECT_EQ(run.output, together ? deleted : problems);
        const std::string left = together ? "" : "a@two.test,\nb@two.test,\nc@two.test,\n";
        EXPECT_EQ(Run({"-q", "export", "account", "*@*"}).output,
                  left + (c.Kept[0] ? std::string(c.Kept) + ",\n" : std::string()));
        for (const char* address : {"a@two.test", "b@two.test", "c@two.test", "keep@two.test"})
            Run({"-q", "delete", "account", address});
    }
}

TEST_P(AccountCommandsTest, TemplatesFillNewAccounts) {
    TUserSetting base;
    base.Kind = aaUser;
    base.Aliases = "tpl";
    base.NameComment = "Default Name;from the default";
    base.Variant.User.MailboxLimit = 500;
    TUserSetting sales = base;
    sales.NameComment = "Sales Name;from sales";
    sales.Variant.User.MailboxLimit = 900;
    SetTemplates({
        TTemplateItem{"standard", ttaaUser, PackBuffer(&base, sizeof base), true, ""},
        TTemplateItem{"sales", ttaaUser, PackBuffer(&sales, sizeof sales), false, ""},
    });
    ASSERT_TRUE(SaveTemplates());
    ASSERT_EQ(Run({"-q", "import", "account", WriteFile("d.csv", "first@one.test\n")}).exitCode, 0);

    // The default template without -m, the named one with it; the values
    // given on the command line win over the template's.
    EXPECT_EQ(Run({"-q", "create", "account", "d@one.test"}).exitCode, 0);
    EXPECT_EQ(
        Run({"-q", "-m", "sales", "create", "account", "s@one.test", "u_name", "Sam"}).exitCode, 0);
    const std::string imported = WriteFile("i.csv", "i@one.test,Ivy\n");
    EXPECT_EQ(Run({"-q", "--template=sales", "import", "account", imported, "u_name"}).exitCode, 0);
    const auto run = Run({"-q", "export", "account", "*@one.test", "u_alias", "u_name", "u_comment",
                          "u_maxboxsize"});
    EXPECT_EQ(run.output,
              "first@one.test,first,Default Name,from the default,500,\n"
              "d@one.test,d,Default Name,from the default,500,\n"
              "s@one.test,s,Sam,from sales,900,\n"
              "i@one.test,i,Ivy,from sales,900,\n");
}

TEST_P(AccountCommandsTest, ExportAndImportRoundTripEveryValue) {
    // Values that ended the quoted field early or split a line.
    const std::vector<std::string> names{"u_alias", "u_name", "u_comment"};
    const std::vector<std::vector<std::string>> accounts{
        {"smith", "Smith, J\\", "ends\\"},
        {"quote", "\\\"x\\\\\", y", "say \"hi\\\""},
        {"plain", "C:\\dir\\", ""},
    };
    ASSERT_EQ(Run({"-q", "import", "account", WriteFile("d.csv", "first@one.test\n")}).exitCode, 0);
    for (const auto& a : accounts) {
        const auto run =
            Run({"create", "account", a[0] + "@one.test", "u_name", a[1], "u_comment", a[2]});
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }
    auto run = Run(WithNames({"-q", "export", "account", "*@one.test"}, names));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string exported = run.output;
    const std::string csv = WriteFile("all.csv", exported);
    ASSERT_EQ(Run({"-q", "delete", "account", "*@one.test"}).exitCode, 0);
    run = Run(WithNames({"import", "account", csv}, names));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output,
              "Account first@one.test created.\nAccount smith@one.test created.\nAccount "
              "quote@one.test created.\nAccount plain@one.test created.\n");
    for (const auto& a : accounts) {
        SCOPED_TRACE(a[0]);
        EXPECT_EQ(
            Run({"-q", "display", "account", a[0] + "@one.test", "u_name", "u_comment"}).output,
            a[0] + "@one.test\nu_name: " + a[1] + "\nu_comment: " + a[2] + "\n\n");
    }
    EXPECT_EQ(Run(WithNames({"-q", "export", "account", "*@one.test"}, names)).output, exported);
}

TEST_P(AccountCommandsTest, LineEndsAndNulInsideAValueAreRefused) {
    ASSERT_EQ(Run({"-q", "import", "account", WriteFile("d.csv", "keep@one.test,Kept\n"), "u_name"})
                  .exitCode,
              0);
    // A CR or a NUL inside a line: that line is not imported (no second
    // account from the rest of it); the lines around it are.
    const std::string bad =
        WriteFile("bad.csv", "ann@one.test,Ann\r\ncr@one.test,Smith\rx@one.test,X\r\n" +
                                 std::string("nul@one.test,a") + std::string(1, '\0') +
                                 "b\nbo@one.test,Bo\n");
    auto run = Run({"import", "account", bad, "u_name"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output, "Account ann@one.test created.\nImport failed. Line 2 of " + bad +
                              " holds a CR or NUL character.\nImport failed. Line 3 of " + bad +
                              " holds a CR or NUL character.\nAccount bo@one.test created.\n");
    EXPECT_EQ(Run({"-q", "export", "account", "*@one.test", "u_name"}).output,
              "keep@one.test,Kept,\nann@one.test,Ann,\nbo@one.test,Bo,\n");

    // A value holding a line end is not taken from a command either: no
    // export line could carry it. The command fails and nothing of it is
    // kept, so every account still goes out and comes back.
    const std::string refused = "Property u_name holds a CR, LF or NUL character.\n";
    const RunCase cases[] = {
        {{"modify", "account", "ann@one.test", "u_name", "Ann\r\nSmith"},
         3,
         refused + "Account ann@one.test save problem.\n"},
        {{"modify", "account", "ann@one.test", "u_comment", "kept out", "u_name", "Ann\nSmith"},
         3,
         refused + "Account ann@one.test save problem.\n"},
        {{"modify", "account", "ann@one.test", "u_name", "Ann\rSmith"},
         3,
         refused + "Account ann@one.test save problem.\n"},
        {{"create", "account", "lf@one.test", "u_name", "L\nF"},
         3,
         refused + "Account lf@one.test save problem.\n"},
        {{"-q", "export", "account", "*@one.test", "u_name", "u_comment"},
         0,
         "keep@one.test,Kept,,\nann@one.test,Ann,,\nbo@one.test,Bo,,\n"},
    };
    ExpectRuns(cases);

    // A value that came in another way and cannot be exported: its line
    // is not written, the others are.
    {
        // The interface of this process starts again, on the domains the
        // runs made.
        ResetAPIConfiguration();
        ASSERT_EQ(InitAPIConfiguration(inst_.Path()), 0);
        auto account = TAutoObject::Create<TAccountObject>();
        ASSERT_TRUE(account->Open("ann@one.test"));
        ASSERT_TRUE(account->SetProperty(TVariant("u_name"), TVariant("Ann\r\nSmith")));
        ASSERT_TRUE(account->Save());
    }
    run = Run({"export", "account", "*@one.test", "u_name"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output,
              "keep@one.test,Kept,\nExport failed. u_name of ann@one.test holds a CR, LF or NUL "
              "character.\nbo@one.test,Bo,\n");

    // A line without an end is read no further than its limit.
    run = Run({"import", "account", "/dev/zero", "u_name"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output, "Import failed. Line 1 of /dev/zero is longer than 65536 characters.\n");
}

TEST_P(AccountCommandsTest, ARefusedValueNamesTheVariableAndSavesNothing) {
    ASSERT_EQ(Run({"-q", "import", "account", WriteFile("d.csv", "ann@one.test,Ann\n"), "u_name"})
                  .exitCode,
              0);
    const RunCase cases[] = {
        // A read-only variable, and a number that is no number.
        {{"modify", "account", "ann@one.test", "u_name", "Changed", "u_mailboxquota", "5"},
         3,
         "Property u_mailboxquota could not be set.\nAccount ann@one.test save problem.\n"},
        {{"modify", "account", "ann@one.test", "u_maxboxsize", "abc", "u_name", "Changed"},
         3,
         "Property u_maxboxsize could not be set.\nAccount ann@one.test save problem.\n"},
        {{"create", "account", "bob@one.test", "u_name", "Bob", "u_maxboxsize", "12abc"},
         3,
         "Property u_maxboxsize could not be set.\nAccount bob@one.test save problem.\n"},
        {{"-q", "export", "account", "*@one.test", "u_name", "u_maxboxsize"},
         0,
         "ann@one.test,Ann,0,\n"},
    };
    ExpectRuns(cases);
    // An import line with a refused value is not saved; the others are.
    const std::string csv = WriteFile("n.csv", "ann@one.test,Anne,7\ncy@one.test,Cy,x\n");
    auto run = Run({"import", "account", csv, "u_name", "u_maxboxsize"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output,
              "Account ann@one.test created.\nProperty u_maxboxsize could not be set.\nAccount "
              "cy@one.test save problem.\n");
    EXPECT_EQ(Run({"-q", "export", "account", "*@one.test", "u_name", "u_maxboxsize"}).output,
              "ann@one.test,Anne,7,\n");
}

TEST_P(AccountCommandsTest, AMalformedFilterAnUnknownTemplateAndALongAddressAreRefused) {
    const std::string csv = WriteFile("a.csv",
                                      "sal@one.test,sales team,0\n"
                                      "boss@one.test,sales lead,1\n"
                                      "one@one.test,1,1\n"
                                      "big@two.test,other,0\n");
    ASSERT_EQ(Run({"-q", "import", "account", csv, "u_comment", "u_admin"}).exitCode, 0);
    const std::string notCondition = "Filter u_comment like %sales% is not valid: ";
    const RunCase cases[] = {
        // The help's own example: the pattern is the text after "like".
        {{"-f", "u_comment like \"%sales%\" and u_admin = '1'", "export", "account", "*@*"},
         0,
         "boss@one.test,\n"},
        {{"-f", "u_admin >= 1", "export", "account", "*@*"}, 0, "boss@one.test,\none@one.test,\n"},
        {{"-f", "u_admin<=0", "export", "account", "*@*"}, 0, "sal@one.test,\nbig@two.test,\n"},
        {{"-f", "u_comment like %sales%", "export", "account", "*@*"},
         3,
         notCondition + "\"like\" after u_comment is not followed by a quoted pattern.\n"},
        {{"-f", "u_comment like 'x", "delete", "account", "*@*"},
         3,
         "Filter u_comment like 'x is not valid: the pattern of u_comment is not closed.\n"},
        {{"-f", "u_admin = 1) or (1 = 1", "delete", "account", "boss*@*"}, 3, ""},
        // Longer than a filter may be.
        {{"-f", "u_admin = '" + std::string(250, 'a') + "'", "export", "account", "*@*"}, 3, ""},
        // An unknown template makes nothing.
        {{"-m", "nosuch", "create", "account", "new@one.test"}, 3, "Template nosuch not found.\n"},
        {{"-m", "nosuch", "import", "account", WriteFile("n.csv", "n2@one.test\n")},
         3,
         "Template nosuch not found.\n"},
        {{"-m", "nosuch", "create", "domain", "three.test"}, 3, "Template nosuch not found.\n"},
        // An address longer than a word is not cut into another one.
        {{"create", "account", std::string(288, 'x') + "@two.test"},
         3,
         "Account address too long (297 characters, at most 255).\n"},
        {{"display", "account", std::string(288, 'x') + "@two.test"},
         3,
         "Account address too long (297 characters, at most 255).\n"},
        {{"import", "account", WriteFile("l.csv", std::string(288, 'y') + "@two.test,Y\n"),
          "u_name"},
         3,
         "Account address too long (297 characters, at most 255).\n"},
        {{"-q", "export", "account", "*@*"},
         0,
         "sal@one.test,\nboss@one.test,\none@one.test,\nbig@two.test,\n"},
        {{"display", "domain", "three.test"}, 3, "Domain three.test not found.\n"},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        const auto run = Run(c.words);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output << run.errors;
        // The filters the expression language refuses: its own message.
        if (c.output.empty())
            EXPECT_EQ(run.output.rfind("Filter ", 0), 0u) << run.output;
        else
            EXPECT_EQ(run.output, c.output);
    }
    // With the help's filter a delete removes only the account it names.
    auto run =
        Run({"-f", "u_comment like \"%sales%\" and u_admin = '1'", "delete", "account", "*@*"});
    EXPECT_EQ(run.output, "Account boss@one.test deleted.\n");
    EXPECT_EQ(Run({"-q", "export", "account", "*@*"}).output,
              "sal@one.test,\none@one.test,\nbig@two.test,\n");
}

TEST_P(AccountCommandsTest, QuietKeepsOnlyTheDataLines) {
    const std::string csv = WriteFile("a.csv", "a@one.test,Ann\nb@one.test,Ben\n");
    const RunCase cases[] = {
        {{"-q", "import", "account", csv, "u_name"}, 0, ""},
        {{"-q", "create", "account", "c@one.test", "u_name", "Cy"}, 0, ""},
        {{"-q", "create", "account", "c@one.test"}, 3, ""},
        {{"-q", "modify", "account", "c@one.test", "u_name", "Cyd"}, 0, ""},
        {{"-q", "display", "account", "*@one.test", "u_name"},
         0,
         "a@one.test\nu_name: Ann\n\nb@one.test\nu_name: Ben\n\nc@one.test\nu_name: Cyd\n\n"},
        {{"-q", "export", "account", "b*", "u_name"}, 0, "b@one.test,Ben,\n"},
        {{"-q", "display", "account", "none@one.test"}, 3, ""},
        {{"-q", "import", "account", "/no/such.csv"}, 3, ""},
        {{"-q", "delete", "account", "*@one.test"}, 0, ""},
    };
    ExpectRuns(cases);
}

TEST_P(AccountCommandsTest, CheckPasspolicyListsOnlyTheFailingAccounts) {
    const std::string csv = WriteFile("a.csv",
                                      "weak@one.test,abc\n"
                                      "good@one.test,Str0ng-Enough\n"
                                      "short@two.test,a1\n"
                                      "nodigit@two.test,lettersonly\n");
    ASSERT_EQ(Run({"-q", "import", "account", csv, "u_password"}).exitCode, 0);
    // Nothing fails while the policy is off.
    auto run = Run({"check", "account", "*@*", "passpolicy"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "");

    ASSERT_EQ(
        Run({"-q", "modify", "system", "c_accounts_policies_pass_enable", "1",
             "c_accounts_policies_pass_minlength", "6", "c_accounts_policies_pass_digits", "1"})
            .exitCode,
        0);
    for (const bool quiet : {false, true}) {
        std::vector<std::string> words{"check", "account", "*@*", "passpolicy"};
        if (quiet) words.insert(words.begin(), "-q");
        run = Run(words);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.output, "weak@one.test\n\nshort@two.test\n\nnodigit@two.test\n\n");
    }
    EXPECT_EQ(Run({"check", "account", "good@one.test", "passpolicy"}).output, "");
    EXPECT_EQ(Run({"validate", "account", "weak@one.test", "passpolicy"}).output,
              "weak@one.test\n\n");
    // A check of another name passes every account.
    EXPECT_EQ(Run({"check", "account", "*@*", "other"}).output, "");
}

}  // namespace
}  // namespace corvane
