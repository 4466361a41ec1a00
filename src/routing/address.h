// Node addresses in normalized text form ZZ:NNNNN/NNNNN.P and their
// wildcard-aware comparison.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

/// Normalizes an address text; 1 with the result in output, or 0 (output
/// untouched) when the text holds no "/". text may view output's own storage.
int normalize_address(std::string_view text, std::string& output, std::int16_t default_zone);

/// The same normalization as a view: into text when text, after its white
/// space, is in normal form already (the common case of a parameter file),
/// else into storage. 0 (both untouched) when the text holds no "/".
int normalize_address_view(std::string_view text, std::string_view& normalized,
                           std::string& storage, std::int16_t default_zone);

namespace address_words
{

// Eight characters matched at once, each a given one, a digit ("d") or a
// digit or "?" ("w").
struct EightCharacters {
    std::uint64_t mask;      // all bits of a given character, a digit's high four
    std::uint64_t value;     // what they are
    std::uint64_t wildcards; // 1 in each byte where a "?" may stand
};

constexpr EightCharacters eight_characters(std::string_view pattern)
{
    std::array<unsigned char, 8> mask{}, value{}, wildcards{};
    for (std::size_t i = 0; i < 8; ++i) {
        bool digit = pattern[i] == 'd' || pattern[i] == 'w';
        mask[i] = digit ? 0xF0 : 0xFF;
        value[i] = static_cast<unsigned char>(digit ? '0' : pattern[i]);
        wildcards[i] = pattern[i] == 'w' ? 1 : 0;
    }
    return {std::bit_cast<std::uint64_t>(mask), std::bit_cast<std::uint64_t>(value),
            std::bit_cast<std::uint64_t>(wildcards)};
}

inline bool matches(const char* text, const EightCharacters& pattern)
{
    constexpr std::uint64_t ones = 0x0101010101010101;
    std::uint64_t word;
    std::memcpy(&word, text, sizeof word);
    // Where the high bits match, each byte is 0 for a given character, a
    // digit's value, or 10 to 15 for ":" to "?". Plus 6, those past 9 reach
    // 16; plus 1, only 15 does, where a "?" may stand.
    std::uint64_t off = word ^ pattern.value;
    std::uint64_t above_nine = (off + ones * 6) & ~(off + pattern.wildcards) & (ones * 0x10);
    return (off & pattern.mask) == 0 && above_nine == 0;
}

inline constexpr EightCharacters zone_and_net = eight_characters("dd:wwwww");
inline constexpr EightCharacters node_and_dot = eight_characters("w/wwwww.");

} // namespace address_words

/// Whether text begins "ZZ:NNNNN/NNNNN." with a two-digit zone other than
/// 00 and each N a digit or "?", as a parameter file's addresses do as a
/// rule: such a text without a terminator is its own normal form, whatever
/// follows. Inline: the parameter file's reader asks it of every address.
inline bool begins_as_common_normal(std::string_view text)
{
    using namespace address_words;
    return text.size() >= 15 && matches(text.data(), zone_and_net) &&
           matches(text.data() + 7, node_and_dot) && !(text[0] == '0' && text[1] == '0');
}

/// The length of the address "Z:N/N" or "N/N", Z one to five digits and
/// each N one to five digits and "?", that begins text, with its normal form in output; 0 (output
/// unspecified) when text begins otherwise. normalize_address gives the
/// same for that text followed by white space only.
std::size_t read_plain_address(std::string_view text, std::string& output,
                               std::int16_t default_zone);

/// The normal form read_plain_address gave in output for address, given
/// the point that follows address after a "." in its text, up to the text's
/// end; false (output unspecified) when the general way reads that text
/// otherwise. The point holds no terminator.
bool put_plain_point(std::string_view address, std::string_view point, std::string& output);

/// normalize_address without its shortcuts for the common forms: what they
/// are checked against.
int normalize_address_general(std::string_view text, std::string& output,
                              std::int16_t default_zone);

/// -1, 0 or +1; 0 when the texts match under the "?" and "*" wildcards. The
/// relation is not symmetric: the argument order of each caller matters.
int compare_addresses(std::string_view first, std::string_view second);

/// ZZ:NNNNN/NNNNN.* with digits only and the zone as "%02d" writes a 16-bit
/// value (of any width, 00 included): the form of a message's address.
/// Between two such texts compare_addresses is their byte order, and 0 only
/// for equal texts.
bool is_plain_address(std::string_view text);

/// The number that begins text, as atoi reads it (white space, a sign,
/// digits; none gives 0), kept as a 16-bit signed value (modulo 65536).
std::int16_t read_zone_number(std::string_view text);
