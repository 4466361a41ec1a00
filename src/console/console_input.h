// Console input from standard input: the character input without echo of
// the pause prompt (INT 21h AH=07h) and the line input of the setup screen.
#pragma once

#include <string>
#include <string_view>

/// INT 21h AH=07h: one character without echo, or -1 at the end of input.
/// From a terminal it reads raw; from a file or pipe a line end (CR, LF, or
/// CR LF counted once) gives 13.
int dos_read_char_no_echo();

/// One line of standard input without its line end (LF or CR LF), echoed at
/// the BIOS cursor, of at most capacity bytes: a character that would not fit
/// is not taken. Text is kept in UTF-8 as typed, each character echoed in
/// code page 437 where it can be ("?" where not). Gives 0 at the end of input
/// before any character, and then leaves line as it was.
int dos_read_line(std::string& line, std::size_t capacity = std::string::npos);

/// Tests: standard input is taken from these bytes from now on, as from a pipe.
void console_input_from(std::string_view bytes);

/// Tests: standard input is a terminal whose keys are those in the keyboard
/// buffer; once it is empty, every key is Enter.
void console_keys_from_keyboard();
