// The report lines of a re-attached message: the formats, signed address
// numbers, and remote texts kept from driving the terminal.
#include "netmail/report.h"

#include <gtest/gtest.h>

#include <string>

#include "support/message_bytes.h"

namespace
{

// Checks the exact text of reports and notices as it reaches standard output. The helper captures
// the output while a report is built from raw header bytes and printed, always under the same
// message path; its empty last argument leaves the report at four lines. Each test compares the
// complete string, so a changed space or line break fails.
std::string printed_report(const std::string& header)
{
    testing::internal::CaptureStdout();
    print_report(forwarding_report("C:\\Msg\\Net\\12.MSG",
                                   reinterpret_cast<const std::uint8_t*>(header.data()), {}));
    return testing::internal::GetCapturedStdout();
}

TEST(Report, FourLinesWithKillOrKeep)
{
    std::string header = with_subject(sample_header(), "C:\\F\\PKT1.ARC C:\\F\\PKT2.ARC");
    EXPECT_EQ("\nForwarding C:\\Msg\\Net\\12.MSG, from Ann Sender (250/7)\n"
              "Message entered on 22 Dec 24  14:20:00, will keep after sending\n"
              "Forwarding files to Bob Receiver (100/1)\n"
              "File(s): C:\\F\\PKT1.ARC C:\\F\\PKT2.ARC\n",
              printed_report(with_attribute(header, "\x30\x01"sv)));
    // The bytes B0 01 form the word 0x01B0, which differs from the 0x0130 above only in bit
    // 0x0080; that bit alone turns "keep" into "kill".
    EXPECT_EQ("\nForwarding C:\\Msg\\Net\\12.MSG, from Ann Sender (250/7)\n"
              "Message entered on 22 Dec 24  14:20:00, will kill after sending\n"
              "Forwarding files to Bob Receiver (100/1)\n"
              "File(s): C:\\F\\PKT1.ARC C:\\F\\PKT2.ARC\n",
              printed_report(with_attribute(header, "\xB0\x01"sv)));
}

TEST(Report, AddressNumbersPrintSignedAndRemoteTextsVisibly)
{
    // origNode 32768, origNet 65535, destNet 32767, destNode 65534
    std::string header = with_bytes(sample_header(), 166, "\xFE\xFF\x00\x80"sv);
    // Words from 32768 up print as the value minus 65536: 65534 gives -2 and 32768 gives -32768,
    // while 32767 stays as it is.
    header = with_bytes(header, 172, "\xFF\xFF\xFF\x7F"sv);
    // A control byte prints as a caret and the character 0x40 above it: 0x1B becomes ^[, 0x07
    // becomes ^G and a carriage return ^M.
    header = with_text(header, 0, 36, "Ann\x1b]0;owned\x07");
    header = with_text(header, 36, 36, "Bob\x1b[2J");
    header = with_text(header, 144, 20, "22 Dec 24\r14:20:00");
    header = with_subject(header, "C:\\F\\A\x1b[31m");
    EXPECT_EQ("\nForwarding C:\\Msg\\Net\\12.MSG, from Ann^[]0;owned^G (-1/-32768)\n"
              "Message entered on 22 Dec 24^M14:20:00, will keep after sending\n"
              "Forwarding files to Bob^[[2J (32767/-2)\n"
              "File(s): C:\\F\\A^[[31m\n",
              printed_report(header));
}

TEST(Report, NoticeNamesTheMessageOnALineOfItsOwn)
{
    testing::internal::CaptureStdout();
    print_notice("/var/spool/fido/netmail/3.MSG", "left as it is");
    EXPECT_EQ("\n/var/spool/fido/netmail/3.MSG: left as it is\n",
              testing::internal::GetCapturedStdout());
}

} // namespace
