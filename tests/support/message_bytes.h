// Literal stored-message bytes for the message tests: one sample header and
// ways to change single fields of it by their bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

using namespace std::string_view_literals;

/// A text and zero bytes up to width.
inline std::string padded(std::string_view text, std::size_t width)
{
    std::string field(text);
    field.resize(width, '\0');
    return field;
}

/// A candidate from 250/7 to 100/1 (InTransit | FileAttached), subject
/// "PKT1.ARC, PKT2.ARC".
inline std::string sample_header()
{
    return padded("Ann Sender", 36) + padded("Bob Receiver", 36) +
           padded("PKT1.ARC, PKT2.ARC", 72) + padded("22 Dec 24  14:20:00", 20) +
           std::string("\x00\x00"         // timesRead
                       "\x01\x00"         // destNode 1
                       "\x07\x00"         // origNode 7
                       "\x00\x00"         // cost
                       "\xFA\x00"         // origNet 250
                       "\x64\x00"         // destNet 100
                       "\x00\x00\x00\x00" // fill
                       "\x00\x00\x00\x00" //
                       "\x00\x00"         // replyTo
                       "\x30\x00"         // Attribute: InTransit | FileAttached
                       "\x00\x00",        // nextReply
                       26);
}

inline constexpr std::string_view sample_text =
    "\x01INTL 1:100/1 1:250/7\rHere are the files.\r\0"sv;

/// bytes with other bytes put in at offset.
inline std::string with_bytes(std::string bytes, std::size_t offset, std::string_view part)
{
    bytes.replace(offset, part.size(), part);
    return bytes;
}

/// bytes with a text field of the given width replaced.
inline std::string with_text(std::string bytes, std::size_t offset, std::size_t width,
                             std::string_view text)
{
    return with_bytes(std::move(bytes), offset, padded(text, width));
}

inline std::string with_subject(std::string bytes, std::string_view subject)
{
    return with_text(std::move(bytes), 72, 72, subject);
}

inline std::string with_attribute(std::string bytes, std::string_view two_bytes)
{
    return with_bytes(std::move(bytes), 186, two_bytes);
}

/// The sample header followed by the sample text.
inline std::string sample_message()
{
    return sample_header() + std::string(sample_text);
}
