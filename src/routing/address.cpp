// Node addresses: normalization into ZZ:NNNNN/NNNNN.P and the wildcard-aware
// three-way comparison the routing tree orders and matches with.
#include "routing/address.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstring>

namespace
{

constexpr char end_mark = '\0';

bool is_white_space(char c)
{
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_field_character(char c)
{
    return (c >= '0' && c <= '9') || c == '?';
}

// The first c at or after from, or npos. Addresses are short: a plain loop
// costs less than a library call per search.
std::size_t find_character(std::string_view text, char c, std::size_t from = 0)
{
    for (std::size_t i = from; i < text.size(); ++i)
        if (text[i] == c)
            return i;
    return std::string_view::npos;
}

// The field from start to the next end mark of the work copy.
std::string_view field_at(const std::string& work, std::size_t start)
{
    std::size_t end = find_character(work, end_mark, start);
    if (end == std::string::npos)
        end = work.size();
    return std::string_view(work).substr(start, end - start);
}

// Five characters from the rightmost run of digits and "?"; zeros fill the rest.
void append_five_character_field(std::string_view field, std::string& output)
{
    while (!field.empty() && is_white_space(field.back()))
        field.remove_suffix(1);
    char result[5] = {'0', '0', '0', '0', '0'};
    for (int position = 4; position >= 0 && !field.empty(); --position) {
        if (!is_field_character(field.back()))
            break;
        result[position] = field.back();
        field.remove_suffix(1);
    }
    output.append(result, sizeof result);
}

std::int16_t zone_of(std::string_view zone_text, std::int16_t default_zone)
{
    std::int16_t zone = read_zone_number(zone_text);
    return zone != 0 ? zone : default_zone;
}

// "%02d:": at least two characters, a minus sign counting as one.
void append_zone(std::int16_t zone, std::string& output)
{
    char text[8];
    char* end = std::to_chars(text, text + sizeof text, int(zone)).ptr;
    if (zone >= 0 && zone <= 9)
        output += '0';
    output.append(text, end);
    output += ':';
}

// The first of ":", "/" and "." at or after position, before the text's end.
std::size_t next_separator(std::string_view text, std::size_t position)
{
    for (; position < text.size() && text[position] != '\0'; ++position)
        if (text[position] == ':' || text[position] == '/' || text[position] == '.')
            return position;
    return std::string_view::npos;
}

// The character at position, or the terminator past the end.
unsigned char character_at(std::string_view text, std::size_t position)
{
    return position < text.size() ? static_cast<unsigned char>(text[position]) : 0;
}

// How many of the eight characters at a and b, from the first, are the
// same and no terminator.
std::size_t equal_start_of_words(const char* a, const char* b)
{
    if constexpr (std::endian::native != std::endian::little)
        return 0; // the characters one by one
    constexpr std::uint64_t ones = 0x0101010101010101;
    std::uint64_t word_a, word_b;
    std::memcpy(&word_a, a, sizeof word_a);
    std::memcpy(&word_b, b, sizeof word_b);
    // The first byte marked in ends is the first terminator of a.
    std::uint64_t ends = (word_a - ones) & ~word_a & (ones << 7);
    std::uint64_t stops = (word_a ^ word_b) | ends;
    return stops == 0 ? 8 : std::size_t(std::countr_zero(stops)) / 8;
}

// The length of the zone that begins text when it is as "%02d" writes a
// 16-bit value other than 0 and a colon follows it, else 0. Most zones are
// two digits.
std::size_t normal_zone_length(std::string_view text)
{
    if (text.size() > 2 && text[2] == ':' && is_digit(text[0]) && is_digit(text[1]))
        return text[0] == '0' && text[1] == '0' ? 0 : 2;
    bool negative = !text.empty() && text[0] == '-';
    std::size_t first = negative ? 1 : 0;
    std::size_t end = first;
    unsigned value = 0;
    while (end < text.size() && end - first <= 5 && is_digit(text[end]))
        value = value * 10 + unsigned(text[end++] - '0');
    std::size_t digits = end - first;
    if (end >= text.size() || text[end] != ':' || digits == 0 || digits > 5 || text[first] == '0')
        return 0;
    if (!negative && digits == 2)
        return end;
    return (negative || digits > 2) && value <= (negative ? 32768u : 32767u) ? end : 0;
}

bool are_field_characters(std::string_view text)
{
    for (char c : text)
        if (!is_field_character(c))
            return false;
    return true;
}

// ZZ:NNNNN/NNNNN.P with the zone as "%02d" writes a value other than 0, each
// N a digit or "?" and P any text without a terminator: what normalization
// gives, which it gives back unchanged. The parameter file holds nothing
// else as a rule, so reading it costs no copy.
bool is_normal_form(std::string_view text)
{
    std::size_t colon = normal_zone_length(text);
    if (colon == 0 || text.size() < colon + 13 || text[colon + 6] != '/' ||
        text[colon + 12] != '.' || !are_field_characters(text.substr(colon + 1, 5)) ||
        !are_field_characters(text.substr(colon + 7, 5)))
        return false;
    std::string_view point = text.substr(colon + 13);
    return (point.size() == 1 && point[0] == '*') || find_character(point, end_mark) == point.npos;
}

// ZZ:NNNNN/NNNNN.*
constexpr std::size_t plain_size = 16;

// Any other size, or an output of another size: kept out of line.
[[gnu::noinline]] void store_resized(const char* text, std::size_t size, std::string& output)
{
    output.assign(text, size);
}

// The normal text into output; the common size, where output holds as much
// already, in one fixed copy.
void store(const char* text, std::size_t size, std::string& output)
{
    if (size != plain_size || output.size() != plain_size) {
        store_resized(text, size, output);
        return;
    }
    std::memcpy(output.data(), text, plain_size);
}

// Longer points go the general way.
constexpr std::size_t max_common_point = 128;

// A run of one to five digits and "?" from position; its length, or 0.
std::size_t field_run(std::string_view text, std::size_t position)
{
    std::size_t end = std::min(text.size(), position + 6);
    std::size_t i = position;
    while (i < end && is_field_character(text[i]))
        ++i;
    return i - position <= 5 ? i - position : 0;
}

// Five characters, the field (one to five) right-aligned and zeros before
// it: the field in two copies of a fixed size that may overlap.
char* put_five_characters(char* out, std::string_view field)
{
    std::memset(out, '0', 5);
    std::size_t size = field.size();
    const char* from = field.data();
    if (size >= 4) {
        std::memcpy(out + 5 - size, from, 4);
        std::memcpy(out + 1, from + size - 4, 4);
    } else if (size >= 2) {
        std::memcpy(out + 5 - size, from, 2);
        std::memcpy(out + 3, from + size - 2, 2);
    } else if (size == 1) {
        out[4] = from[0];
    }
    return out + 5;
}

// "%02d" of the zone the up to five digits give (modulo 65536, as
// read_zone_number reads them), or of the default zone for 0 or none.
char* put_zone_of_digits(char* out, std::string_view digits, std::int16_t default_zone)
{
    // One digit or two other than 00 give themselves, the one after a zero.
    if ((digits.size() == 1 && digits[0] != '0') ||
        (digits.size() == 2 && (digits[0] != '0' || digits[1] != '0'))) {
        out[0] = digits.size() == 1 ? '0' : digits[0];
        out[1] = digits.back();
        return out + 2;
    }
    unsigned value = 0;
    for (char c : digits)
        value = value * 10 + unsigned(c - '0');
    auto zone = static_cast<std::int16_t>(std::uint16_t(value));
    if (zone == 0)
        zone = default_zone;
    if (zone >= 0 && zone <= 99) {
        *out++ = char('0' + zone / 10);
        *out++ = char('0' + zone % 10);
        return out;
    }
    return std::to_chars(out, out + 8, int(zone)).ptr;
}

// The common form [Z:]N/N[.P], Z one to five digits, each N one to five
// digits and "?", and P without a ":" unless Z is there, normalized as the
// general way does; false for any other text. The text ends at a
// terminator, which no field holds.
bool normalize_common_form(std::string_view address, std::string& output, std::int16_t default_zone)
{
    std::size_t position = 0;
    std::string_view zone_digits;
    std::size_t first = field_run(address, 0);
    if (first == 0 || first >= address.size())
        return false;
    bool has_zone = address[first] == ':';
    if (has_zone) {
        zone_digits = address.substr(0, first);
        if (find_character(zone_digits, '?') != std::string_view::npos)
            return false;
        position = first + 1;
        first = field_run(address, position);
        if (first == 0 || position + first >= address.size())
            return false;
    }
    std::string_view net = address.substr(position, first);
    position += first;
    if (address[position] != '/')
        return false;
    ++position;
    std::size_t node_length = field_run(address, position);
    if (node_length == 0)
        return false;
    std::string_view node = address.substr(position, node_length);
    position += node_length;
    // White space after the node (a line end) is dropped with the field's.
    std::string_view point;
    bool has_point = position < address.size() && address[position] == '.';
    if (has_point) {
        point = address.substr(position + 1);
        point = point.substr(0, find_character(point, end_mark));
        // Without a zone, the general way takes a ":" in the point for the zone's.
        if (point.size() > max_common_point ||
            (!has_zone && find_character(point, ':') != std::string_view::npos))
            return false;
    } else {
        for (; position < address.size() && address[position] != end_mark; ++position)
            if (!is_white_space(address[position]))
                return false;
    }
    char text[max_common_point + 24];
    char* out = text;
    out = put_zone_of_digits(out, zone_digits, default_zone);
    *out++ = ':';
    out = put_five_characters(out, net);
    *out++ = '/';
    out = put_five_characters(out, node);
    *out++ = '.';
    if (!has_point)
        *out++ = '*';
    // The point is copied first: it may lie in output.
    if (!point.empty())
        out = std::copy(point.begin(), point.end(), out);
    store(text, std::size_t(out - text), output);
    return true;
}

// The general way, for any text after its white space: into storage.
int normalize_general(std::string_view address, std::string_view& normalized, std::string& storage,
                      std::int16_t default_zone)
{
    // One work copy serves every call, so a long address costs no
    // allocation each time.
    static std::string work;
    work.assign(address.substr(0, find_character(address, end_mark)));

    std::size_t slash = find_character(work, '/');
    if (slash == std::string::npos)
        return 0;

    std::int16_t zone = default_zone;
    std::size_t net_start = 0;
    std::size_t colon = find_character(work, ':');
    if (colon != std::string::npos) {
        work[colon] = end_mark;
        zone = zone_of(std::string_view(work).substr(0, colon), default_zone);
        net_start = colon + 1;
    }

    storage.clear();
    append_zone(zone, storage);
    work[slash] = end_mark;
    append_five_character_field(field_at(work, net_start), storage);
    storage += '/';

    std::string_view node = field_at(work, slash + 1);
    std::size_t dot = find_character(node, '.');
    if (dot == std::string_view::npos) {
        append_five_character_field(node, storage);
        storage += ".*";
        normalized = storage;
        return 1;
    }
    std::size_t point_start = slash + 1 + dot + 1;
    work[slash + 1 + dot] = end_mark;
    append_five_character_field(field_at(work, slash + 1), storage);
    storage += '.';
    storage += field_at(work, point_start);
    normalized = storage;
    return 1;
}

std::string_view after_white_space(std::string_view text)
{
    std::size_t start = 0;
    while (start < text.size() && is_white_space(text[start]))
        ++start;
    return text.substr(start);
}

} // namespace

std::size_t read_plain_address(std::string_view text, std::string& output,
                               std::int16_t default_zone)
{
    std::string_view zone;
    std::size_t position = field_run(text, 0);
    if (position != 0 && position < text.size() && text[position] == ':') {
        zone = text.substr(0, position);
        if (find_character(zone, '?') != std::string_view::npos)
            return 0; // a zone of wildcards goes the general way
        position += 1 + field_run(text, position + 1);
    }
    std::size_t net_start = zone.empty() ? 0 : zone.size() + 1;
    std::string_view net = text.substr(net_start, position - net_start);
    if (net.empty() || position >= text.size() || text[position] != '/')
        return 0;
    std::size_t node_length = field_run(text, position + 1);
    if (node_length == 0)
        return 0;
    std::string_view node = text.substr(position + 1, node_length);
    char normal[24];
    char* out = normal;
    out = put_zone_of_digits(out, zone, default_zone);
    *out++ = ':';
    out = put_five_characters(out, net);
    *out++ = '/';
    out = put_five_characters(out, node);
    *out++ = '.';
    *out++ = '*';
    store(normal, std::size_t(out - normal), output);
    return position + 1 + node_length;
}

bool put_plain_point(std::string_view address, std::string_view point, std::string& output)
{
    // Without a zone, the general way takes a ":" in the point for the zone's.
    if (find_character(address, ':') == std::string_view::npos &&
        find_character(point, ':') != std::string_view::npos)
        return false;
    output.pop_back();
    output.append(point);
    return true;
}

bool is_plain_address(std::string_view text)
{
    // ZZ:#####/#####.* : the fields from the colon on are at fixed places.
    constexpr std::size_t fields_size = 14;
    std::size_t colon = text.size() - fields_size;
    if (text.size() < fields_size + 1 || colon > 6 || text[colon] != ':' ||
        text[colon + 6] != '/' || text[colon + 12] != '.' || text[colon + 13] != '*')
        return false;
    for (std::size_t i : {1, 2, 3, 4, 5, 7, 8, 9, 10, 11})
        if (!is_digit(text[colon + i]))
            return false;
    // "%02d" of a 16-bit value: two digits, or more without a leading zero,
    // or a minus sign and digits without one; at most 32767 and 32768.
    bool negative = text[0] == '-';
    std::string_view digits = text.substr(negative ? 1 : 0, colon - (negative ? 1 : 0));
    if (digits.empty() || digits.size() > 5)
        return false;
    unsigned value = 0;
    for (char c : digits) {
        if (!is_digit(c))
            return false;
        value = value * 10 + unsigned(c - '0');
    }
    if (!negative && digits.size() == 2)
        return true;
    return digits[0] != '0' && (negative || digits.size() > 2) &&
           value <= (negative ? 32768u : 32767u);
}

std::int16_t read_zone_number(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && is_white_space(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Kept modulo 65536 all along, so any number of digits is safe.
    std::uint16_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::uint16_t(value * 10u + unsigned(text[i] - '0'));
    if (negative)
        value = std::uint16_t(0u - value);
    return static_cast<std::int16_t>(value);
}

int normalize_address_view(std::string_view text, std::string_view& normalized,
                           std::string& storage, std::int16_t default_zone)
{
    // The text ends at its terminator, as in a C string. The two common
    // forms need no search for it: a normal address holds none, and the
    // other reads up to it. Where the text before a terminator is normal,
    // the common form mostly gives it again.
    std::string_view address = after_white_space(text);
    if (begins_as_common_normal(address) &&
        ((address.size() == 16 && address[15] == '*') ||
         find_character(address, end_mark, 15) == std::string_view::npos)) {
        normalized = address;
        return 1;
    }
    if (is_normal_form(address)) {
        normalized = address;
        return 1;
    }
    if (normalize_common_form(address, storage, default_zone)) {
        normalized = storage;
        return 1;
    }
    std::string_view before_end = address.substr(0, find_character(address, end_mark));
    if (is_normal_form(before_end)) {
        normalized = before_end;
        return 1;
    }
    return normalize_general(address, normalized, storage, default_zone);
}

int normalize_address_general(std::string_view text, std::string& output, std::int16_t default_zone)
{
    std::string_view normalized;
    return normalize_general(after_white_space(text), normalized, output, default_zone);
}

int normalize_address(std::string_view text, std::string& output, std::int16_t default_zone)
{
    std::string_view normalized;
    if (normalize_address_view(text, normalized, output, default_zone) == 0)
        return 0;
    // Unless it is output already; text may view output, which assign allows.
    if (normalized.data() != output.data() || normalized.size() != output.size())
        output.assign(normalized);
    return 1;
}

int compare_addresses(std::string_view first, std::string_view second)
{
    // Equal characters advance both texts alike: the common beginning at
    // once, eight at a time while they hold no terminator.
    std::size_t common = std::min(first.size(), second.size());
    std::size_t i = 0;
    for (std::size_t equal = 8; equal == 8 && i + 8 <= common; i += equal)
        equal = equal_start_of_words(first.data() + i, second.data() + i);
    while (i < common && first[i] == second[i] && first[i] != '\0')
        ++i;
    std::size_t j = i;
    for (unsigned char a; (a = character_at(first, i)) != 0;) {
        unsigned char b = character_at(second, j);
        if (a == b || b == '?' || a == '?') {
            ++i;
            if (b != 0) // a "?" facing the second text's end matches; that end stays
                ++j;
        } else if (b == '*') {
            ++j;
            i = next_separator(first, i);
            if (i == std::string_view::npos)
                return 0;
        } else if (a == '*') {
            ++i;
            j = next_separator(second, j);
            if (j == std::string_view::npos)
                j = second.size();
        } else {
            return a > b ? 1 : -1;
        }
    }
    return 0;
}
