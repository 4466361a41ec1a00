// The process's standard input as the host gives it: whether it is a
// terminal, and its bytes.
#pragma once

#include <cstddef>

/// 1 when standard input is a terminal.
int standard_input_is_terminal();

/// Reads at most count bytes of standard input, waiting for some; a signal
/// does not break the read off. The number of bytes read, 0 at the end of
/// input or on a failed read.
std::size_t read_standard_input(char* buffer, std::size_t count);
