#include "im/IMGatewayModules.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/AccessGate.h"
#include "core/IMServices.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "im/IMConnection.h"
#include "im/IMIQ.h"
#include "im/IMPresence.h"
#include "im/IMRoster.h"
#include "im/IMRouting.h"
#include "im/IMServiceDiscovery.h"
#include "im/IMStanzaSeams.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "net/xml/XMLUnit.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/WholeFile.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/BuildPaths.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

using TInitParams = const char* (*)();
using TCounts = void (*)(int*, int*, int*);

// What the test module saw, read through a handle of our own on the
// library the host loaded (the same copy of it, so the same state).
class ModuleProbe {
  public:
    explicit ModuleProbe(const std::string& path)
        : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {}
    ~ModuleProbe() {
        if (handle_ != nullptr) ::dlclose(handle_);
    }
    ModuleProbe(const ModuleProbe&) = delete;
    ModuleProbe& operator=(const ModuleProbe&) = delete;
    bool Loaded() const { return handle_ != nullptr; }
    std::string Text(const char* name) const {
        auto f = reinterpret_cast<TInitParams>(::dlsym(handle_, name));
        return f == nullptr ? std::string("?") : std::string(f());
    }
    std::string InitParams() const { return Text("TestModuleInitParams"); }
    std::string LastStanza() const { return Text("TestModuleLastStanza"); }
    std::string LastJID() const { return Text("TestModuleLastJID"); }
    // "init,done,settm"
    std::string Counts() const {
        auto f = reinterpret_cast<TCounts>(::dlsym(handle_, "TestModuleCounts"));
        if (f == nullptr) return "?";
        int i = 0, d = 0, s = 0;
        f(&i, &d, &s);
        return std::to_string(i) + "," + std::to_string(d) + "," + std::to_string(s);
    }

  private:
    void* handle_;
};

class IMGatewayModulesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CreateGlobalLocks(true);
        inst_.AddDomains({"im.test"});
        std::vector<TUserSetting> accounts;
        for (const char* name : {"john", "jane", "cy"}) {
            TUserSetting u = testing::MakeUser(name, name, "x");
            u.Variant.User.MailboxPath = std::string("im.test/") + name + "/";
            u.NameComment =
                std::string(name == std::string("john") ? "John Smith" : "Other") + ";comment";
            u.Variant.User.Admin = name == std::string("john");
            accounts.push_back(u);
        }
        testing::WriteAccounts("im.test", accounts);
        fs::create_directories(inst_.Root() + "modules");
        const std::pair<const char*, const char*> libraries[] = {
            {CORVANE_TEST_GATEWAY_FULL, "gw.so"},
            {CORVANE_TEST_GATEWAY_PLAIN, "plain.so"},
            {CORVANE_TEST_GATEWAY_NOINIT, "noinit.so"}};
        for (const auto& [from, to] : libraries) fs::copy_file(from, Module(to));
        MailServer().C_System_Log_Services_IM = ltDebug;
    }
    void TearDown() override {
        UnloadIMModules();
        {
            TGlobalLockGuard lock(tlStandard);
            for (auto& c : connections_) Sessions().RemoveSession(&c->Session);
            SetIMServiceNodes({});
        }
    }
    std::string Module(const std::string& file) const { return inst_.Root() + "modules/" + file; }
    std::string Folder(const std::string& user) const {
        return inst_.Mail("im.test/" + user + "/~im/");
    }
    TIMConnection& SignIn(const std::string& jid) {
        auto& c = connections_.emplace_back(std::make_unique<TIMConnection>());
        c->Session.Connection = c.get();
        c->JID = jid;
        c->Bound = c->SASLDone = true;
        c->StreamXmlns = "jabber:client";
        c->UserFolder = Folder(jid.substr(0, jid.find('@')));
        c->Session.Data.JID = jid;
        c->Session.Data.Presence.Available = true;
        TUserSetting account;
        if (FindAccountOfType(BareJID(jid), account, aaUser)) c->Account = account;
        TGlobalLockGuard lock(tlStandard);
        Sessions().AddSession(&c->Session);
        Sessions().IndexSession(&c->Session);
        return *c;
    }
    static std::string TakeOutput(TIMConnection& c) {
        TGlobalLockGuard lock(tlStandard);
        std::string out;
        out.swap(c.Session.Data.OutputQueue);
        return out;
    }
    // A chat message from JID to the gateway user x@gw.im.test whose body
    // asks the module for Command.
    static std::string Command(const std::string& command) {
        return "<message from='me' to='x@gw.im.test' type='chat'><body>" + XMLEncode(command) +
               "</body></message>";
    }
    // The module's answer to Command as the session of JID received it.
    std::string Ask(TIMConnection& c, const std::string& command,
                    const std::string& service = "gw.im.test") {
        TakeOutput(c);
        const bool accepted = SendToIMModule(service, c.JID, &c, Command(command), 0);
        const std::string out = TakeOutput(c);
        return (accepted ? "" : "rejected ") + out;
    }
    static std::string Answer(const std::string& jid, const std::string& body) {
        return "<message from='x@gw.im.test' to='" + jid + "' type='chat'><body>" +
               XMLEncode(body) + "</body></message>";
    }

    testing::TestInstallation inst_;
    std::vector<std::unique_ptr<TIMConnection>> connections_;
};

TEST_F(IMGatewayModulesTest, EachNameIsTriedOnceUntilUnload) {
    testing::ErrorLogTap errors;
    testing::TempDir elsewhere;
    fs::copy_file(CORVANE_TEST_GATEWAY_FULL, elsewhere.File("gw.so"));

    struct TCase {
        const char *Name, *Module, *Params;
        bool Loads;
        const char* Counts;  // init,done,settm of the library afterwards; "" when not loaded
    } cases[] = {
        {"gw.im.test", "modules/gw.so", "k=v", true, "1,0,1"},
        // Taken already, in any case, whatever the library.
        {"GW.im.test", "modules/plain.so", "k=v", false, ""},
        // ModuleSetTM is not exported: not called.
        {"plain.im.test", "modules/plain.so", "k=v", true, "1,0,0"},
        {"noinit.im.test", "modules/noinit.so", "", false, ""},
        {"missing.im.test", "modules/missing.so", "", false, ""},
        {"refusing.im.test", "modules/plainrefusing.so", "refuse=yes", false, ""},
        // Only libraries of the installation are loaded.
        {"up.im.test", "../gw.so", "", false, ""},
        {"abs.im.test", "", "", false, ""},
        {"empty.im.test", "", "", false, ""},
    };
    fs::copy_file(CORVANE_TEST_GATEWAY_PLAIN, Module("plainrefusing.so"));
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.Name);
        std::string module = t.Module;
        if (std::string(t.Name) == "abs.im.test") module = elsewhere.File("gw.so");
        EXPECT_EQ(LoadIMModule(t.Name, module, t.Params, "Test"), t.Loads);
        // The second gw.im.test finds the first one's entry.
        EXPECT_EQ(IsIMModuleLoaded(t.Name), t.Loads || std::string(t.Name) == "GW.im.test");
        // Every attempt keeps its name, except one without a library.
        EXPECT_EQ(FindIMModule(t.Name) >= 0, std::string(t.Name) != "empty.im.test");
        if (t.Loads) {
            ModuleProbe probe(Module(fs::path(t.Module).filename()));
            EXPECT_EQ(probe.Counts(), t.Counts);
        }
    }
    EXPECT_FALSE(ModuleProbe(elsewhere.File("gw.so")).Loaded());
    EXPECT_FALSE(ModuleProbe(Module("noinit.so")).Loaded());
    EXPECT_FALSE(ModuleProbe(Module("plainrefusing.so")).Loaded());

    // A failed name is not tried again: the refusing library is not even
    // loaded, though it would start now.
    EXPECT_FALSE(LoadIMModule("refusing.im.test", "modules/plain.so", "", "Test"));
    EXPECT_FALSE(LoadIMModule("missing.im.test", "modules/gw.so", "", "Test"));

    const std::string log = errors.Text();
    EXPECT_NE(log.find("LoadLibrary('" + Module("missing.so") + "')"), std::string::npos) << log;
    EXPECT_NE(log.find("LoadLibrary('../gw.so')"), std::string::npos) << log;
    EXPECT_NE(log.find("LoadLibrary('" + elsewhere.File("gw.so") + "')"), std::string::npos) << log;

    {
        ModuleProbe probe(Module("gw.so"));
        UnloadIMModules();
        EXPECT_EQ(probe.Counts(), "1,1,1");
    }
    EXPECT_FALSE(ModuleProbe(Module("gw.so")).Loaded());
    EXPECT_EQ(FindIMModule("gw.im.test"), -1);
    EXPECT_FALSE(SendToIMModule("gw.im.test", "john@im.test", nullptr, Command("echo x"), 0));
    // After the unload every name may be tried again.
    EXPECT_TRUE(LoadIMModule("refusing.im.test", "modules/plain.so", "", "Test"));
    EXPECT_TRUE(LoadIMModule("abs.im.test", Module("gw.so"), "", "Test"));
}

TEST_F(IMGatewayModulesTest, ModuleInitReceivesTheParameterLine) {
    MailServer().C_System_Services_Socks_Port = 1081;
    MailServer().C_IM_SocksServerIP = "127.0.0.9";
    ASSERT_TRUE(LoadIMModule("gw.im.test", "modules/gw.so", "user=a b&x=%41", "Chat & talk"));
    ModuleProbe probe(Module("gw.so"));
    const std::string root = URLEncode(inst_.Root());
    EXPECT_EQ(probe.InitParams(), "desc=Chat%20%26%20talk&logging=1&installpath=" + root +
                                      "&configpath=" + root + "config/&modulepath=" + root +
                                      "modules/&socksport=1081&socksserver=1081"
                                      "&socksserverip=127.0.0.9&user=a b&x=%41");
}

TEST_F(IMGatewayModulesTest, TheModuleUsesEveryCallbackCommand) {
    // The control service's pipe answering SOCKSCall with what it got.
    PipeFolderHook().Set([f = inst_.Root()] { return f; });
    ResetPipePath();
    PipeTextProcedure(kPipeControlExtCall)->Set([](std::string_view request, std::string& reply) {
        const std::vector<std::string> f = DecodePipeTextFields(request);
        reply.clear();
        for (const std::string& field : f) reply += field + "|";
    });
    ASSERT_TRUE(StartPipeServer(GetServiceName(stControl, false, false)) &&
                testing::Eventually([] { return PipeServerListening(); }));

    ASSERT_TRUE(LoadIMModule("gw.im.test", "modules/gw.so", "", "Gateway"));
    ASSERT_TRUE(LoadIMModule("plain.im.test", "modules/plain.so", "", "Plain"));
    TIMConnection& john = SignIn("john@im.test/a");
    SignIn("john@im.test/b");
    TIMConnection& jane = SignIn("jane@im.test/only");
    testing::LogKindTap<ltIM> imLog;

    const std::string host = GetServerHostName();
    const std::string longSocks(300, 'y');
    struct TCase {
        TIMConnection* C;
        std::string Command, Body, Service = "gw.im.test";
    } cases[] = {
        {&john, "echo hi & <bye>", "hi & <bye>"},
        {&john, "data settings", "data settings 1"},
        {&john, "data username", "data username John Smith"},
        {&john, "data useradmin", "data useradmin 1"},
        {&jane, "data useradmin", "data useradmin 0"},
        {&john, "data other", "data other 0"},
        {&john, "log a note", "log 0"},
        {&john, "last", "last 1"},
        {&jane, "last", "last 0"},
        {&john, "master", "master " + host},
        {&john, "socks 1.2.3.4:5", "socks SOCKSCall|gw.im.test|john@im.test/a|1.2.3.4:5|||||"},
        // The answer is cut to what Reply holds.
        {&john, "socks " + longSocks,
         ("socks SOCKSCall|gw.im.test|john@im.test/a|" + longSocks).substr(0, 261)},
        {&john, "unknown", "unknown 0"},
        // From a thread of the host's table; the other build has none.
        {&john, "thread go", "thread go"},
        {&john, "thread go", "thread none", "plain.im.test"},
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.Command);
        const std::string expected = t.Service == "plain.im.test"
                                         ? "<message from='x@gw.im.test' to='" + t.C->JID +
                                               "' type='chat'><body>" + t.Body + "</body></message>"
                                         : Answer(t.C->JID, t.Body);
        EXPECT_EQ(Ask(*t.C, t.Command, t.Service), expected);
    }
    EXPECT_EQ(imLog.With("gw.im.test:john@im.test/a:a note").size(), 1u) << imLog.Text();

    // A secondary node sends its clients to the primary one.
    TServerPaths paths = GetServerPaths();
    paths.SharedHostSwitch = true;
    paths.SharedHost = "primary.im.test";
    SetServerPaths(paths);
    EXPECT_EQ(Ask(john, "master"), Answer(john.JID, "master primary.im.test"));

    // Without a session of the user: no name, no flag.
    EXPECT_EQ(SendToIMModule("gw.im.test", "cy@im.test/x", nullptr, Command("data username"), 0),
              true);

    // Without the control service the call answers nothing.
    StopPipeServer();
    PipeTextProcedure(kPipeControlExtCall)->Reset();
    EXPECT_EQ(Ask(john, "socks 1.2.3.4:5"), Answer(john.JID, "socks "));
    PipeFolderHook().Reset();
    ResetPipePath();

    // A stanza the module does not accept.
    EXPECT_EQ(Ask(john, "reject"), "rejected ");
}

TEST_F(IMGatewayModulesTest, ARosterPushFromTheModuleIsAppliedNotDelivered) {
    ASSERT_TRUE(LoadIMModule("gw.im.test", "modules/gw.so", "", "Gateway"));
    TIMConnection& john = SignIn("john@im.test/a");
    ForceDirectories(Folder("john"));
    ASSERT_TRUE(SaveStringToFile("old@gw.im.test;;;;;3;\r\n", Folder("john") + "roster.dat"));
    const std::string push =
        "<iq type='set' id='push1' from='gw.im.test' to='john@im.test/a'>"
        "<query xmlns='jabber:iq:roster'>"
        "<item jid='bob@gw.im.test/home' name='Bob &amp; Co' subscription='both'>"
        "<group>Friends</group><group>Work</group></item>"
        "<item jid='gw.im.test/registered' subscription='to'/>"
        "<item jid='old@gw.im.test' subscription='remove'/>"
        "</query></iq>";
    // The user's session gets the server's push of the changed items, not
    // the module's iq.
    const std::string pushed = Ask(john, "deliver " + push);
    EXPECT_EQ(pushed.find("push1"), std::string::npos) << pushed;
    EXPECT_NE(pushed.find("jabber:iq:roster"), std::string::npos) << pushed;
    EXPECT_NE(pushed.find("jid='bob@gw.im.test'"), std::string::npos) << pushed;

    // The items as stored: bare user JIDs, a gateway address whole, the
    // removed item gone.
    EXPECT_EQ(LoadFileToString(Folder("john") + "roster.dat"),
              "gw.im.test/registered;;;;1;;\n"
              "bob%40gw.im.test;Bob%20%26%20Co;Friends%3B%3BWork%3B%3B;;3;;\n");

    // Another namespace reaches the user as it is.
    const std::string other =
        "<iq type='set' id='other1' from='gw.im.test' to='john@im.test/a'>"
        "<query xmlns='jabber:iq:private'/></iq>";
    EXPECT_EQ(Ask(john, "deliver " + other), other);

    // A user without a session gets the push applied all the same.
    EXPECT_TRUE(SendToIMModule("gw.im.test", "cy@im.test", nullptr, Command("deliver " + push), 0));
    TRoster roster;
    LoadRoster(Folder("cy"), roster, "", "", false, false, nullptr);
    EXPECT_EQ(roster.size(), 2u);
}

TEST_F(IMGatewayModulesTest, StanzasForTheGatewayDomainReachItsModule) {
    testing::WriteRaw(inst_.Config("imservices.dat"),
                      "[gw.im.test]\r\ncategory=gateway\r\ntype=test\r\nname=Test gateway\r\n"
                      "module=modules/gw.so\r\nparams=secret=1\r\n");
    ASSERT_TRUE(LoadIMServices({}, false));
    ASSERT_TRUE(IsIMModuleLoaded("gw.im.test"));
    ModuleProbe probe(Module("gw.so"));
    EXPECT_NE(probe.InitParams().find("desc=Test%20gateway&"), std::string::npos);
    EXPECT_EQ(probe.InitParams().substr(probe.InitParams().size() - 9), "&secret=1");

    TIMConnection& john = SignIn("john@im.test/a");
    john.ElementName = "message";
    john.ElementText =
        "<message to='x@gw.im.test' type='chat' id='m1'><body>echo over the route</body>"
        "</message>";
    john.StanzaTo = "x@gw.im.test";
    john.StanzaID = "m1";
    john.StanzaType = "chat";
    // The module took it: nothing else routes it.
    EXPECT_FALSE(CheckStanzaRoute(john));
    EXPECT_EQ(probe.LastJID(), "john@im.test/a");
    EXPECT_EQ(TakeOutput(john), Answer(john.JID, "over the route"));

    // The end of the session tells the module.
    john.Session.Data.Presence.Available = false;
    SendLogoutToServices(john);
    EXPECT_EQ(probe.LastJID(), "john@im.test/a");
    EXPECT_NE(probe.LastStanza().find("to='gw.im.test'"), std::string::npos) << probe.LastStanza();
    EXPECT_NE(probe.LastStanza().find("type='unavailable'"), std::string::npos)
        << probe.LastStanza();
}

// What a module delivers passes the user's privacy rules.
TEST_F(IMGatewayModulesTest, TheUsersPrivacyRulesApplyToModuleStanzas) {
    ASSERT_TRUE(LoadIMModule("gw.im.test", "modules/gw.so", "", "Gateway"));
    TIMConnection& john = SignIn("john@im.test/a");
    const std::string name = "closed";
    ASSERT_EQ(WriteKeyedValue(Folder("john"), "privacy.dat", "closed",
                              "<list name='closed'><item type='jid' value='spam@gw.im.test' "
                              "action='deny'><message/></item></list>",
                              &name),
              TKeyedWrite::Written);
    {
        TGlobalLockGuard lock(tlStandard);
        john.Session.Data.Privacy.ActiveList = "closed";
    }
    ASSERT_TRUE(LoadPrivacy(Folder("john"), john.Session.Data.Privacy, nullptr, "", true, false));
    const auto message = [&](const char* from) {
        return std::string("<message from='") + from +
               "' to='john@im.test/a'><body>b</body></message>";
    };
    EXPECT_EQ(Ask(john, "deliver " + message("spam@gw.im.test")), "");
    EXPECT_EQ(Ask(john, "deliver " + message("ham@gw.im.test")), message("ham@gw.im.test"));
}

// The roster set and the presence broadcast of a user tell the module of
// a gateway contact.
TEST_F(IMGatewayModulesTest, RosterChangesAndPresenceReachTheModule) {
    testing::WriteRaw(inst_.Config("imservices.dat"),
                      "[gw.im.test]\r\ncategory=gateway\r\nname=Gateway\r\n"
                      "module=modules/gw.so\r\n");
    ASSERT_TRUE(LoadIMServices({}, false));
    ModuleProbe probe(Module("gw.so"));
    TIMConnection& john = SignIn("john@im.test/a");
    john.StreamTo = "im.test";
    const auto roster = [&](const std::string& item) {
        const std::string text =
            "<iq type='set' id='r1'><query xmlns='jabber:iq:roster'>" + item + "</query></iq>";
        john.ElementName = "iq";
        john.ElementText = text;
        john.StanzaTo.clear();
        john.StanzaID = "r1";
        john.StanzaType = "set";
        john.Reply.clear();
        HandleIQRequest(john);
        return probe.LastStanza();
    };
    EXPECT_EQ(roster("<item jid='bob@gw.im.test' name='Bob'/>"),
              "<iq type='set' id='r1'><query xmlns='jabber:iq:roster'><item jid='bob@gw.im.test' "
              "name='Bob'/></query></iq>");
    EXPECT_EQ(roster("<item jid='bob@gw.im.test' subscription='remove'/>"),
              "<presence type='unsubscribe' from='john@im.test' to='bob@gw.im.test'/>");
    EXPECT_EQ(probe.LastJID(), "john@im.test/a");

    // The gateway's own address in the roster gets the user's presence.
    ForceDirectories(Folder("john"));
    ASSERT_TRUE(SaveStringToFile("gw.im.test;;;;3;\r\n", Folder("john") + "roster.dat"));
    john.Session.Data.Presence.Content = "<show>away</show>";
    BroadcastPresence(john, false);
    EXPECT_NE(probe.LastStanza().find("to='gw.im.test'"), std::string::npos) << probe.LastStanza();
    EXPECT_NE(probe.LastStanza().find("<show>away</show>"), std::string::npos)
        << probe.LastStanza();
}

TEST(IMThreadSupportTableTest, RoutinesBehaveAsDocumented) {
    const TIMThreadSupport& t = IMThreadSupportTable();
    static_assert(sizeof(TIMThreadSupport) == 144);

    // Auto-reset events let one wait through per signal; manual ones stay set.
    void* autoEvent = t.EventCreate(0, 1);
    void* manual = t.EventCreate(1, 0);
    EXPECT_EQ(t.EventWait(autoEvent, 0), 0);
    EXPECT_EQ(t.EventWait(autoEvent, 10), 1);
    t.EventSet(manual);
    EXPECT_EQ(t.EventWait(manual, 0), 0);
    EXPECT_EQ(t.EventWait(manual, 0), 0);
    t.EventReset(manual);
    EXPECT_EQ(t.EventWait(manual, 10), 1);

    // A semaphore never goes above its maximum.
    void* sem = t.SemaphoreCreate(1, 2);
    EXPECT_EQ(t.SemaphoreCreate(3, 2), nullptr);
    EXPECT_EQ(t.SemaphoreRelease(sem, 2), 1);
    EXPECT_EQ(t.SemaphoreRelease(sem, 1), 0);
    EXPECT_EQ(t.SemaphoreWait(sem, 0), 0);
    EXPECT_EQ(t.SemaphoreWait(sem, 0), 0);
    EXPECT_EQ(t.SemaphoreWait(sem, 10), 1);

    // A lock is re-entrant for its holder and closed to other threads; a
    // thread of the table runs and is joined.
    void* lock = t.LockCreate();
    t.LockEnter(lock);
    EXPECT_EQ(t.LockTryEnter(lock), 0);
    struct TJob {
        const TIMThreadSupport* T;
        void *Lock, *Done, *Sem;
        std::atomic<int> TryResult{-1};
        std::atomic<uint64_t> ID{0};
    } job{&t, lock, manual, sem};
    void* thread = t.ThreadCreate(
        [](void* arg) {
            auto* j = static_cast<TJob*>(arg);
            j->ID = j->T->ThreadID();
            j->TryResult = j->T->LockTryEnter(j->Lock);
            j->T->SemaphoreRelease(j->Sem, 1);
            j->T->EventSet(j->Done);
        },
        &job);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(t.EventWait(manual, 10000), 0);
    EXPECT_EQ(t.ThreadJoin(thread), 0);
    EXPECT_EQ(job.TryResult, 1);
    EXPECT_NE(job.ID, t.ThreadID());
    EXPECT_EQ(t.SemaphoreWait(sem, 0), 0);
    t.LockLeave(lock);
    t.LockLeave(lock);
    t.LockFree(lock);
    t.SemaphoreFree(sem);
    t.EventFree(autoEvent);
    t.EventFree(manual);
}

}  // namespace
}  // namespace corvane
