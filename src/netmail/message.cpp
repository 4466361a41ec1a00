// The stored message header: its fields decoded byte by byte, the message
// buffer, and the reads and writes of a message file.
#include "netmail/message.h"

#include <cstdio>

#include "platform/little_endian.h"

// Holds one message at a time in a shared buffer, picks texts and words out of a header by fixed
// offsets, and reads or writes back the span from the subject through the attribute word. Each
// read_message() overwrites the buffer, so what is still needed of the earlier header must be
// copied first.
std::array<std::uint8_t, message_buffer_size> message_buffer;

std::string_view header_text(const std::uint8_t* header, TextField field)
{
    return text_in_field(header, field);
}

std::uint16_t header_word(const std::uint8_t* header, std::size_t offset)
{
    return get_u16le(header + offset);
}

bool is_in_transit_file_attach(std::uint16_t attribute)
{
    return (attribute & attribute_recd) == 0 && (attribute & attribute_in_transit) != 0 &&
           (attribute & attribute_file_attached) != 0 && (attribute & attribute_sent) == 0;
}

std::string address_text(std::uint16_t net, std::uint16_t node)
{
    char text[18];
    // Two numbers of five digits, the slash and the zero byte take 12 bytes, so 18 are enough; net
    // 1, node 23 gives 00001/00023.
    std::snprintf(text, sizeof text, "%05u/%05u", unsigned(net), unsigned(node));
    return text;
}

std::uint16_t reattached_attribute(std::uint16_t attribute, bool kill)
{
    attribute |= attribute_local;
    if (kill)
        attribute |= attribute_kill_sent;
    else
        attribute &= std::uint16_t(~attribute_kill_sent);
    return attribute;
}

long read_message(DosFile& file)
{
    return dos_read(file, message_buffer.data(), message_buffer.size());
}

int read_written_span(DosFile& file, std::uint8_t* span)
{
    // A short read counts as a failure too.
    return dos_read_at(file, span, written_span_size, subject_offset) == long(written_span_size)
               ? 1
               : 0;
}

int write_subject_and_attribute(DosFile& file, const std::uint8_t* header)
{
    return dos_write_at(file, header + subject_offset, written_span_size, subject_offset);
}
