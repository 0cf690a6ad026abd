#include "tests/support/CliRunner.h"
#include "tests/support/ConnectProxy.h"
#include "tests/support/FakeWhois.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/Microsocks.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using testcli::RunCli;
using testcli::TCliRun;

std::string Reply(const std::string& query) {
    if (query.rfind("free", 0) == 0)
        return "No match for \"" + query + "\".\r\n";
    return "Domain Name: " + query + "\r\nCreation Date: 2001-02-03\r\nName Server: ns1.x.com\r\n";
}

// What check is given and what must come of it. In Args, {live} is a proxy
// whose connections come from 127.0.0.2, {auth} one that lets in bob with
// password "secret" from 127.0.0.3, {http} an HTTP CONNECT proxy whose
// connections come from 127.0.0.4, {dead} a port that refuses, {file} a
// proxy file holding FileText.
struct TProxyCase {
    const char* Name;
    std::vector<std::string> Args;
    std::string FileText;
    int ExitCode;
    // The address every query reached the server from; "" when none may reach it.
    std::string Peer;
    std::string Says;   // in standard output or error
    std::string Hidden; // in neither
};

void PrintTo(const TProxyCase& c, std::ostream* out) {
    *out << c.Name;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
        text.replace(at, from.size(), to), at += to.size();
    return text;
}

class CliProxyTest : public ::testing::TestWithParam<TProxyCase> {
protected:
    void SetUp() override {
        FServer = StartServer(Reply);
        ASSERT_TRUE(FServer) << "no loopback port could be bound";
        ASSERT_TRUE(FLive.Started()) << FLive.Error();
        ASSERT_TRUE(FAuth.Started()) << FAuth.Error();
        ASSERT_TRUE(FHttp.Start()) << FHttp.Error();
        ASSERT_TRUE(FDir.isValid());
    }

    std::string Expand(std::string text) const {
        text = Replaced(text, "{live}", FLive.Address());
        text = Replaced(text, "{auth}", FAuth.Address());
        text = Replaced(text, "{http}", "127.0.0.1:" + std::to_string(FHttp.Port()));
        text = Replaced(text, "{dead}", "127.0.0.1:" + std::to_string(FDead.Port()));
        return Replaced(text, "{file}", FDir.filePath("proxies.txt").toStdString());
    }

    std::unique_ptr<TFakeWhoisServer> FServer;
    TMicrosocks FLive{TMicrosocksOptions{"", "", "127.0.0.2"}};
    TMicrosocks FAuth{TMicrosocksOptions{"bob", "secret", "127.0.0.3"}};
    TConnectProxy FHttp{TConnectProxyOptions{"", "", "127.0.0.4", 0}};
    TRefusingPort FDead;
    QTemporaryDir FDir;
};

TEST_P(CliProxyTest, AsksThroughTheProxiesAndNeverShowsAPassword) {
    const TProxyCase& c = GetParam();
    std::ofstream(FDir.filePath("proxies.txt").toStdString(), std::ios::binary)
        << Expand(c.FileText);
    // No retries: a name a proxy fails is to end unknown at once.
    QStringList args{"check", "--threads", "2", "--retries", "0", "--format", "jsonl"};
    for (const std::string& arg : c.Args)
        args << QString::fromStdString(Expand(arg));
    const std::string names = "a.com\nfree1.com\nb.com\nc.com\nfree2.com\nd.com\n";
    const TCliRun run = RunCli(args, {.Stdin = names, .WhoisServer = FServer->Address()});
    const std::string output = run.Out + run.Err;

    EXPECT_EQ(run.ExitCode, c.ExitCode) << output;
    const std::vector<std::string> peers = FServer->QueryPeers();
    if (c.Peer.empty()) {
        EXPECT_TRUE(peers.empty());
    } else {
        EXPECT_EQ(peers.size(), 6u) << output;
        EXPECT_EQ(std::set<std::string>(peers.begin(), peers.end()), std::set{c.Peer});
    }
    EXPECT_NE(output.find(Expand(c.Says)), std::string::npos) << output;
    if (!c.Hidden.empty()) {
        EXPECT_EQ(output.find(c.Hidden), std::string::npos) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliProxyTest,
    ::testing::Values(TProxyCase{"ServerSeesTheProxysConnection",
                                 {"--proxy", "socks5://{live}"},
                                 "",
                                 0,
                                 "127.0.0.2",
                                 "\"domain\":\"free1.com\",\"verdict\":\"free\"",
                                 ""},
                      TProxyCase{"SocksWithNamesResolvedByTheProxy",
                                 {"--proxy", "socks5h://{live}"},
                                 "",
                                 0,
                                 "127.0.0.2",
                                 "\"domain\":\"d.com\",\"verdict\":\"registered\"",
                                 ""},
                      TProxyCase{"HttpConnectProxy",
                                 {"--proxy", "http://{http}"},
                                 "",
                                 0,
                                 "127.0.0.4",
                                 "\"domain\":\"free2.com\",\"verdict\":\"free\"",
                                 ""},
                      TProxyCase{"DeadProxyIsSetAsideAndItsNamesGoToTheLiveOne",
                                 {"--proxy", "socks5://{dead}", "--proxy", "socks5://{live}"},
                                 "",
                                 0,
                                 "127.0.0.2",
                                 "0 unknown",
                                 ""},
                      TProxyCase{"AuthenticationGetsIn",
                                 {"--proxy", "socks5://bob:secret@{auth}"},
                                 "",
                                 0,
                                 "127.0.0.3",
                                 "0 unknown",
                                 "secret"},
                      TProxyCase{
                          "WrongPasswordFailsWithTheProxyMasked",
                          {"--proxy", "socks5://bob:wrongpw@{auth}"},
                          "",
                          1,
                          "",
                          "\"detail\":\"no usable proxy: proxy socks5://bob:***@{auth} refused the "
                          "user name and password",
                          "wrongpw"},
                      TProxyCase{"ProxyFileAndOptionTogether",
                                 {"--proxy-file", "{file}", "--proxy", "socks5://{dead}"},
                                 "# office\nsocks5://{live}  # the one that works\n",
                                 0,
                                 "127.0.0.2",
                                 "0 unknown",
                                 ""},
                      TProxyCase{"BadFileLineIsNamedAndMasked",
                                 {"--proxy-file", "{file}"},
                                 "socks5://{live}\n\nsocks5://bob:hunter2@proxy.example\n",
                                 2,
                                 "",
                                 "{file}: line 3: \"socks5://bob:***@proxy.example\": no port",
                                 "hunter2"},
                      TProxyCase{"FileWithoutProxiesIsRefused",
                                 {"--proxy-file", "{file}"},
                                 "# none yet\n",
                                 2,
                                 "",
                                 "no proxy in the file",
                                 ""},
                      TProxyCase{"BadUrlIsRefusedMasked",
                                 {"--proxy", "ftp://bob:hunter2@{live}"},
                                 "",
                                 2,
                                 "",
                                 "--proxy \"ftp://bob:***@{live}\"",
                                 "hunter2"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(CliProxyTest, LookupNamesTheProxyItAskedThroughMasked) {
    const TCliRun run =
        RunCli({"lookup", "--proxy", QString::fromStdString(Expand("socks5://{dead}")), "--proxy",
                QString::fromStdString(Expand("socks5://bob:secret@{auth}")), "free1.com"},
               {.WhoisServer = FServer->Address()});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(run.Out.find(Expand("proxy: socks5://bob:***@{auth}\n")), std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find("verdict: free"), std::string::npos) << run.Out;
    EXPECT_EQ((run.Out + run.Err).find("secret"), std::string::npos);
    EXPECT_EQ(FServer->QueryPeers(), std::vector<std::string>{"127.0.0.3"});
}

} // namespace
