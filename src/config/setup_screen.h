// The setup screen: the only editor of the settings.
#pragma once

#include <cstdint>
#include <string>

/// The configuration step of start-up: reads the record and, on a first
/// run, shows the setup screen at once.
void load_configuration();

void run_setup();

/// The save after a yes to "Retain present options as defaults": the record
/// stored, "Defaults have been changed." at column 47 of row 21 when the
/// checksum changes, the cursor at column 0 of row 22, and on the bottom row
/// why nothing could be saved.
void retain_options();

/// "(y/n) ?" at column, row; 1 for y, 0 for n; Enter takes the default.
int ask_yes_no(int column, int row, std::uint8_t attribute, char default_answer);

/// A typed path as the screen stores it: a separator is added unless it ends
/// with one: a slash when it holds slashes and no backslash (a host path),
/// else a backslash, as under DOS.
std::string path_with_separator(std::string path);

/// A typed base name as the screen stores it: cut at its first full stop.
std::string name_before_full_stop(const std::string& name);
