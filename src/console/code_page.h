// Code page 437, the PC's character set, and its Unicode glyphs: what the
// terminal is sent for a screen byte, and what a typed character is on the PC.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// The Unicode character that the code page 437 glyph of a byte shows
/// (control codes as their symbols: 1 is U+263A).
char32_t cp437_glyph(std::uint8_t character);

/// The code page 437 byte of 128 and above whose glyph is code; -1 when none.
int cp437_code_above_ascii(char32_t code);

/// Appends code in UTF-8.
void append_utf8(std::string& out, char32_t code);

/// Appends the glyph of a byte in UTF-8, as the terminal is sent it.
void append_cp437_utf8(std::string& out, std::uint8_t character);

/// Text held as the host's file names hold it (UTF-8) in code page 437 for
/// the screen: a character that the code page lacks becomes "?", and a byte
/// that is not part of a UTF-8 character stays as it is.
std::string cp437_text_of_utf8(std::string_view text);

/// A UTF-8 character at the start of bytes: its code and length. Length 0:
/// the bytes end within the character; code 0: no character, length bytes
/// to pass over.
struct Utf8Character {
    char32_t code;
    int length;
};
Utf8Character first_utf8_character(std::string_view bytes);
