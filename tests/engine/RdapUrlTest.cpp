// How RDAP URLs are judged: whether an answer came from under the base asked,
// read as the server reads its URL, and which bases registry data may name.
// Decisions on text only: nothing here connects anywhere.

#include "engine/RdapUrl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TUnderCase {
    const char* Url;
    bool Under;
};

// Under "https://rdap.example/rdap/" as the server reads it: host in any
// case and the default port are the same place; the path is decoded once and
// its dot segments resolved, and its case counts; what cannot be judged is
// not under.
TEST(RdapUrlTest, AnAnswersUrlIsUnderTheBaseAsTheServerReadsIt) {
    const std::string base = "https://rdap.example/rdap/";
    const TUnderCase cases[] = {
        {"https://rdap.example/rdap/domain/x.com", true},
        {"https://RDAP.Example/rdap/domain/x.com", true},
        {"https://rdap.example:443/rdap/domain/x.com", true},
        {"https://rdap.example/rdap/./domain/x.com", true},
        {"https://rdap.example/rdap/a/../domain/x.com", true},
        {"https://rdap.example/rdap/%64omain/x.com", true},
        {"https://rdap.example/rdap/domain/x.com?x=1", true},
        {"https://rdap.example/RDAP/domain/x.com", false},
        {"https://rdap.example/rdap/../other/domain/x.com", false},
        {"https://rdap.example/rdap/%2e%2e/other/domain/x.com", false},
        {"https://rdap.example/rdap/%2E%2E/other/domain/x.com", false},
        {"https://rdap.example/rdap/.%2e/other/domain/x.com", false},
        {"https://rdap.example/rdap%2fdomain/x.com", false},
        {"https://rdap.example/rdap/a%5c..%5cdomain/x.com", false},
        {"https://rdap.example/rdap\\domain/x.com", false},
        {"https://rdap.example/rdap/%zz/x.com", false},
        {"https://rdap.example/rdapx/domain/x.com", false},
        {"https://rdap.example/rdap", false},
        {"http://rdap.example/rdap/domain/x.com", false},
        {"https://rdap.example:8443/rdap/domain/x.com", false},
        {"https://rdap.example.other/rdap/domain/x.com", false},
        {"https://other.example/rdap/domain/x.com", false},
        {"not a url", false},
        {"", false},
    };
    for (const TUnderCase& c : cases)
        EXPECT_EQ(IsUrlUnderBase(c.Url, base), c.Under) << c.Url;
    // The override's plain-http server on loopback, and a base without its '/'.
    EXPECT_TRUE(
        IsUrlUnderBase("http://127.0.0.1:4321/own/domain/x.com", "http://127.0.0.1:4321/own/"));
    EXPECT_FALSE(
        IsUrlUnderBase("http://127.0.0.1:4322/own/domain/x.com", "http://127.0.0.1:4321/own/"));
    EXPECT_TRUE(IsUrlUnderBase("https://r.example/v1/domain/x", "https://r.example/v1"));
    EXPECT_FALSE(IsUrlUnderBase("https://r.example/v10/domain/x", "https://r.example/v1"));
}

struct TBaseCase {
    const char* Base;
    const char* Problem; // part of the refusal; "" when the base stands
};

// A base from data names a public registry's service by its host name: no
// address of any form, no user name, no port but 443.
TEST(RdapUrlTest, ABaseFromDataNamesAHostOnPort443) {
    const TBaseCase cases[] = {
        {"https://rdap.example/rdap/", ""},
        {"https://RDAP.Example/", ""},
        {"https://rdap.example:443/v1/", ""},
        {"http://rdap.cctld.example/", ""}, // plain http is refused when asked
        {"https://127.0.0.1:18443/rdap/", "names an address, not a host name"},
        {"https://127.0.0.1/rdap/", "names an address"},
        {"https://127.1/", "names an address"},
        {"https://2130706433/", "names an address"},
        {"https://0x7f000001/", "names an address"},
        {"https://10.1.2.3/", "names an address"},
        {"https://[::1]/", "names an address"},
        {"https://[fe80::1]:443/", "names an address"},
        {"https://rdap.example:8443/", "names port 8443; RDAP is asked on port 443 only"},
        {"https://rdap.example:80/", "names port 80"},
        {"https://user@rdap.example/", "carries a user name"},
        {"https://user:secret@rdap.example/", "carries a user name"},
        {"https://rdap_example/", "names no host name"},
        {"https://-rdap.example/", "names no host name"},
        {"ftp://rdap.example/", "is not an http(s) URL"},
        {"https://", "is not an http(s) URL"},
    };
    for (const TBaseCase& c : cases) {
        const std::string problem = RdapBaseFormProblem(c.Base);
        if (*c.Problem == '\0')
            EXPECT_EQ(problem, "") << c.Base;
        else
            EXPECT_NE(problem.find(c.Problem), std::string::npos) << c.Base << ": " << problem;
    }
}

} // namespace
