// The command lines qelt-status refuses with status 2, and the one line of standard error it says
// for each before its usage line. One table for both platforms: the Linux suite (tests/status) and
// the Windows suite under Wine (tests/wine/status) each run it through their own child process.
#pragma once

#include <string>
#include <vector>

struct UsageError {
    std::vector<std::string> args;
    std::string error; // the line before the usage line
};

inline const char kStatusUsage[] = "usage: qelt-status [--json | --format text|json|waybar] [--watch] [--no-path]";

inline std::vector<UsageError> usageErrors()
{
    const std::string tooLong(5000, 'a');
    return {
        {{"--bogus"}, "qelt-status: unknown option '--bogus'"},
        {{"stray"}, "qelt-status: unexpected argument 'stray'"},
        {{"two words"}, "qelt-status: unexpected argument 'two words'"},
        {{"--json", "-x"}, "qelt-status: unknown option '-x'"},
        {{"--watch", "-x"}, "qelt-status: unknown option '-x'"},
        {{"--format"}, "qelt-status: --format needs text, json or waybar"},
        {{"--format", "xml"}, "qelt-status: unknown format 'xml' (text, json or waybar)"},
        {{"--format=yaml"}, "qelt-status: unknown format 'yaml' (text, json or waybar)"},
        // What is echoed stays on one line and cannot drive the terminal.
        {{"line\nbreak"}, "qelt-status: unexpected argument 'line\\x0abreak'"},
        {{"\x1b]0;title\x07"}, "qelt-status: unexpected argument '\\x1b]0;title\\x07'"},
        {{"--format=\ttab\x7f"}, "qelt-status: unknown format '\\x09tab\\x7f' (text, json or waybar)"},
        {{tooLong}, "qelt-status: unexpected argument '" + tooLong.substr(0, 64) + "...'"},
        {{"--" + tooLong}, "qelt-status: unknown option '--" + tooLong.substr(0, 62) + "...'"},
    };
}
