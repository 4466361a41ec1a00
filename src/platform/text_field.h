// Zero-terminated text fields of the fixed layouts (the settings record, the
// stored message header), read byte by byte as little_endian.h reads words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

/// Where a text field lies in its layout.
struct TextField {
    std::size_t offset;
    std::size_t width; // bytes, the terminating zero included
};

/// The text of a field: up to its zero byte, or its whole width without one.
inline std::string_view text_in_field(const std::uint8_t* bytes, TextField field)
{
    const char* start = reinterpret_cast<const char*>(bytes + field.offset);
    const void* zero = std::memchr(start, 0, field.width);
    std::size_t length = zero ? std::size_t(static_cast<const char*>(zero) - start) : field.width;
    return {start, length};
}
