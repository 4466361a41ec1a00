// The stored message header: fields decoded from literal bytes, the
// candidate test, the re-attached attribute word and the file accesses.
#include "netmail/message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/message_bytes.h"
#include "support/program_run.h"

namespace
{

// Checks how the stored message header decodes and how a message file is read and written back.
// The header tests overlay literal bytes on a sample header and decode them through bytes_of,
// which only views the string's storage, so the string must outlive the pointer. The file tests go
// through scratch files and one shared buffer: read_message fills it, and the write takes the
// changed header from it.
const std::uint8_t* bytes_of(const std::string& bytes)
{
    return reinterpret_cast<const std::uint8_t*>(bytes.data());
}

TEST(MessageHeader, FieldsDecodeFromTheirBytes)
{
    std::string header = sample_header();
    // The decoders get a bare pointer without a length, so a sample of the wrong size must end the
    // test before they read from it.
    ASSERT_EQ(header_size, header.size());
    const std::uint8_t* h = bytes_of(header);
    EXPECT_EQ("Ann Sender", header_text(h, from_user_name_field));
    EXPECT_EQ("Bob Receiver", header_text(h, to_user_name_field));
    EXPECT_EQ("PKT1.ARC, PKT2.ARC", header_text(h, subject_field));
    EXPECT_EQ("22 Dec 24  14:20:00", header_text(h, date_time_field));
    EXPECT_EQ(1, header_word(h, dest_node_offset));
    EXPECT_EQ(7, header_word(h, orig_node_offset));
    EXPECT_EQ(250, header_word(h, orig_net_offset));
    EXPECT_EQ(100, header_word(h, dest_net_offset));
    EXPECT_EQ(0x0030, header_word(h, attribute_offset));

    // Four bytes cover two neighbouring words, each stored low byte first: FF FF reads as 65535,
    // not -1, and 34 12 as 0x1234.
    std::string high = with_bytes(header, orig_net_offset, "\xFF\xFF\x34\x12"sv);
    EXPECT_EQ(65535, header_word(bytes_of(high), orig_net_offset));
    EXPECT_EQ(0x1234, header_word(bytes_of(high), dest_net_offset));
}

TEST(MessageHeader, TextWithoutZeroIsReadToItsWidth)
{
    std::string full(36, 'N');
    std::string header = with_bytes(sample_header(), to_user_name_offset, full);
    EXPECT_EQ(full, header_text(bytes_of(header), to_user_name_field));
    // What follows a zero byte inside the field carries no meaning.
    header = with_bytes(header, to_user_name_offset, "Bo\0Receiver"sv);
    EXPECT_EQ("Bo", header_text(bytes_of(header), to_user_name_field));
}

struct CandidateCase {
    std::uint16_t attribute;
    bool candidate;
};

TEST(MessageHeader, InTransitFileAttachWithRecdAndSentClear)
{
    // Bits 0x0020 and 0x0010 must both be set, and 0x0004 and 0x0008 both clear. So 0x0034 fails
    // on 0x0004, and 0x0110 fails because 0x0020 is missing.
    constexpr CandidateCase cases[] = {
        {0x0030, true},  // InTransit | FileAttached
        {0xFF73, true},  // every bit that does not matter set as well
        {0x0034, false}, // Recd
        {0x0038, false}, // Sent
        {0x0010, false}, // no InTransit
        {0x0020, false}, // no FileAttached
        {0x0110, false}, // a local file-attach message
        {0x0000, false},
    };
    for (const CandidateCase& c : cases) {
        SCOPED_TRACE(c.attribute);
        EXPECT_EQ(c.candidate, is_in_transit_file_attach(c.attribute));
    }
}

TEST(MessageHeader, AddressTextsAreUnsignedAndZeroPadded)
{
    EXPECT_EQ("00250/00007", address_text(250, 7));
    EXPECT_EQ("65535/00000", address_text(65535, 0));
    EXPECT_EQ("00000/65535", address_text(0, 65535));
}

struct AttributeCase {
    std::uint16_t before;
    bool kill;
    std::uint16_t after;
};

TEST(MessageHeader, ReattachedAttributeSetsLocalAndKillSentBySetting)
{
    // Bit 0x0100 is set in every result, while 0x0080 follows the kill flag whatever it was
    // before: 0x00B0 without kill loses 0x0080, gains 0x0100 and becomes 0x0130.
    constexpr AttributeCase cases[] = {
        {0x0030, false, 0x0130}, {0x0030, true, 0x01B0},
        {0x00B0, false, 0x0130}, // KillSent cleared where the message had it
        {0x01B0, true, 0x01B0},  {0xFE73, false, 0xFF73}, // every other bit carried
    };
    for (const AttributeCase& c : cases) {
        SCOPED_TRACE(c.before);
        EXPECT_EQ(c.after, reattached_attribute(c.before, c.kill));
    }
}

// A file longer than the buffer: one read of the buffer's size, and the
// write changes only the subject and the attribute word.
TEST(MessageFile, LongFileIsReadToTheBufferAndWrittenInTwoPlaces)
{
    ScratchDir scratch;
    std::string text;
    for (int i = 0; text.size() < 12000; ++i)
        text += "line " + std::to_string(i) + "\r";
    std::string original = sample_header() + text;
    std::string path = (scratch.path / "1.MSG").string();
    write_file_bytes(path, original);

    DosFile file = host_open(path, DosAccess::read_write);
    ASSERT_TRUE(file.is_open());
    // The count returned is the buffer's size, not the file's length. It is asserted because the
    // comparison below relies on a full buffer.
    ASSERT_EQ(long(message_buffer_size), read_message(file));
    EXPECT_EQ(0, std::memcmp(message_buffer.data(), original.data(), message_buffer_size));

    std::string changed = with_attribute(with_subject(original, "C:\\F\\PKT1.ARC"), "\x30\x01"sv);
    // Only the header part of the buffer is replaced; the text after it is still what the read
    // left there.
    std::copy(changed.begin(), changed.begin() + long(header_size), message_buffer.begin());
    EXPECT_EQ(1, write_subject_and_attribute(file, message_buffer.data()));
    EXPECT_EQ(1, dos_close(file));
    // The whole file is compared, so a write that cut off or altered the text beyond the buffer
    // would show here.
    EXPECT_EQ(changed, read_file_bytes(path));
}

TEST(MessageFile, ShortAndHeaderOnlyFilesReadWhole)
{
    ScratchDir scratch;
    // A file shorter than the buffer gives its own length as the count, down to 0 for an empty
    // one, so a short message can be told by that number.
    for (std::size_t size : {std::size_t(0), std::size_t(100), header_size}) {
        SCOPED_TRACE(size);
        std::string path = (scratch.path / "2.MSG").string();
        write_file_bytes(path, sample_message().substr(0, size));
        DosFile file = host_open(path, DosAccess::read_write);
        ASSERT_TRUE(file.is_open());
        EXPECT_EQ(long(size), read_message(file));
    }
}

} // namespace
