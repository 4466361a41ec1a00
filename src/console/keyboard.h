// The emulated BIOS keyboard buffer: a queue of key words (scan code << 8 |
// character, as INT 16h gives them) that the terminal reader fills.
#pragma once

#include <cstdint>
#include <string_view>

/// INT 16h AH=01h: 1 when a key word is waiting. Takes what the terminal has
/// sent without blocking. With no terminal at all a key is always waiting.
int bios_key_waiting();

/// INT 16h AH=00h: takes the next key word, waiting for one. With no
/// terminal and an empty buffer it gives Enter (0x1C0D).
std::uint16_t bios_read_key_word();

/// INT 28h, the DOS idle call: here it blocks until the terminal has input.
void dos_idle();

/// Puts a key word at the end of the buffer (the terminal reader and tests).
void bios_store_key_word(std::uint16_t word);

/// A key as typed: its word, and the Unicode character it gives (0 for keys
/// without one: Enter, Backspace, function keys). A character that code page
/// 437 lacks has word 0; the BIOS services pass over such keys.
struct TypedKey {
    std::uint16_t word;
    char32_t character;
};

/// 1 when a typed key is waiting, as bios_key_waiting.
int typed_key_waiting();

/// Takes the next typed key, waiting for one, as bios_read_key_word.
TypedKey read_typed_key();

/// Tests: decodes bytes as if the terminal had sent them, nothing following.
void keyboard_take_bytes(std::string_view bytes);

/// Tests: empties the buffer.
void keyboard_reset();

/// A decoded terminal key: its word, and how many bytes it took (0 when the
/// bytes are the start of a longer sequence and more must be read).
struct KeyScan {
    std::uint16_t word;
    int used;
    char32_t character = 0; // the Unicode character typed, 0 when none
};

/// Pure: decodes the first key of terminal bytes ("\x1b[A" gives {0x4800, 3},
/// "a" gives {0x1E61, 1, U'a'}). An Esc alone (no sequence follows) gives 0x011B
/// only when complete_escape is set, else {0, 0} to wait for more bytes; so
/// does any unfinished sequence. Word 0 with used > 0: bytes that are no key.
KeyScan scan_terminal_bytes(std::string_view bytes, bool complete_escape);
