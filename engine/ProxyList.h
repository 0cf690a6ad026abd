#pragma once

// Proxies as the user writes them: `socks5://host:port` (names resolved
// here), `socks5h://host:port` (names resolved by the proxy) and
// `http://host:port` (HTTP CONNECT), each optionally with `user:password@`
// (percent-encoded). A password never leaves this program's memory: every
// text meant for people, logs or files writes a proxy as
// MaskedProxyUrl does, and error texts mask the lines they quote.
// No Qt here.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class TProxyScheme {
    Socks5,  // SOCKS5, the WHOIS server's name resolved here
    Socks5h, // SOCKS5, the name handed to the proxy to resolve
    Http,    // an HTTP proxy asked to CONNECT
};

struct TProxy {
    TProxyScheme Scheme = TProxyScheme::Socks5;
    std::string Host; // a lower-case host name or a dotted IPv4 address
    int Port = 0;     // 1 to 65535
    std::string User; // percent-decoded; empty: no authentication
    std::string Password;

    bool operator==(const TProxy&) const = default;
};

// What went wrong with a proxy itself, as against the server behind it. Only
// these set a proxy aside; a server that refuses, stays silent or resets
// through a proxy is that server's failure.
enum class TProxyFault {
    None,
    Unreachable,      // no connection to the proxy (refused, no route, its name unknown)
    HandshakeRefused, // the proxy would not or could not speak its protocol with us
    AuthRefused,      // the proxy refused the user name and password, or asked for them
};

// "socks5", "socks5h" or "http".
std::string_view ProxySchemeName(TProxyScheme scheme);

// `scheme://host:port` or `scheme://user:***@host:port`, the user name
// percent-encoded where it must be. The one way a proxy is written for
// people; also the proxy's key for pacing and set-aside.
std::string MaskedProxyUrl(const TProxy& proxy);

// A text that did not parse as a proxy, fit to quote in an error: what may be
// a password (after the first ':' of whatever precedes the last '@') is ***,
// control bytes are '?'.
std::string MaskedProxyText(std::string_view text);

// One URL exactly (no blanks around it). Either Proxy or Error ("no port
// after the host (write host:port)") is set.
struct TProxyParse {
    std::optional<TProxy> Proxy;
    std::string Error;
};
TProxyParse ParseProxyUrl(std::string_view text);

// The proxy's fault in a few words: "proxy socks5://h:1080 unreachable".
std::string DescribeProxyFault(TProxyFault fault, const TProxy& proxy);

// A line of a proxy list that holds no usable proxy.
struct TProxyLineError {
    int Line = 0;     // from 1
    std::string Text; // the line, masked
    std::string Why;
};

// "line 3: \"socks5://bob:***@proxy.example\": no port after the host (write host:port)"
std::string DescribeProxyLineError(const TProxyLineError& error);

// A list of proxies read from text: one per line, blank lines and lines whose
// first non-blank character is '#' ignored, blanks around a URL and a
// comment after it (" # office") allowed. A proxy named twice is an error on
// its second line. FileError is set when a file could not be read at all.
struct TProxyListReading {
    std::vector<TProxy> Proxies;
    std::vector<TProxyLineError> Errors;
    std::string FileError;

    bool Ok() const { return Errors.empty() && FileError.empty(); }
};

// The lines of a settings field or a file's content (LF or CR LF).
TProxyListReading ReadProxyLines(std::string_view text);
// A proxy file: ReadProxyLines of its content; a file that cannot be read or
// is larger than MaxProxyFileBytes gets FileError.
TProxyListReading ReadProxyFile(const std::string& path);

inline constexpr std::size_t MaxProxyFileBytes = 1u << 20;

// A host name (letters, digits, '-', '_' in dot-separated labels of at most
// 63 bytes, 253 in all) or a dotted IPv4 address: what may be put into a URL
// or handed to a proxy as it is.
bool IsPlainHostName(std::string_view host);
