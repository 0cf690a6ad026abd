#include "engine/ProxiedRdap.h"
#include "engine/RdapClient.h"
#include "tests/support/ConnectProxy.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/Microsocks.h"
#include "tests/support/ScopedEnv.h"
#include "tools/FakeRdapServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

TProxy ProxyAt(TProxyScheme scheme, int port, std::string user = "", std::string password = "") {
    return TProxy{scheme, "127.0.0.1", port, std::move(user), std::move(password)};
}

TConnectProxyOptions Requiring(std::string user, std::string password) {
    TConnectProxyOptions options;
    options.User = std::move(user);
    options.Password = std::move(password);
    return options;
}

// RDAP queries through a proxy, to the fake RDAP server.
class RdapThroughProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        TFakeRdapOptions options;
        options.Responder = [](const TFakeRdapRequest&) {
            return std::optional<TFakeRdapResponse>(
                TFakeRdapResponse{200, {}, R"({"objectClassName":"domain"})"});
        };
        FServer = std::make_unique<TFakeRdapServer>(std::move(options));
        ASSERT_TRUE(FServer->Start()) << FServer->Error();
        FBase = std::make_unique<TScopedEnv>("TAVIREL_RDAP_BASE", FServer->BaseUrl());
    }

    static TRdapRequest Request(std::optional<TProxy> proxy) {
        TRdapRequest request;
        request.Base = "https://rdap.registry.example/";
        request.Name = "example.com";
        request.Bounds.Connect = 1s;
        request.Bounds.Whole = 5s;
        request.Proxy = std::move(proxy);
        return request;
    }

    std::unique_ptr<TFakeRdapServer> FServer;
    std::unique_ptr<TScopedEnv> FBase;
};

TEST_F(RdapThroughProxyTest, AnswersComeThroughSocksAndHttpProxies) {
    TMicrosocks socks(TMicrosocksOptions{"bob", "secret", ""});
    TConnectProxy http(Requiring("bob", "secret"));
    ASSERT_TRUE(socks.Started()) << socks.Error();
    ASSERT_TRUE(http.Start()) << http.Error();
    for (const TProxy& proxy : {ProxyAt(TProxyScheme::Socks5h, socks.Port(), "bob", "secret"),
                                ProxyAt(TProxyScheme::Http, http.Port(), "bob", "secret")}) {
        const TRdapAnswer answer = QueryRdap(Request(proxy));
        EXPECT_EQ(answer.End, TRdapEnd::Answered) << MaskedProxyUrl(proxy) << answer.Error;
        EXPECT_EQ(answer.Status, 200);
        EXPECT_EQ(answer.ProxyFault, TProxyFault::None);
    }
    EXPECT_EQ(http.TunnelCount(), 1);
    EXPECT_EQ(FServer->RequestCount(), 2);
}

TEST_F(RdapThroughProxyTest, TheProxysFailuresAreToldApartAndMasked) {
    TRefusingPort dead;
    TMicrosocks socks(TMicrosocksOptions{"bob", "secret", ""});
    ASSERT_TRUE(socks.Started()) << socks.Error();
    const struct {
        TProxy Proxy;
        TProxyFault Fault;
    } cases[] = {
        {ProxyAt(TProxyScheme::Socks5, dead.Port()), TProxyFault::Unreachable},
        {ProxyAt(TProxyScheme::Http, dead.Port()), TProxyFault::Unreachable},
        {ProxyAt(TProxyScheme::Socks5, socks.Port(), "bob", "secret1"), TProxyFault::AuthRefused},
    };
    for (const auto& c : cases) {
        const TRdapAnswer answer = QueryRdap(Request(c.Proxy));
        EXPECT_EQ(answer.ProxyFault, c.Fault) << answer.Error;
        EXPECT_EQ(answer.End, TRdapEnd::OtherError);
        const std::string text = DescribeRdapEnd(answer);
        EXPECT_TRUE(text.starts_with("proxy " + MaskedProxyUrl(c.Proxy))) << text;
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    }
    EXPECT_EQ(FServer->RequestCount(), 0);
}

TEST_F(RdapThroughProxyTest, TheServersRefusalBehindAProxyIsTheServers) {
    TMicrosocks socks;
    ASSERT_TRUE(socks.Started()) << socks.Error();
    TRefusingPort refusing;
    TScopedEnv base("TAVIREL_RDAP_BASE", "http://127.0.0.1:" + std::to_string(refusing.Port()));
    const TRdapAnswer answer = QueryRdap(Request(ProxyAt(TProxyScheme::Socks5, socks.Port())));
    EXPECT_EQ(answer.ProxyFault, TProxyFault::None) << answer.Error;
    EXPECT_EQ(answer.End, TRdapEnd::Refused) << answer.Error;
}

TEST_F(RdapThroughProxyTest, KeptConnectionsAreLentOnlyThroughTheirOwnProxy) {
    // More proxies than the connections one libcurl handle keeps (5): kept
    // by server alone, one handle would go through all of them and lose its
    // oldest connection at each turn.
    constexpr int Proxies = 6;
    std::vector<std::unique_ptr<TMicrosocks>> socks;
    std::vector<std::optional<TProxy>> ways{std::nullopt};
    for (int i = 0; i < Proxies; ++i) {
        socks.push_back(std::make_unique<TMicrosocks>());
        ASSERT_TRUE(socks.back()->Started()) << socks.back()->Error();
        ways.push_back(ProxyAt(TProxyScheme::Socks5, socks.back()->Port()));
    }
    TRdapConnections connections;
    for (int round = 0; round < 2; ++round) {
        for (const std::optional<TProxy>& proxy : ways) {
            const TRdapAnswer answer = QueryRdap(Request(proxy), connections);
            EXPECT_EQ(answer.End, TRdapEnd::Answered) << answer.Error;
        }
    }
    // One connection each way in: through each proxy, and direct.
    EXPECT_EQ(FServer->AcceptedCount(), Proxies + 1);
    EXPECT_EQ(FServer->RequestCount(), 2 * (Proxies + 1));
}

TEST_F(RdapThroughProxyTest, RotationPassesOverADeadProxyAndSaysWhenNoneIsLeft) {
    TRefusingPort dead;
    TMicrosocks socks;
    ASSERT_TRUE(socks.Started()) << socks.Error();
    TRdapConnections connections;
    TProxyRotation rotation({ProxyAt(TProxyScheme::Socks5, dead.Port(), "bob", "hunter2"),
                             ProxyAt(TProxyScheme::Socks5, socks.Port())});
    const TRdapAnswer answer =
        QueryRdapThroughRotation(Request(std::nullopt), &connections, &rotation);
    EXPECT_EQ(answer.End, TRdapEnd::Answered) << answer.Error;
    EXPECT_EQ(FServer->RequestCount(), 1);

    TProxyRotation deadOnly({ProxyAt(TProxyScheme::Socks5, dead.Port(), "bob", "hunter2")});
    const TRdapAnswer none =
        QueryRdapThroughRotation(Request(std::nullopt), &connections, &deadOnly);
    EXPECT_EQ(none.End, TRdapEnd::OtherError);
    EXPECT_EQ(none.ProxyFault, TProxyFault::None);
    const std::string masked = "socks5://bob:***@127.0.0.1:" + std::to_string(dead.Port());
    EXPECT_EQ(none.Error.rfind("no usable proxy: proxy " + masked + " unreachable", 0), 0u)
        << none.Error;
    EXPECT_EQ(none.Error.find("hunter2"), std::string::npos);
    EXPECT_EQ(FServer->RequestCount(), 1);
}

} // namespace
