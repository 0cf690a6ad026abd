#include "engine/ProxyExchange.h"
#include "engine/ProxyConnect.h"
#include "engine/ProxyRotation.h"
#include "tests/support/ConnectProxy.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/Microsocks.h"
#include "tests/support/ScopedEnv.h"
#include "tools/FakeWhoisServer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr const char* Reply = "Domain Name: X.COM\r\nRegistrar: Test\r\n";

// Small bounds keep the tests of the bounds fast. Every other exchange keeps
// the program's own generous ones, so that a loaded machine (the tests run
// side by side) cannot make a normal exchange strike one.
TWhoisBounds SmallBounds() {
    TWhoisBounds bounds;
    bounds.Connect = 500ms;
    bounds.Idle = 500ms;
    bounds.Whole = 5s;
    return bounds;
}

TProxy ProxyAt(TProxyScheme scheme, int port, std::string user = "", std::string password = "") {
    return TProxy{scheme, "127.0.0.1", port, std::move(user), std::move(password)};
}

TConnectProxyOptions Requiring(std::string user, std::string password) {
    TConnectProxyOptions options;
    options.User = std::move(user);
    options.Password = std::move(password);
    return options;
}

TConnectProxyOptions RefusingWith(int status) {
    TConnectProxyOptions options;
    options.RefuseStatus = status;
    return options;
}

TConnectProxyOptions ConnectingFrom(std::string address) {
    TConnectProxyOptions options;
    options.BindAddress = std::move(address);
    return options;
}

// A fake WHOIS server that notes, for every query, where its connection came
// from: the address it accepted, as only this server's own connections carry
// it. (The kernel's table of connections is shared with every other test that
// runs at the same time, through proxies bound to the same addresses.)
class TWatchedServer {
public:
    explicit TWatchedServer(TFakeWhoisMode mode = TFakeWhoisMode::Normal) {
        TFakeWhoisOptions options;
        options.Mode = mode;
        options.HugeBytes = 10'000;
        options.ResetAfterBytes = 5;
        options.DripPauseMs = 20;
        options.Responder = [](const std::string&) { return std::string(Reply); };
        FServer = std::make_unique<TFakeWhoisServer>(std::move(options));
        EXPECT_TRUE(FServer->Start()) << FServer->Error();
    }
    std::string Address() const { return FServer->Address(); }
    int Port() const { return FServer->Port(); }
    std::vector<std::string> Peers() const { return FServer->QueryPeers(); }

private:
    std::unique_ptr<TFakeWhoisServer> FServer;
};

// --- A query through each kind of proxy ------------------------------------

struct TThroughCase {
    const char* Name;
    TProxyScheme Scheme;
    bool Http;             // the CONNECT proxy, else microsocks
    const char* Host;      // how the server is named to the proxy
    const char* ProxyFrom; // the address the proxy connects from
};

void PrintTo(const TThroughCase& c, std::ostream* out) {
    *out << c.Name;
}

class ProxyExchangeThroughTest : public ::testing::TestWithParam<TThroughCase> {};

TEST_P(ProxyExchangeThroughTest, ServerSeesTheProxyAndTheReplyComesBack) {
    const TThroughCase& c = GetParam();
    TWatchedServer server;
    TMicrosocks socks(TMicrosocksOptions{"", "", c.ProxyFrom});
    TConnectProxy http(ConnectingFrom(c.ProxyFrom));
    ASSERT_TRUE(c.Http ? http.Start() : socks.Started()) << socks.Error() << http.Error();
    const TProxy proxy = ProxyAt(c.Scheme, c.Http ? http.Port() : socks.Port());

    const std::string address = std::string(c.Host) + ":" + std::to_string(server.Port());
    const TProxiedExchange result =
        RunWhoisExchangeViaProxy(proxy, address, "x.com\r\n", TWhoisBounds());
    EXPECT_EQ(result.Fault, TProxyFault::None) << result.Detail;
    EXPECT_EQ(result.Exchange.End, TExchangeEnd::Closed);
    EXPECT_EQ(result.Exchange.Reply, Reply);
    EXPECT_EQ(DescribeProxiedExchangeEnd(result, proxy, c.Host), "closed by the server");
    EXPECT_EQ(server.Peers(), std::vector<std::string>{c.ProxyFrom});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyExchangeThroughTest,
    ::testing::Values(TThroughCase{"Socks5", TProxyScheme::Socks5, false, "127.0.0.1", "127.0.0.2"},
                      // localhost comes from the hosts file, so the proxy's lookup sends nothing.
                      TThroughCase{"Socks5hNameResolvedByTheProxy", TProxyScheme::Socks5h, false,
                                   "localhost", "127.0.0.3"},
                      TThroughCase{"HttpConnect", TProxyScheme::Http, true, "127.0.0.1",
                                   "127.0.0.4"}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- Whose failure: the proxy's or the server's ------------------------------

// What a case sets up: the proxy to use (starting what it needs into the
// holders) for the server address given.
struct TFixtures {
    std::unique_ptr<TMicrosocks> Socks;
    std::unique_ptr<TConnectProxy> Http;
    std::unique_ptr<TFakeWhoisServer> Other;
    TRefusingPort Refusing;
};

using TSetup = std::function<TProxy(TFixtures&)>;

TSetup Microsocks(std::string user = "", std::string password = "", std::string proxyUser = "",
                  std::string proxyPassword = "") {
    return [=](TFixtures& f) {
        f.Socks = std::make_unique<TMicrosocks>(TMicrosocksOptions{proxyUser, proxyPassword, ""});
        EXPECT_TRUE(f.Socks->Started()) << f.Socks->Error();
        return ProxyAt(TProxyScheme::Socks5, f.Socks->Port(), user, password);
    };
}

TSetup HttpProxy(TConnectProxyOptions options, std::string user = "", std::string password = "") {
    return [=](TFixtures& f) {
        f.Http = std::make_unique<TConnectProxy>(options);
        EXPECT_TRUE(f.Http->Start()) << f.Http->Error();
        return ProxyAt(TProxyScheme::Http, f.Http->Port(), user, password);
    };
}

TSetup NothingListening(TProxyScheme scheme) {
    return [=](TFixtures& f) { return ProxyAt(scheme, f.Refusing.Port()); };
}

// A fake WHOIS server in the proxy's place: no proxy protocol at all.
TSetup NoProxyThere(TProxyScheme scheme, TFakeWhoisMode mode = TFakeWhoisMode::Normal) {
    return [=](TFixtures& f) {
        TFakeWhoisOptions options;
        options.FallbackReply = "% This is a WHOIS server\r\n";
        options.Mode = mode;
        f.Other = std::make_unique<TFakeWhoisServer>(options);
        EXPECT_TRUE(f.Other->Start()) << f.Other->Error();
        return ProxyAt(scheme, f.Other->Port());
    };
}

struct TFailureCase {
    const char* Name;
    TSetup Proxy;
    TFakeWhoisMode ServerMode; // of the WHOIS server behind the proxy
    bool ServerRefuses;        // a port of the server's address that refuses instead
    TProxyFault Fault;
    TExchangeEnd End;
    const char* Description; // the start of DescribeProxiedExchangeEnd's text
    int ReplyBytes;          // -1: some
};

void PrintTo(const TFailureCase& c, std::ostream* out) {
    *out << c.Name;
}

class ProxyExchangeFailureTest : public ::testing::TestWithParam<TFailureCase> {};

TEST_P(ProxyExchangeFailureTest, TellsTheProxysFailureFromTheServers) {
    const TFailureCase& c = GetParam();
    TFixtures fixtures;
    const TProxy proxy = c.Proxy(fixtures);
    TWatchedServer server(c.ServerMode);
    TRefusingPort refusing;
    const std::string address =
        c.ServerRefuses ? "127.0.0.1:" + std::to_string(refusing.Port()) : server.Address();
    const bool boundStrikes = c.End == TExchangeEnd::ConnectBound ||
                              c.End == TExchangeEnd::IdleBound || c.End == TExchangeEnd::WholeBound;
    TWhoisBounds bounds = boundStrikes ? SmallBounds() : TWhoisBounds();
    if (boundStrikes)
        bounds.Whole = 1200ms; // longer than the idle bound, which a drip never lets strike
    bounds.MaxReplyBytes = 1000;

    const TProxiedExchange result = RunWhoisExchangeViaProxy(proxy, address, "x.com\r\n", bounds);
    EXPECT_EQ(result.Fault, c.Fault) << result.Detail;
    EXPECT_EQ(result.Exchange.End, c.End) << result.Detail;
    if (c.ReplyBytes >= 0) {
        EXPECT_EQ(result.Exchange.Reply.size(), static_cast<std::size_t>(c.ReplyBytes));
    } else {
        EXPECT_GE(result.Exchange.Reply.size(), 3u);
    }
    const std::string text = DescribeProxiedExchangeEnd(result, proxy, address, bounds);
    EXPECT_TRUE(text.starts_with(c.Description)) << text;
    if (c.Fault == TProxyFault::None && c.End != TExchangeEnd::Closed) {
        EXPECT_TRUE(text.ends_with(" (via proxy " + MaskedProxyUrl(proxy) + ")")) << text;
    }
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyExchangeFailureTest,
    ::testing::Values(
        // The proxy's own failures.
        TFailureCase{"DeadSocksProxy", NothingListening(TProxyScheme::Socks5),
                     TFakeWhoisMode::Normal, false, TProxyFault::Unreachable,
                     TExchangeEnd::OtherError, "proxy socks5://127.0.0.1:", 0},
        TFailureCase{"DeadHttpProxy", NothingListening(TProxyScheme::Http), TFakeWhoisMode::Normal,
                     false, TProxyFault::Unreachable, TExchangeEnd::OtherError,
                     "proxy http://127.0.0.1:", 0},
        TFailureCase{"SocksWithoutTheCredentialsItAsksFor", Microsocks("", "", "bob", "secret"),
                     TFakeWhoisMode::Normal, false, TProxyFault::AuthRefused,
                     TExchangeEnd::OtherError, "proxy socks5://127.0.0.1:", 0},
        TFailureCase{"SocksWrongPassword", Microsocks("bob", "secret1", "bob", "secret"),
                     TFakeWhoisMode::Normal, false, TProxyFault::AuthRefused,
                     TExchangeEnd::OtherError, "proxy socks5://bob:***@127.0.0.1:", 0},
        TFailureCase{"HttpWithoutCredentials", HttpProxy(Requiring("bob", "secret")),
                     TFakeWhoisMode::Normal, false, TProxyFault::AuthRefused,
                     TExchangeEnd::OtherError, "proxy http://127.0.0.1:", 0},
        TFailureCase{"HttpWrongPassword", HttpProxy(Requiring("bob", "secret"), "bob", "secret1"),
                     TFakeWhoisMode::Normal, false, TProxyFault::AuthRefused,
                     TExchangeEnd::OtherError, "proxy http://bob:***@127.0.0.1:", 0},
        TFailureCase{"HttpForbidden", HttpProxy(RefusingWith(403)), TFakeWhoisMode::Normal, false,
                     TProxyFault::HandshakeRefused, TExchangeEnd::OtherError,
                     "proxy http://127.0.0.1:", 0},
        TFailureCase{"NoHttpProxyThere", NoProxyThere(TProxyScheme::Http), TFakeWhoisMode::Normal,
                     false, TProxyFault::HandshakeRefused, TExchangeEnd::OtherError,
                     "proxy http://127.0.0.1:", 0},
        // Authentication that works.
        TFailureCase{"SocksRightPassword", Microsocks("bob", "secret", "bob", "secret"),
                     TFakeWhoisMode::Normal, false, TProxyFault::None, TExchangeEnd::Closed,
                     "closed by the server", 37},
        TFailureCase{"HttpRightPassword", HttpProxy(Requiring("bob", "secret"), "bob", "secret"),
                     TFakeWhoisMode::Normal, false, TProxyFault::None, TExchangeEnd::Closed,
                     "closed by the server", 37},
        // The server's failures through a working proxy.
        TFailureCase{"ServerRefusesBehindSocks", Microsocks(), TFakeWhoisMode::Normal, true,
                     TProxyFault::None, TExchangeEnd::Refused,
                     "connection refused by 127.0.0.1:", 0},
        TFailureCase{"ServerRefusesBehindHttp", HttpProxy(TConnectProxyOptions()),
                     TFakeWhoisMode::Normal, true, TProxyFault::None, TExchangeEnd::Refused,
                     "connection refused by 127.0.0.1:", 0},
        TFailureCase{"ServerNeverAccepts", Microsocks(), TFakeWhoisMode::NoAccept, false,
                     TProxyFault::None, TExchangeEnd::ConnectBound, "no connection within 500 ms",
                     0},
        TFailureCase{"ServerSilent", Microsocks(), TFakeWhoisMode::Silent, false, TProxyFault::None,
                     TExchangeEnd::IdleBound, "no byte for 500 ms", 0},
        TFailureCase{"ServerDrips", Microsocks(), TFakeWhoisMode::Drip, false, TProxyFault::None,
                     TExchangeEnd::WholeBound, "cut after 1200 ms", -1},
        // A SOCKS proxy closes its side when the server resets its own: the
        // bytes before the reset arrive as if the server had closed.
        TFailureCase{"ServerResetArrivesAsACloseThroughSocks", Microsocks(), TFakeWhoisMode::Reset,
                     false, TProxyFault::None, TExchangeEnd::Closed, "closed by the server", 5},
        TFailureCase{"ServerSendsTooMuch", Microsocks(), TFakeWhoisMode::Huge, false,
                     TProxyFault::None, TExchangeEnd::SizeBound, "cut at 1000 bytes", 1000},
        // A proxy that accepts and stays silent is taken as waiting for the server.
        TFailureCase{"SilentProxy", NoProxyThere(TProxyScheme::Socks5, TFakeWhoisMode::Silent),
                     TFakeWhoisMode::Normal, false, TProxyFault::None, TExchangeEnd::ConnectBound,
                     "no connection within 500 ms", 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ProxyExchangeTest, UnusableServerNamesAreRefusedBeforeAnyConnection) {
    TMicrosocks socks;
    ASSERT_TRUE(socks.Started()) << socks.Error();
    const TProxy proxy = ProxyAt(TProxyScheme::Socks5h, socks.Port());
    for (const std::string& server :
         std::vector<std::string>{"", ":43", "127.0.0.1:0", "no such host!", "a/b:43",
                                  std::string("localhost\0.example:43", 21)}) {
        const TProxiedExchange result = RunWhoisExchangeViaProxy(proxy, server, "x.com\r\n");
        EXPECT_EQ(result.Exchange.End, TExchangeEnd::NameLookupFailed) << '"' << server << '"';
        EXPECT_EQ(result.Fault, TProxyFault::None);
    }
}

TEST(ProxyExchangeTest, NoProxyInTheEnvironmentDoesNotBypassTheProxy) {
    TScopedEnv lower("no_proxy", "*");
    TScopedEnv upper("NO_PROXY", "*");
    TWatchedServer server;
    TMicrosocks socks(TMicrosocksOptions{"", "", "127.0.0.2"});
    ASSERT_TRUE(socks.Started()) << socks.Error();
    const TProxiedExchange result = RunWhoisExchangeViaProxy(
        ProxyAt(TProxyScheme::Socks5, socks.Port()), server.Address(), "x.com\r\n", TWhoisBounds());
    EXPECT_EQ(result.Exchange.End, TExchangeEnd::Closed) << result.Detail;
    EXPECT_EQ(server.Peers(), std::vector<std::string>{"127.0.0.2"});
}

TEST(ProxyExchangeTest, ADeadProxyIsSetAsideAndItsQueriesGoToTheOther) {
    TWatchedServer server;
    TRefusingPort dead;
    TMicrosocks socks(TMicrosocksOptions{"", "", "127.0.0.2"});
    ASSERT_TRUE(socks.Started()) << socks.Error();
    TProxyRotation rotation(
        {ProxyAt(TProxyScheme::Socks5, dead.Port()), ProxyAt(TProxyScheme::Socks5, socks.Port())});
    int answered = 0;
    int proxyFailures = 0;
    for (int i = 0; i < 5; ++i) {
        const auto pick = rotation.Next();
        ASSERT_TRUE(pick);
        const TProxiedExchange result =
            RunWhoisExchangeViaProxy(*pick->Proxy, server.Address(), "x.com\r\n", TWhoisBounds());
        rotation.Report(*pick, result.Fault);
        answered += result.Exchange.End == TExchangeEnd::Closed ? 1 : 0;
        proxyFailures += result.Fault == TProxyFault::Unreachable ? 1 : 0;
    }
    EXPECT_EQ(proxyFailures, 1);
    EXPECT_EQ(answered, 4);
    EXPECT_EQ(server.Peers(), std::vector<std::string>(4, "127.0.0.2"));
}

// --- What libcurl's failures mean ---------------------------------------------

// Failures the proxies on loopback above do not produce (or only by luck),
// read from the facts libcurl gives.
struct TClassifyCase {
    const char* Name;
    TProxiedFailureFacts Facts;
    TProxyFault Fault;
    TExchangeEnd End;
    int Errno = 0;
};

void PrintTo(const TClassifyCase& c, std::ostream* out) {
    *out << c.Name;
}

class ProxiedFailureTest : public ::testing::TestWithParam<TClassifyCase> {};

TEST_P(ProxiedFailureTest, IsThePartysWhoFailed) {
    const TClassifyCase& c = GetParam();
    const TProxiedFailure failure = ClassifyProxiedFailure(c.Facts);
    EXPECT_EQ(failure.Fault, c.Fault);
    EXPECT_EQ(failure.ServerEnd, c.End);
    EXPECT_EQ(failure.Errno, c.Errno);
}

TClassifyCase Curl(const char* name, CURLcode code, bool proxyReached, TProxyFault fault,
                   TExchangeEnd end = TExchangeEnd::OtherError) {
    return {name, {code, CURLPX_OK, 0, proxyReached}, fault, end};
}

TClassifyCase Socks(const char* name, long error, TProxyFault fault,
                    TExchangeEnd end = TExchangeEnd::OtherError, int errorNumber = 0) {
    return {name, {CURLE_PROXY, error, 0, true}, fault, end, errorNumber};
}

TClassifyCase Connect(const char* name, long status, TProxyFault fault,
                      TExchangeEnd end = TExchangeEnd::OtherError, int errorNumber = 0) {
    return {name, {CURLE_RECV_ERROR, CURLPX_OK, status, true}, fault, end, errorNumber};
}

constexpr TProxyFault None = TProxyFault::None;
constexpr TProxyFault Unreachable = TProxyFault::Unreachable;
constexpr TProxyFault Handshake = TProxyFault::HandshakeRefused;
constexpr TProxyFault Auth = TProxyFault::AuthRefused;

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxiedFailureTest,
    ::testing::Values(
        Curl("ProxyNameUnknown", CURLE_COULDNT_RESOLVE_PROXY, false, Unreachable),
        Curl("NoConnectionToTheProxyInTime", CURLE_OPERATION_TIMEDOUT, false, Unreachable),
        Curl("ServerNameUnknownHere", CURLE_COULDNT_RESOLVE_HOST, false, None,
             TExchangeEnd::NameLookupFailed),
        Curl("ProxyGaveNothing", CURLE_GOT_NOTHING, true, Handshake),
        Curl("ProxyBrokeOffASend", CURLE_SEND_ERROR, true, Handshake),
        Socks("HostUnreachable", CURLPX_REPLY_HOST_UNREACHABLE, None, TExchangeEnd::OtherError,
              EHOSTUNREACH),
        Socks("NetworkUnreachable", CURLPX_REPLY_NETWORK_UNREACHABLE, None,
              TExchangeEnd::OtherError, ENETUNREACH),
        Socks("ServerTimedOut", CURLPX_REPLY_TTL_EXPIRED, None, TExchangeEnd::OtherError,
              ETIMEDOUT),
        Socks("GeneralFailureOfTheRequest", CURLPX_REPLY_GENERAL_SERVER_FAILURE, None),
        Socks("ServerNameTooLong", CURLPX_LONG_HOSTNAME, None, TExchangeEnd::NameLookupFailed),
        Socks("ClosedDuringAuthentication", CURLPX_RECV_AUTH, Auth),
        Socks("NotAllowedByItsRules", CURLPX_REPLY_NOT_ALLOWED, Handshake),
        Socks("NoNamesAccepted", CURLPX_REPLY_ADDRESS_TYPE_NOT_SUPPORTED, Handshake),
        Socks("CommandNotSupported", CURLPX_REPLY_COMMAND_NOT_SUPPORTED, Handshake),
        Socks("NotSocks5", CURLPX_BAD_VERSION, Handshake),
        Socks("ClosedDuringTheHandshake", CURLPX_CLOSED, Handshake),
        Connect("MethodNotAllowed", 405, Handshake),
        Connect("ServiceUnavailable", 503, None, TExchangeEnd::Refused),
        Connect("GatewayTimeout", 504, None, TExchangeEnd::OtherError, ETIMEDOUT)),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
