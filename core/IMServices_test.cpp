#include "core/IMServices.h"

#include <gtest/gtest.h>

#include <string>

#include "core/testing/CoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::ReadRaw;
using testing::WriteRaw;

TEST(IMServices, EntriesAreReadAsTheFileDeclaresThem) {
    const TServiceNodes nodes = ParseIMServices(
        "# services\n"
        "[conference.example.test]\r\n"
        "Category = Conference\r\n"
        "type=Private\r\n"
        "name=Rooms  // the rooms\r\n"
        "ns=http://jabber.org/protocol/muc\r\n"
        "ns=jabber:iq:register;\r\n"
        "history=*;logs/%room%.log;1\r\n"
        "history=lobby;logs/lobby.log;0\r\n"
        "module=\r\n"
        "unknown=x\r\n"
        "\r\n"
        "\r\n"
        "[icq@ICQ.Example.Test]\n"
        "module=icq.dll\n"
        "[renamed.example.test]\n"
        "params=a=b\n");
    ASSERT_EQ(nodes.size(), 2u);
    const TServiceNode& c = nodes[0];
    EXPECT_EQ(c.JID, "conference.example.test");
    EXPECT_EQ(c.Node, "");
    EXPECT_EQ(c.Category, "conference");
    EXPECT_EQ(c.Type, "private");
    EXPECT_EQ(c.Browse, "private") << "a private type hides the service";
    EXPECT_EQ(c.Name, "Rooms");
    EXPECT_EQ(c.Namespaces,
              (std::vector<std::string>{"http://jabber.org/protocol/muc", "jabber:iq:register"}));
    EXPECT_EQ(c.NamespaceText, "http://jabber.org/protocol/muc;jabber:iq:register;");
    ASSERT_EQ(c.History.size(), 2u);
    EXPECT_EQ(c.History[0].Room, "*");
    EXPECT_TRUE(c.History[0].Flag);
    EXPECT_FALSE(c.History[1].Flag);
    EXPECT_EQ(c.HistoryText, "lobby;logs/lobby.log;0");
    EXPECT_EQ(c.Module, "");
    // A header does not end an entry: the last header names it.
    const TServiceNode& g = nodes[1];
    EXPECT_EQ(g.JID, "renamed.example.test");
    EXPECT_EQ(g.Module, "icq.dll");
    EXPECT_EQ(g.Params, "a=b");
    EXPECT_EQ(g.Category, "conference");

    const TServiceNodes split = ParseIMServices("[icq@ICQ.Example.Test]\nmodule=icq.dll");
    ASSERT_EQ(split.size(), 1u);
    EXPECT_EQ(split[0].Node, "icq");
    EXPECT_EQ(split[0].JID, "icq.example.test");
    EXPECT_EQ(split[0].SectionName(), "icq@icq.example.test");
    EXPECT_TRUE(ParseIMServices("name=no section\n\n#only\n").empty());
}

TEST(IMServices, WritingGivesEveryKeyAndReadsBackTheSame) {
    TServiceNode n;
    n.Node = "gw";
    n.JID = "aim.example.test";
    n.Category = "gateway";
    n.Type = "aim";
    n.Name = "AIM";
    n.Namespaces = {"jabber:iq:gateway", "jabber:iq:register"};
    n.Module = "modules/libpurple.so";
    n.Params = "protocol=prpl-aim";
    n.Browse = "public";
    n.History = {{"*", "logs/x.log", true}};
    TServiceNode bare;
    bare.JID = "conference.example.test";
    bare.Category = "conference";
    const std::string text = FormatIMServices({n, bare});
    EXPECT_EQ(text,
              "[gw@aim.example.test]\r\ncategory=gateway\r\ntype=aim\r\nname=AIM\r\n"
              "ns=jabber:iq:gateway;jabber:iq:register\r\nmodule=modules/libpurple.so\r\n"
              "params=protocol=prpl-aim\r\nhistory=*;logs/x.log;1\r\nbrowse=public\r\naccess=\r\n"
              "formdata=\r\n\r\n"
              "[conference.example.test]\r\ncategory=conference\r\ntype=\r\nname=\r\nns=\r\n"
              "module=\r\nparams=\r\nhistory=\r\nbrowse=\r\naccess=\r\nformdata=\r\n\r\n");
    const TServiceNodes back = ParseIMServices(text);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].SectionName(), "gw@aim.example.test");
    EXPECT_EQ(back[0].Params, "protocol=prpl-aim");
    EXPECT_EQ(back[0].Namespaces, n.Namespaces);
    EXPECT_EQ(FormatIMServices(back), text);
}

TEST(IMServices, TheListIsLoadedAndSavedInTheConfigurationFolder) {
    testing::CoreInstallation inst;
    EXPECT_FALSE(LoadIMServices());
    EXPECT_TRUE(GetIMServiceNodes().empty());
    WriteRaw(inst.Config("imservices.dat"), "[a.example.test]\r\nmodule=x.so\r\n");
    ASSERT_TRUE(LoadIMServices());
    TServiceNodes nodes = GetIMServiceNodes();
    ASSERT_EQ(nodes.size(), 1u);
    nodes[0].Module = "y.so";
    SetIMServiceNodes(nodes);
    ASSERT_TRUE(SaveIMServices());
    EXPECT_EQ(ParseIMServices(ReadRaw(inst.Config("imservices.dat")))[0].Module, "y.so");
    SetIMServiceNodes({});
}

}  // namespace
}  // namespace corvane
