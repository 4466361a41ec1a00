// Normalizing node addresses and comparing them under the wildcard rules.
#include <gtest/gtest.h>

#include <string>

#include "routing/address.h"

namespace
{

// Checks how node addresses are brought into normal form and how two of them compare under
// wildcards. The cases stand in tables, and the trace or message of each row names it when it
// fails. In normal form an address has a zone of two or more characters, a net and a node of five
// each, and a point. The quick readers are held against normalize_address_general: whatever they
// accept must come out as the general way writes it.
struct NormalizeCase {
    std::string text;
    int default_zone;
    // 1 for an address that was normalized, 0 for a text that was refused. The refused rows are
    // those with no slash before the text's end or its first NUL.
    int result;
    std::string output; // "untouched" rows expect the sentinel below
};

// A refused text must leave the output alone, so the output starts with this value, which no
// accepted row gives.
const std::string untouched = "sentinel";

// Zones wrap to sixteen signed bits: 99999 - 65536 = 34463, which lies above 32767 and so becomes
// 34463 - 65536 = -31073. A zone of 0 gives way to the default zone. In net and node a character
// other than a digit or "?" starts the field again, so "2a50" gives 00050. A colon after the slash
// still ends the zone: "250/7:1" has zone 250, net 1 and node 7. Rows with a NUL inside give their
// length, since a plain literal would stop there.
const NormalizeCase normalize_cases[] = {
    {"250/7", 1, 1, "01:00250/00007.*"},
    {"  2:250/7.1", 1, 1, "02:00250/00007.1"},
    {"250/7", 0, 1, "00:00250/00007.*"},
    {"0:250/7", 2, 1, "02:00250/00007.*"},
    {"?:250/7", 4, 1, "04:00250/00007.*"},
    {"*:250/7", 4, 1, "04:00250/00007.*"},
    {":250/7", 4, 1, "04:00250/00007.*"},
    {"+3:250/7", 1, 1, "03:00250/00007.*"},
    {"100:250/7", 1, 1, "100:00250/00007.*"},
    {"-1:250/7", 1, 1, "-1:00250/00007.*"},
    {"65537:250/7", 3, 1, "01:00250/00007.*"}, // modulo 65536
    {"65536:250/7", 3, 1, "03:00250/00007.*"}, // 0 after the modulo: the default zone
    {"32768:250/7", 3, 1, "-32768:00250/00007.*"},
    {" \t2:250/7", 1, 1, "02:00250/00007.*"},
    {"250/?", 1, 1, "01:00250/0000?.*"},
    {"250/*", 1, 1, "01:00250/00000.*"},
    {"1:25?/12345", 1, 1, "01:0025?/12345.*"},
    {"123456/7", 1, 1, "01:23456/00007.*"},
    {"2 50/7 ", 1, 1, "01:00050/00007.*"},
    {"2a50/7b1", 1, 1, "01:00050/00001.*"},
    {"2:/7", 1, 1, "02:00000/00007.*"},
    {"2:250/", 1, 1, "02:00250/00000.*"},
    {"250/7.", 1, 1, "01:00250/00007."},
    {"250/7.1.2", 1, 1, "01:00250/00007.1.2"},
    {"1:250/7 .3", 1, 1, "01:00250/00007.3"},
    {"250/7.1\n", 1, 1, "01:00250/00007.1\n"},
    {"250/7.1 x", 1, 1, "01:00250/00007.1 x"},
    {"01:00250/00007.*", 7, 1, "01:00250/00007.*"},
    {"00:00250/00007.*", 5, 1, "05:00250/00007.*"},
    // Already in the normalized shape but with a zone not as "%02d" writes it.
    {"001:00250/00007.*", 7, 1, "01:00250/00007.*"},
    {"-01:00250/00007.*", 7, 1, "-1:00250/00007.*"},
    {"5:00250/00007.*", 7, 1, "05:00250/00007.*"},
    {"32768:00250/00007.*", 7, 1, "-32768:00250/00007.*"},
    {"-5:00250/00007.*", 7, 1, "-5:00250/00007.*"},
    {"12345:00250/00007.*", 7, 1, "12345:00250/00007.*"},
    {"250/7:1", 1, 1, "250:00001/00007.*"},
    {"250/7:1.5", 1, 1, "250:00005/00007.*"},
    // Long texts are read to their end: net and node keep their last five characters,
    // the point text stays whole.
    {"12345:1234567890/1234567890.pointtext", 1, 1, "12345:67890/67890.pointtext"},
    {"250/7.a-very-long-point-text-of-many-characters", 1, 1,
     "01:00250/00007.a-very-long-point-text-of-many-characters"},
    // The usual forms of a routing file, each field up to five digits.
    {"2:250/7\n", 1, 1, "02:00250/00007.*"},
    {"99999:1/1", 1, 1, "-31073:00001/00001.*"},
    {"00:1/1", 6, 1, "06:00001/00001.*"},
    {"2:250/7.1:5", 1, 1, "02:00250/00007.1:5"},
    {"250/7.1:5", 1, 1, "250:00005/00007.1"},
    {"250/7." + std::string(200, 'p'), 1, 1, "01:00250/00007." + std::string(200, 'p')},
    // Forms a shortcut takes, beside their neighbours that go the general way.
    {"02:00612/?0103.*", 7, 1, "02:00612/?0103.*"},
    {"2:612/?0103", 7, 1, "02:00612/?0103.*"},
    {"2:612/?0103\n", 7, 1, "02:00612/?0103.*"},
    {"2:250/??????", 7, 1, "02:00250/?????.*"},
    {"?2:250/7", 4, 1, "04:00250/00007.*"},
    {"2?:250/7", 4, 1, "02:00250/00007.*"},
    {"00:00250/00007.5", 5, 1, "05:00250/00007.5"},
    {"00:250/7", 0, 1, "00:00250/00007.*"},
    {"0:250/7", -5, 1, "-5:00250/00007.*"},
    {"250/7", -5, 1, "-5:00250/00007.*"},
    {"10:250/7", 1, 1, "10:00250/00007.*"},
    {"002:250/7", 1, 1, "02:00250/00007.*"},
    {"02:00250/00007.5\n", 1, 1, "02:00250/00007.5\n"},
    {"-1:0025?/00007.3", 1, 1, "-1:0025?/00007.3"},
    {"-32768:00250/00007.1", 1, 1, "-32768:00250/00007.1"},
    {"123456:00250/00007.1", 1, 1, "-7616:00250/00007.1"},
    {"2:123456/7", 1, 1, "02:23456/00007.*"},
    {"2:250/123456.1", 1, 1, "02:00250/23456.1"},
    {"02:00250/0000 .*", 1, 1, "02:00250/00000.*"},
    {"02:00250/00007.*x", 1, 1, "02:00250/00007.*x"},
    {"02:00250/00007.**", 1, 1, "02:00250/00007.**"},
    {"02:00250/00007.*:1", 1, 1, "02:00250/00007.*:1"},
    {"2:250/7.*", 1, 1, "02:00250/00007.*"},
    {"2:250/7.1/5", 1, 1, "02:00250/00007.1/5"},
    {" 2:250/7 \n", 1, 1, "02:00250/00007.*"},
    {"2:250/7." + std::string(129, 'p'), 1, 1, "02:00250/00007." + std::string(129, 'p')},
    {std::string("02:00250/00007.5\0x", 18), 1, 1, "02:00250/00007.5"},
    {std::string("-1:00250/00007.5\0x", 18), 1, 1, "-1:00250/00007.5"},
    // The text ends at a NUL, as a C string does.
    {std::string("250/7\0.5", 8), 1, 1, "01:00250/00007.*"},
    {std::string("250\0/7", 6), 1, 0, untouched},
    {"250", 1, 0, untouched},
    {"", 1, 0, untouched},
    {"   ", 1, 0, untouched},
};

} // namespace

TEST(NormalizeAddress, Table)
{
    for (const NormalizeCase& c : normalize_cases) {
        SCOPED_TRACE("text '" + c.text + "' zone " + std::to_string(c.default_zone));
        std::string output = untouched;
        // The cast gives the default zone the sixteen bits in which zones are kept.
        EXPECT_EQ(c.result, normalize_address(c.text, output, std::int16_t(c.default_zone)));
        EXPECT_EQ(c.output, output);
        // The same with the text in the output's own storage.
        std::string in_place = c.text;
        // Source and destination are one string here, so the text must not be overwritten before
        // it has been read.
        normalize_address(in_place, in_place, std::int16_t(c.default_zone));
        // A refusal leaves the text whole, also with its leading blanks and with what follows a
        // NUL.
        EXPECT_EQ(c.result == 1 ? c.output : c.text, in_place);
        // The shortcuts give what the general way gives.
        std::string general = untouched;
        EXPECT_EQ(c.result,
                  normalize_address_general(c.text, general, std::int16_t(c.default_zone)));
        EXPECT_EQ(c.output, general);
    }
}

TEST(NormalizeAddress, InPlaceWithTextInTheOutputStorage)
{
    // The result has 16 characters and the text only 11, so the output grows over the text it is
    // read from.
    std::string buffer = "  2:250/7.1";
    EXPECT_EQ(1, normalize_address(buffer, buffer, 1));
    EXPECT_EQ("02:00250/00007.1", buffer);

    // The leading blanks must still be there: nothing may be stripped in place before the address
    // is known to be good.
    std::string no_slash = "  2:250";
    EXPECT_EQ(0, normalize_address(no_slash, no_slash, 1));
    EXPECT_EQ("  2:250", no_slash);
}

TEST(NormalizeAddress, NormalizedAddressComesBackUnchanged)
{
    // An empty point stays empty instead of becoming "*". None of the zones is 0, so the default
    // zone 3 must not appear.
    for (const char* address : {"09:00999/00001.*", "100:0025?/?????.12", "-1:00000/00000."}) {
        SCOPED_TRACE(address);
        std::string output;
        ASSERT_EQ(1, normalize_address(address, output, 3));
        EXPECT_EQ(address, output);
    }
}

TEST(ReadZoneNumber, AsAtoiReadsItInSixteenBits)
{
    struct Case {
        const char* text;
        int zone;
    };
    // Only the low sixteen bits count, read as a signed number: 65535 gives -1, and 131074 - 2 *
    // 65536 gives 2. The long row of nines gives -1, as the low bits of the largest 64-bit number
    // do, to which strtol clamps. A sign parted from its digits by a blank reads as 0.
    const Case cases[] = {{" 9:999/1", 9}, {"\t-2", -2},  {"+12x", 12},
                          {"", 0},         {"x9", 0},     {"- 9", 0},
                          {"65535", -1},   {"131074", 2}, {"999999999999999999999", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.zone, read_zone_number(c.text));
    }
}

namespace
{

struct CompareCase {
    std::string first;
    std::string second;
    // -1 when the first text sorts below the second, +1 when above, and 0 when they match, which
    // need not mean that they are equal.
    int result;
};

using namespace std::string_literals;

const CompareCase compare_cases[] = {
    {"01:00250/00007.*", "01:00250/00007.*", 0},
    {"01:00250/00007.*", "01:00250/0000?.*", 0},
    {"01:00250/00017.*", "01:00250/0000?.*", +1},
    {"01:????\?/?????.*", "01:00250/00007.*", 0},
    {"01:00250/00007.*", "01:00250/00007.3", 0},
    {"01:00250/00007.3", "01:00250/00007.*", 0},
    {"01:00250/00007.", "01:00250/00007.*", 0},
    {"01:00250/00007.*", "01:00250/00007.", 0},
    {"01:00250/00007.3", "01:00250/00007.4", -1},
    {"01:00250/00007.1", "01:00250/00007.12", 0},
    {"01:00250/00007.12", "01:00250/00007.1", +1},
    {"01:00250/00007.*", "01:00252/00007.*", -1},
    {"02:00250/00007.*", "01:00250/00007.*", +1},
    {"100:00250/00007.*", "01:00250/00007.*", +1},
    // Not a total order: 0000? matches both, which differ from each other.
    {"01:00250/0000?.*", "01:00250/00001.*", 0},
    {"01:00250/0000?.*", "01:00250/00002.*", 0},
    {"01:00250/00001.*", "01:00250/00002.*", -1},
    {"01:00250/00002.*", "01:00250/00001.*", +1},
    // A "*" facing a "*" is a plain match; a "?" facing a "*" matches one character.
    {"01:00250/00007.*", "01:00250/00007.*5", 0},
    {"01:00250/00007.?", "01:00250/00007.*", 0},
    // "*" in the second text skips the first text's field up to its separator.
    {"01:12345/00007.*", "01:*/00007.*", 0},
    {"01:12345/00008.*", "01:*/00007.*", +1},
    // "*" in the first text skips the second text's field.
    {"01:*/00007.*", "01:12345/00007.*", 0},
    {"01:*/00006.*", "01:12345/00007.*", -1},
    // With no separator left in the second text, what follows the "*" faces its end.
    {"01:00250/00007.*x", "01:00250/00007.1", +1},
    // Codes 128 to 255 sort above all others.
    {"01:00250/00007.\xe9", "01:00250/00007.z", +1},
    {"01:00250/00007.z", "01:00250/00007.\xe9", -1},
    // A "?" of the first text facing the second's end matches that one character.
    {"01:00250/00007.1?", "01:00250/00007.1", 0},
    {"01:00250/00007.1??", "01:00250/00007.1", 0},
    {"01:00250/00007.1?2", "01:00250/00007.1", +1},
    {"", "01:00250/00007.*", 0},
    {"0", "", +1},
    // A terminator ends the first text wherever it stands, also among equal characters.
    {"01:00\0"
     "50/00007.*"s,
     "01:00\0"
     "52/00007.*"s,
     0},
    {"01:00250/0\0"
     "007.3"s,
     "01:00250/00007.4", 0},
    {"01:00250/00007.3\0"s, "01:00250/00007.4", -1},
    {"01:00250/00007.\0"s, "01:00250/00007.4", 0},
};

} // namespace

TEST(CompareAddresses, Table)
{
    for (const CompareCase& c : compare_cases) {
        SCOPED_TRACE("'" + c.first + "' with '" + c.second + "'");
        // The arguments must stay in this order, since exchanging them can change a 0 into +1 and
        // not just turn the sign.
        EXPECT_EQ(c.result, compare_addresses(c.first, c.second));
    }
}

TEST(CompareAddresses, NeverReadsPastTheSecondTextsEnd)
{
    // The view stops before bytes that would match: they must not be looked at.
    const std::string storage = "01:00250/00007.1???";
    // The view ends after the 16 characters of "01:00250/00007.1". In the first text the two "?"
    // may face that end, but the "x" may not, hence +1. Reading on would let the "x" meet the
    // stored "?" and give 0.
    std::string_view second = std::string_view(storage).substr(0, 16);
    EXPECT_EQ(+1, compare_addresses("01:00250/00007.1??x", second));
}

TEST(PlainAddress, DigitsOnlyPointStarAndTheZoneAsNormalizationWritesIt)
{
    // The zone must be just what "%02d" writes for a sixteen-bit number. So "5" and "005" fail
    // because 5 is written "05", "-0" fails because 0 is "00", and 32768 and -32769 fail because
    // they lie outside the range. A "?" in a field or a point other than "*" fails too.
    const std::pair<const char*, bool> cases[] = {
        {"01:00250/00007.*", true},      {"00:00250/00007.*", true},
        {"100:00250/00007.*", true},     {"-1:00250/00007.*", true},
        {"-32768:00250/00007.*", true},  {"32767:00250/00007.*", true},
        {"5:00250/00007.*", false},      {"005:00250/00007.*", false},
        {"-0:00250/00007.*", false},     {"40000:00250/00007.*", false},
        {"01:0025?/00007.*", false},     {"01:00250/00007.1", false},
        {"01:00250/00007.", false},      {"01:00250/00007.**", false},
        {":00250/00007.*", false},       {"-:00250/00007.*", false},
        {"32768:00250/00007.*", false},  {"-32769:00250/00007.*", false},
        {"-10:00250/00007.*", true},     {"-05:00250/00007.*", false},
        {"123456:00250/00007.*", false}, {"07:00250/00007.*", true},
    };
    // The text is added to the message because a failing row could not be told from the others
    // otherwise.
    for (const auto& [text, plain] : cases)
        EXPECT_EQ(plain, is_plain_address(text)) << text;
}

TEST(ReadPlainAddress, DigitsAndWildcardsAndWhatTheGeneralWayGives)
{
    struct Case {
        std::string text;
        int default_zone;
        // Characters taken from the start of the text, or 0 when the text is left to the general
        // way.
        std::size_t length;
        std::string output;
    };
    // The length stops behind the node: "2:250/7,3:1/1" gives 7, and the caller goes on at the
    // comma. A sixth digit in any field refuses the whole text instead of cutting it, although the
    // general way would keep the last five of a net or node.
    const Case cases[] = {
        {"2:250/7", 1, 7, "02:00250/00007.*"},
        {"250/7", -5, 5, "-5:00250/00007.*"},
        {"250/7", 100, 5, "100:00250/00007.*"},
        {"0:250/7", 3, 7, "03:00250/00007.*"},
        {"07:1/1", 3, 6, "07:00001/00001.*"},
        {"00:1/1", 3, 6, "03:00001/00001.*"},
        {"65536:1/1", 3, 9, "03:00001/00001.*"},
        {"99999:12345/12345", 1, 17, "-31073:12345/12345.*"},
        // Fields of five digits, and an address of sixteen characters or more.
        {"2:12345/12345 2:1/1", 1, 13, "02:12345/12345.*"},
        {"12345:12345/1234", 1, 16, "12345:12345/01234.*"},
        {"12345:12345/12345", 1, 17, "12345:12345/12345.*"},
        // What follows the node is the caller's.
        {"2:250/7.5", 1, 7, "02:00250/00007.*"},
        {"2:250/7,3:1/1", 1, 7, "02:00250/00007.*"},
        {"2:250/7\n", 1, 7, "02:00250/00007.*"},
        // Anything else: the general way's.
        {"123456:1/1", 1, 0, ""},
        {"2:123456/7", 1, 0, ""},
        {"2:250/123456", 1, 0, ""},
        // "?" stands where a digit may in net and node, not in the zone.
        {"2:25?/7", 1, 7, "02:0025?/00007.*"},
        {"2:250/?12", 1, 9, "02:00250/00?12.*"},
        {"2:250/7?", 1, 8, "02:00250/0007?.*"},
        {"?\?\?/?????", 3, 9, "03:00?\?\?/?????.*"},
        {"?:250/7", 1, 0, ""},
        {"2?:250/7", 1, 0, ""},
        {"2:250/??????", 1, 0, ""},
        {"+2:250/7", 1, 0, ""},
        {":250/7", 1, 0, ""},
        {"2:/7", 1, 0, ""},
        {"2:250/", 1, 0, ""},
        {"2:250", 1, 0, ""},
        {" 2:250/7", 1, 0, ""},
        {"", 1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text '" + c.text + "' zone " + std::to_string(c.default_zone));
        std::string output;
        auto zone = std::int16_t(c.default_zone);
        // ASSERT ends the test at the first wrong length, because the substr further down relies
        // on it.
        ASSERT_EQ(c.length, read_plain_address(c.text, output, zone));
        // A refused text says nothing about the output, so only the length is checked.
        if (c.length == 0)
            continue;
        EXPECT_EQ(c.output, output);
        std::string general;
        // The general way gets only the characters taken. Given the whole text, it would read what
        // follows the node as part of the address.
        ASSERT_EQ(1, normalize_address_general(c.text.substr(0, c.length), general, zone));
        EXPECT_EQ(general, output);
    }
}

TEST(PutPlainPoint, AsTheGeneralWayReadsTheAddressWithItsPoint)
{
    struct Case {
        std::string address, point;
        bool taken;
    };
    // A colon in the point is harmless when the address has its own: "2:250/7" with "1:5" keeps
    // that point. Without one, the general way reads "250/7.1:5" as zone 250, net 5, node 7 and
    // point 1, so put_plain_point must refuse it.
    const Case cases[] = {
        {"2:250/7", "5", true},   {"2:250/7", "", true},     {"250/7", "5\n", true},
        {"2:250/7", "1:5", true}, {"250/7", "1:5", false},   {"250/7", "1.2/3", true},
        {"250/7", "*", true},     {"2:250/7", "\xe9", true}, {"250/7", ":", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.address + "' point '" + c.point + "'");
        std::string output;
        // read_plain_address has to come first: it fills the output to which the point is then
        // put. The whole address must be taken, with nothing left between node and point.
        ASSERT_EQ(c.address.size(), read_plain_address(c.address, output, 4));
        ASSERT_EQ(c.taken, put_plain_point(c.address, c.point, output));
        if (!c.taken)
            continue;
        std::string general;
        // The expected text is not written in the table; it is what the general way makes of
        // address, dot and point joined.
        ASSERT_EQ(1, normalize_address_general(c.address + "." + c.point, general, 4));
        EXPECT_EQ(general, output);
    }
}

TEST(BeginsAsCommonNormal, TwoDigitZoneOtherThanZeroAndFieldsOfDigitsAndWildcards)
{
    // The characters "/", ":", "=" and ">" are tried because in ASCII they lie just beside the
    // digits or "?", where a loose range check would let them in. False does not mean that a text
    // is not normal: "-1:00250/00007.*" is, but its zone is not of two digits. Zone 00 must be
    // refused, as normalizing replaces it by the default zone.
    const std::pair<const char*, bool> cases[] = {
        {"02:00250/00007.*", true},  {"99:12345/67890.", true},    {"02:00250/00007.5\n", true},
        {"02:0025?/00007.*", true},  {"02:????\?/????\?.*", true}, {"0?:00250/00007.*", false},
        {"02:0025>/00007.*", false}, {"02:00250/0000=.*", false},  {"00:00250/00007.*", false},
        {"2:00250/00007.*", false},  {"02:00250/00007*", false},   {"02:00250:00007.*", false},
        {"02:00250/00007", false},   {"02:0025:/00007.*", false},  {"-1:00250/00007.*", false},
        {"02:00250/0000/.*", false},
    };
    for (const auto& [text, begins] : cases) {
        EXPECT_EQ(begins, begins_as_common_normal(text)) << text;
        // Such a text is its own normal form.
        if (!begins)
            continue;
        std::string output;
        // None of the accepted rows has zone 7, so a default zone put in by mistake would show.
        EXPECT_EQ(1, normalize_address(text, output, 7));
        EXPECT_EQ(text, output);
    }
}
