// Code page 437 and UTF-8: the glyph table of the PC's character set.
#include "console/code_page.h"

namespace
{

// A single table gives each byte its Unicode character, and the conversions in both directions
// rest on it. From byte to terminal, the entry is indexed and encoded as UTF-8; from UTF-8 to
// byte, the text is split into characters, each checked for form, and the upper half is searched
// for a match. An entry's position is its byte value, so reordering entries changes both
// directions at once. The table is constant and the functions keep no state between calls, so they
// can be called in any order.
constexpr char32_t glyphs[256] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    U' ',      U'!',      U'"',      U'#',      U'$',      U'%',      U'&',      U'\'',
    U'(',      U')',      U'*',      U'+',      U',',      U'-',      U'.',      U'/',
    U'0',      U'1',      U'2',      U'3',      U'4',      U'5',      U'6',      U'7',
    U'8',      U'9',      U':',      U';',      U'<',      U'=',      U'>',      U'?',
    U'@',      U'A',      U'B',      U'C',      U'D',      U'E',      U'F',      U'G',
    U'H',      U'I',      U'J',      U'K',      U'L',      U'M',      U'N',      U'O',
    U'P',      U'Q',      U'R',      U'S',      U'T',      U'U',      U'V',      U'W',
    U'X',      U'Y',      U'Z',      U'[',      U'\\',     U']',      U'^',      U'_',
    U'`',      U'a',      U'b',      U'c',      U'd',      U'e',      U'f',      U'g',
    U'h',      U'i',      U'j',      U'k',      U'l',      U'm',      U'n',      U'o',
    U'p',      U'q',      U'r',      U's',      U't',      U'u',      U'v',      U'w',
    U'x',      U'y',      U'z',      U'{',      U'|',      U'}',      U'~',      U'\u2302',
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};
} // namespace

char32_t cp437_glyph(std::uint8_t character)
{
    return glyphs[character];
}

int cp437_code_above_ascii(char32_t code)
{
    // The search starts at 128, so symbols held only in the lower half are not found: U+263A gives
    // -1 though byte 1 shows it, while U+00E9 gives 130.
    for (int character = 128; character < 256; ++character)
        if (glyphs[character] == code)
            return character;
    return -1;
}

void append_utf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // The 16 bits are split 4, 6 and 6: U+2588 becomes E2 96 88.
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

void append_cp437_utf8(std::string& out, std::uint8_t character)
{
    append_utf8(out, glyphs[character]);
}

Utf8Character first_utf8_character(std::string_view bytes)
{
    if (bytes.empty())
        return {0, 0};
    // Where char is signed, bytes from 0x80 up are negative and would pass the ASCII test below
    // without this cast.
    auto lead = std::uint8_t(bytes[0]);
    if (lead < 0x80)
        return {lead, 1};
    // Length 1 here means no valid lead: 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1
    // could only start overlong forms.
    int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
    if (length == 1 || lead > 0xF4)
        return {0, 1};
    // A cut-off character gives length 0 only while the bytes present still fit one. E2 96 gives
    // {0, 0}, but E2 41 gives {0, 1}, so that the 41 is read again as a character of its own.
    if (int(bytes.size()) < length) {
        for (std::size_t i = 1; i < bytes.size(); ++i)
            if ((std::uint8_t(bytes[i]) & 0xC0) != 0x80)
                return {0, int(i)};
        return {0, 0};
    }
    // The shift leaves the lead's payload bits: masks 0x1F, 0x0F and 0x07 for lengths 2, 3 and 4.
    char32_t code = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        auto next = std::uint8_t(bytes[std::size_t(i)]);
        if ((next & 0xC0) != 0x80)
            return {0, i};
        code = code << 6 | (next & 0x3F);
    }
    // Two-byte overlong forms need no test, as leads below 0xC2 were turned away above.
    bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return {0, length};
    return {code, length};
}

std::string cp437_text_of_utf8(std::string_view text)
{
    std::string shown;
    while (!text.empty()) {
        Utf8Character c = first_utf8_character(text);
        // A real zero byte also arrives as code 0 with length 1 and is copied unchanged. Length 0
        // must take the whole rest, since removing nothing would repeat the loop forever.
        if (c.code == 0 || c.length == 0) {
            std::size_t passed = c.length == 0 ? text.size() : std::size_t(c.length);
            shown += text.substr(0, passed); // not UTF-8: bytes of the code page itself
            text.remove_prefix(passed);
            continue;
        }
        // ASCII skips the table search, which would give -1 for it and turn plain letters into
        // "?".
        if (c.code < 0x80) {
            shown += char(c.code);
        } else {
            // Each decoded character yields one byte, so C3 A9 shrinks to 0x82.
            int code = cp437_code_above_ascii(c.code);
            shown += code >= 0 ? char(code) : '?';
        }
        text.remove_prefix(std::size_t(c.length));
    }
    return shown;
}
