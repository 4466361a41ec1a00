// Letter case as DOS and the program's texts know it: only A to Z and a to z
// change; every other byte, the code page's own letters among them, stays.
#pragma once

#include <string>
#include <string_view>

inline char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

inline char ascii_upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

inline std::string ascii_lowered(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered)
        c = ascii_lower(c);
    return lowered;
}

inline std::string ascii_uppered(std::string_view text)
{
    std::string uppered(text);
    for (char& c : uppered)
        c = ascii_upper(c);
    return uppered;
}

inline bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}
