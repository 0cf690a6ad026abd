#include "engine/ProxyList.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Every password in these tables holds "secret", which no text meant for
// people may show.
constexpr const char* Secret = "secret";

struct TUrlCase {
    const char* Name;
    std::string Text;
    bool Valid;
    // Valid: the proxy read, and how every output writes it.
    TProxyScheme Scheme = TProxyScheme::Socks5;
    std::string Host = "";
    int Port = 0;
    std::string User = "";
    std::string Password = "";
    std::string Masked = "";
    // Invalid: the start of the reason, and the line as an error quotes it.
    std::string Why = "";
    std::string Quoted = "";
};

TUrlCase Valid(const char* name, std::string text, TProxyScheme scheme, std::string host, int port,
               std::string user, std::string password, std::string masked) {
    return TUrlCase{name,
                    text,
                    true,
                    scheme,
                    std::move(host),
                    port,
                    std::move(user),
                    std::move(password),
                    std::move(masked)};
}

TUrlCase Invalid(const char* name, std::string text, std::string why, std::string quoted = "") {
    TUrlCase c{name, text, false};
    c.Why = std::move(why);
    c.Quoted = quoted.empty() ? text : std::move(quoted);
    return c;
}

void PrintTo(const TUrlCase& c, std::ostream* out) {
    *out << c.Name;
}

class ProxyUrlTest : public ::testing::TestWithParam<TUrlCase> {};

TEST_P(ProxyUrlTest, ReadsOrSaysWhyNot) {
    const TUrlCase& c = GetParam();
    const TProxyParse parse = ParseProxyUrl(c.Text);
    ASSERT_EQ(parse.Proxy.has_value(), c.Valid) << parse.Error;
    if (c.Valid) {
        EXPECT_EQ(parse.Error, "");
        EXPECT_EQ(parse.Proxy->Scheme, c.Scheme);
        EXPECT_EQ(parse.Proxy->Host, c.Host);
        EXPECT_EQ(parse.Proxy->Port, c.Port);
        EXPECT_EQ(parse.Proxy->User, c.User);
        EXPECT_EQ(parse.Proxy->Password, c.Password);
        const std::string masked = MaskedProxyUrl(*parse.Proxy);
        EXPECT_EQ(masked, c.Masked);
        // What is written for people reads back as the same proxy, password aside.
        const TProxyParse again = ParseProxyUrl(masked);
        ASSERT_TRUE(again.Proxy) << again.Error;
        EXPECT_EQ(MaskedProxyUrl(*again.Proxy), masked);
        for (TProxyFault fault :
             {TProxyFault::Unreachable, TProxyFault::HandshakeRefused, TProxyFault::AuthRefused}) {
            EXPECT_EQ(DescribeProxyFault(fault, *parse.Proxy).find(Secret), std::string::npos);
        }
    } else {
        EXPECT_TRUE(parse.Error.starts_with(c.Why)) << parse.Error;
        EXPECT_EQ(MaskedProxyText(c.Text), c.Quoted);
        EXPECT_EQ(parse.Error.find(Secret), std::string::npos) << parse.Error;
    }
}

const std::string Long255(255, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyUrlTest,
    ::testing::Values(
        Valid("Socks5", "socks5://127.0.0.1:1080", TProxyScheme::Socks5, "127.0.0.1", 1080, "", "",
              "socks5://127.0.0.1:1080"),
        Valid("Socks5h", "socks5h://proxy.example:1080", TProxyScheme::Socks5h, "proxy.example",
              1080, "", "", "socks5h://proxy.example:1080"),
        Valid("Http", "http://proxy.example:3128", TProxyScheme::Http, "proxy.example", 3128, "",
              "", "http://proxy.example:3128"),
        Valid("CaseAndTrailingSlash", "HTTP://Proxy.Example:3128/", TProxyScheme::Http,
              "proxy.example", 3128, "", "", "http://proxy.example:3128"),
        Valid("UserAndPassword", "socks5://bob:secret@10.0.0.1:1080", TProxyScheme::Socks5,
              "10.0.0.1", 1080, "bob", "secret", "socks5://bob:***@10.0.0.1:1080"),
        Valid("PercentEncoded", "socks5h://b%40b:%73ecret%3A%25%2f@h:1", TProxyScheme::Socks5h, "h",
              1, "b@b", "secret:%/", "socks5h://b%40b:***@h:1"),
        Valid("ColonInPassword", "http://bob:secret:2@h:8080", TProxyScheme::Http, "h", 8080, "bob",
              "secret:2", "http://bob:***@h:8080"),
        Valid("AtInPasswordSplitAtTheLast", "http://bob:p@secret@h:8080", TProxyScheme::Http, "h",
              8080, "bob", "p@secret", "http://bob:***@h:8080"),
        Valid("HighestPortUnderscoreHyphen", "socks5://u_1:secret@my_host-1.example:65535",
              TProxyScheme::Socks5, "my_host-1.example", 65535, "u_1", "secret",
              "socks5://u_1:***@my_host-1.example:65535"),
        Valid("LongestCredentials", "socks5://" + Long255 + ":" + Long255 + "@h:1",
              TProxyScheme::Socks5, "h", 1, Long255, Long255, "socks5://" + Long255 + ":***@h:1"),
        Invalid("Empty", "", "no proxy URL"), Invalid("NoScheme", "127.0.0.1:1080", "no scheme"),
        Invalid("NoSchemeWithPassword", "bob:secret@127.0.0.1:1080", "no scheme",
                "bob:***@127.0.0.1:1080"),
        Invalid("Socks4", "socks4://h:1080", "the scheme is not one of socks5, socks5h, http"),
        Invalid("Https", "https://bob:secret@h:443", "the scheme is not one of",
                "https://bob:***@h:443"),
        Invalid("NoPort", "socks5://bob:secret@h", "no port after the host", "socks5://bob:***@h"),
        Invalid("EmptyPort", "socks5://h:", "the port is not a number from 1 to 65535"),
        Invalid("PortZero", "socks5://h:0", "the port is not a number"),
        Invalid("PortTooHigh", "socks5://h:65536", "the port is not a number"),
        Invalid("PortNotDigits", "socks5://h:10a0", "the port is not a number"),
        Invalid("NoHost", "socks5://:1080", "no host before the port"),
        Invalid("Ipv6", "socks5://[::1]:1080", "IPv6 addresses are not supported"),
        Invalid("HyphenFirst", "socks5://-h:1", "the host is not a host name"),
        Invalid("EmptyLabel", "socks5://a..b:1", "the host is not a host name"),
        Invalid("AddressPartOver255", "socks5://300.1.1.1:1", "the host is not a host name"),
        Invalid("ShortAddress", "socks5://127.1:1", "the host is not a host name"),
        Invalid("HostTooLong", "socks5://" + std::string(250, 'a') + ".com:1",
                "the host is not a host name"),
        Invalid("Path", "socks5://h:1/path", "a path, query or fragment"),
        Invalid("Query", "http://h:1?x=1", "a path, query or fragment"),
        Invalid("UserWithoutPassword", "socks5://secret@h:1", "a user name without a password",
                "socks5://***@h:1"),
        Invalid("EmptyUser", "socks5://:secret@h:1", "an empty user name", "socks5://:***@h:1"),
        Invalid("EmptyPassword", "socks5://bob:@h:1", "an empty password", "socks5://bob:***@h:1"),
        Invalid("BadEscape", "socks5://bob:secret%zz@h:1", "a '%' in the password",
                "socks5://bob:***@h:1"),
        Invalid("EscapeCutShort", "socks5://bob:secret%4@h:1", "a '%' in the password",
                "socks5://bob:***@h:1"),
        Invalid("ZeroByte", "socks5://bob:secret%00@h:1", "a zero byte (%00) in the password",
                "socks5://bob:***@h:1"),
        Invalid("PasswordTooLong", "socks5://bob:secret" + Long255 + "@h:1",
                "a password longer than 255 bytes", "socks5://bob:***@h:1"),
        Invalid("BlankInPassword", "socks5://bob:se cret@h:1", "a blank or control character",
                "socks5://bob:***@h:1"),
        Invalid("ControlBytesShownAsQuestionMarks", "socks5://h\x1b[2J:1",
                "the host is not a host name", "socks5://h?[2J:1")),
    [](const auto& info) { return std::string(info.param.Name); });

// --- Lists ----------------------------------------------------------------

struct TListCase {
    const char* Name;
    std::string Text;
    std::vector<std::string> Proxies; // masked, in order
    std::vector<std::string> Errors;  // DescribeProxyLineError's texts
};

void PrintTo(const TListCase& c, std::ostream* out) {
    *out << c.Name;
}

class ProxyLinesTest : public ::testing::TestWithParam<TListCase> {};

TEST_P(ProxyLinesTest, ReadsEveryLine) {
    const TListCase& c = GetParam();
    const TProxyListReading reading = ReadProxyLines(c.Text);
    std::vector<std::string> proxies;
    for (const TProxy& proxy : reading.Proxies) {
        proxies.push_back(MaskedProxyUrl(proxy));
    }
    std::vector<std::string> errors;
    for (const TProxyLineError& error : reading.Errors) {
        errors.push_back(DescribeProxyLineError(error));
    }
    EXPECT_EQ(proxies, c.Proxies);
    EXPECT_EQ(errors, c.Errors);
    EXPECT_EQ(reading.Ok(), c.Errors.empty());
    EXPECT_EQ(reading.FileError, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyLinesTest,
    ::testing::Values(
        TListCase{"Nothing", "", {}, {}},
        TListCase{"OnlyCommentsAndBlanks", "# office\n\n   \t\n  # second\n", {}, {}},
        TListCase{"CommentsBlanksCrLfBomAndTrailingComments",
                  "\xEF\xBB\xBF# proxies\r\nsocks5://a:1\r\n\r\n  http://bob:secret@b:2  # home\r\n"
                  "\tsocks5h://c:3\t#\r\nsocks5://d:4",
                  {"socks5://a:1", "http://bob:***@b:2", "socks5h://c:3", "socks5://d:4"},
                  {}},
        TListCase{"ErrorsNameTheirLinesAndMaskPasswords",
                  "socks5://a:1\n# comment\nsocks5://bob:secret@b\n\nftp://c:3\nhttp://d:4\n",
                  {"socks5://a:1", "http://d:4"},
                  {"line 3: \"socks5://bob:***@b\": no port after the host (write host:port)",
                   "line 5: \"ftp://c:3\": the scheme is not one of socks5, socks5h, http"}},
        TListCase{"TextAfterTheUrl",
                  "socks5://a:1 socks5://b:2\n",
                  {},
                  {"line 1: \"socks5://a:1 socks5://b:2\": text after the URL that is not a # "
                   "comment"}},
        TListCase{"TheSameProxyTwice",
                  "socks5://bob:secret@a:1\nsocks5h://a:1\nSOCKS5://bob:secret2@A:1/\n",
                  {"socks5://bob:***@a:1", "socks5h://a:1"},
                  {"line 3: \"SOCKS5://bob:***@A:1/\": the same proxy as line 1"}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ProxyFileTest, ReadsAFileAndRefusesWhatIsNoList) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    std::ofstream(base + "/good.txt") << "# two\nsocks5://a:1\nhttp://b:2\n";
    std::ofstream(base + "/bad.txt") << "socks5://a:1\nsocks5://b\n";
    std::ofstream(base + "/big.txt") << std::string(MaxProxyFileBytes + 1, '#');

    const TProxyListReading good = ReadProxyFile(base + "/good.txt");
    EXPECT_TRUE(good.Ok());
    EXPECT_EQ(good.Proxies.size(), 2u);

    const TProxyListReading bad = ReadProxyFile(base + "/bad.txt");
    EXPECT_FALSE(bad.Ok());
    ASSERT_EQ(bad.Errors.size(), 1u);
    EXPECT_EQ(bad.Errors[0].Line, 2);

    for (const std::string& path : {base + "/missing.txt", base, base + "/big.txt"}) {
        const TProxyListReading reading = ReadProxyFile(path);
        EXPECT_FALSE(reading.Ok()) << path;
        EXPECT_TRUE(reading.Proxies.empty()) << path;
        EXPECT_NE(reading.FileError.find(path), std::string::npos) << reading.FileError;
    }
}

} // namespace
