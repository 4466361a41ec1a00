// The setup screen: the only editor of the settings.
#pragma once

#include <cstdint>

void run_setup();

/// "(y/n) ?" at column, row; 1 for y, 0 for n; Enter takes the default.
int ask_yes_no(int column, int row, std::uint8_t attribute, char default_answer);
