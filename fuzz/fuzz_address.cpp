// Normalization and comparison of node addresses on arbitrary text.
//
// Input: the address text, a "\" and any other character, a second text for
// the comparison, and the default zone in the last two bytes (libFuzzer's
// FuzzedDataProvider layout).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "routing/address.h"

namespace
{

bool is_field_character(char c)
{
    return (c >= '0' && c <= '9') || c == '?';
}

bool is_white_space(char c)
{
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

// ZZ:NNNNN/NNNNN.P with a decimal zone of at least two characters.
void check_normalized_shape(std::string_view address)
{
    std::size_t colon = address.find(':');
    if (colon == std::string_view::npos || colon < 2)
        property_failed("normalized zone shorter than two characters");
    std::string_view zone = address.substr(0, colon);
    for (std::size_t i = 0; i < zone.size(); ++i)
        if (!(zone[i] >= '0' && zone[i] <= '9') && !(i == 0 && zone[i] == '-'))
            property_failed("normalized zone is not a decimal number");
    if (address.size() < colon + 13)
        property_failed("normalized address too short");
    for (std::size_t i = 1; i <= 5; ++i)
        if (!is_field_character(address[colon + i]) || !is_field_character(address[colon + 6 + i]))
            property_failed("net or node field is not five digits or '?'");
    if (address[colon + 6] != '/' || address[colon + 12] != '.')
        property_failed("normalized address lacks its '/' or '.'");
}

bool has_slash_before_end(std::string_view text)
{
    return text.substr(0, text.find('\0')).find('/') != std::string_view::npos;
}

void check_normalization(const std::string& text, std::int16_t default_zone)
{
    std::string output = "untouched";
    int result = normalize_address(text, output, default_zone);
    if (result != 0 && result != 1)
        property_failed("normalize_address gave neither 0 nor 1");
    std::size_t start = 0;
    while (start < text.size() && is_white_space(text[start]))
        ++start;
    if (result != int(has_slash_before_end(std::string_view(text).substr(start))))
        property_failed("result 1 exactly when the text holds a '/'");
    if (result == 0) {
        if (output != "untouched")
            property_failed("a failed normalization wrote its output");
        return;
    }
    check_normalized_shape(output);

    std::string general;
    if (normalize_address_general(text, general, default_zone) != 1 || general != output)
        property_failed("a shortcut gave other than the general way");

    // In place, as the routing loader does it: the same result.
    std::string in_place = text;
    normalize_address(in_place, in_place, default_zone);
    if (in_place != output)
        property_failed("normalizing in place gave another result");

    // A normalized address with a zone other than 00 is its own normal form,
    // whatever the default zone.
    if (output.compare(0, 3, "00:") != 0) {
        std::string again;
        std::int16_t other_zone = std::int16_t(default_zone ^ 0x5A5A);
        if (normalize_address(output, again, other_zone) != 1 || again != output)
            property_failed("normalized address does not normalize to itself");
    }
    if (compare_addresses(output, output) != 0)
        property_failed("a normalized address does not match itself");
}

// A routing file's short form, read at once, as the general way reads what it took.
void check_plain_reading(const std::string& text, std::int16_t default_zone)
{
    std::string output;
    std::size_t length = read_plain_address(text, output, default_zone);
    if (length == 0)
        return;
    if (length > text.size())
        property_failed("read_plain_address took more than the text");
    std::string general;
    if (normalize_address_general(text.substr(0, length), general, default_zone) != 1 ||
        general != output)
        property_failed("read_plain_address gave other than the general way");
}

void check_comparison(std::string_view first, std::string_view second)
{
    int result = compare_addresses(first, second);
    if (result != -1 && result != 0 && result != 1)
        property_failed("compare_addresses gave something other than -1, 0 or +1");
    if (compare_addresses(first, first) != 0)
        property_failed("a text does not match itself");
    // Equal characters before any terminator only advance both texts: without
    // all or some of them, the result is the same.
    std::size_t equal = 0;
    while (equal < first.size() && equal < second.size() && first[equal] == second[equal] &&
           first[equal] != '\0')
        ++equal;
    for (std::size_t skipped : {equal, equal / 2})
        if (compare_addresses(first.substr(skipped), second.substr(skipped)) != result)
            property_failed("an equal beginning changed the comparison");
    // Only the first text's end ends the walk: any prefix of a text matches it.
    std::string_view prefix = second.substr(0, second.size() / 2);
    if (compare_addresses(prefix, second) != 0)
        property_failed("a prefix of a text does not match it");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    std::int16_t default_zone = provider.ConsumeIntegral<std::int16_t>();
    std::string first = provider.ConsumeRandomLengthString();
    std::string second = provider.ConsumeRemainingBytesAsString();

    check_normalization(first, default_zone);
    check_normalization(second, default_zone);
    check_plain_reading(first, default_zone);
    check_plain_reading(second, default_zone);
    check_comparison(first, second);
    check_comparison(second, first);

    std::string first_normalized, second_normalized;
    if (normalize_address(first, first_normalized, default_zone) &&
        normalize_address(second, second_normalized, default_zone))
        check_comparison(first_normalized, second_normalized);
    return 0;
}
