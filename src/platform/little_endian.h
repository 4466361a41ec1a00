// 16-bit little-endian words of the fixed DOS layouts, byte by byte.
#pragma once

#include <cstdint>

inline std::uint16_t get_u16le(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

inline void put_u16le(std::uint8_t* p, std::uint16_t value)
{
    p[0] = std::uint8_t(value);
    p[1] = std::uint8_t(value >> 8);
}
