// The setup screen: the only editor of the settings.
#pragma once

#include <cstdint>

/// The configuration step of start-up: reads the record and, on a first
/// run, shows the setup screen at once.
void load_configuration();

void run_setup();

/// "(y/n) ?" at column, row; 1 for y, 0 for n; Enter takes the default.
int ask_yes_no(int column, int row, std::uint8_t attribute, char default_answer);
