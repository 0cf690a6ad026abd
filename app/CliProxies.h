#pragma once

// The proxy options that check and lookup share: --proxy URL (repeatable)
// and --proxy-file FILE (one per line, '#' comments), read into the
// rotation the command's queries take their proxies from. Every text they
// print writes a proxy masked.

#include "engine/ProxyRotation.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// How the options read in a command's usage text.
inline constexpr const char* ProxyOptionsUsage =
    "  --proxy URL        ask every server through this proxy: socks5://host:port,\n"
    "                     socks5h://host:port (the proxy resolves server names) or\n"
    "                     http://host:port (CONNECT), each optionally with\n"
    "                     user:password@ before the host; repeat it for more, and\n"
    "                     each query takes the next usable one in turn (a proxy that\n"
    "                     fails is set aside for 30 s, doubling, at most 10 minutes);\n"
    "                     shown as socks5://user:***@host:port, never with a password\n"
    "  --proxy-file FILE  the proxies of FILE too, one URL per line ('#' comments)\n";

// The options in the order given.
struct TProxyOptions {
    struct TSource {
        bool IsFile = false;
        std::string Text; // the URL or the file's path
    };
    std::vector<TSource> Sources;

    // Takes args[i] when it is --proxy or --proxy-file, with its value (i then
    // moves past it). True when it was one; error is set when its value is
    // missing.
    bool Take(const std::vector<std::string>& args, std::size_t& i,
              std::optional<std::string>& error);
};

// The rotation over every proxy given, none when there are none; or nothing
// with error set ("--proxy-file p.txt: line 3: ...", the line masked) when
// a URL or a line is not a proxy, a proxy is named twice or a file cannot be
// read.
std::optional<std::shared_ptr<TProxyRotation>> ReadProxyOptions(const TProxyOptions& options,
                                                                std::string& error);
