// Text from outside shown to the operator on the terminal, through standard
// output or the system log: in a form that cannot drive the terminal.
#pragma once

#include <string>
#include <string_view>

/// Text from outside (a header, a found file name) made safe for the
/// operator's terminal: a byte below 32 is shown as "^" and the byte + 64
/// ("^[" for Esc), byte 127 as "^?", and a C1 control in UTF-8 form (C2 80 to
/// C2 9F) as "M-^" and its code - 128 + 64 ("M-^[" for C2 9B). Every other
/// byte stays: above 127 they are letters of the nodes' code pages.
std::string visible_text(std::string_view text);
