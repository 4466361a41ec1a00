// The routing file (.RTE, the operator's), the parameter file (.PRM, ours)
// and its backup (.BAK): choice by date, parsing, compiling.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos_file.h"
#include "platform/text_file.h"
#include "routing/routing_tree.h"

extern std::int16_t my_zone; // zone of MyNode; 0 until an own-node line is read

/// Fills the rules (empty when called) from the routing or the parameter
/// file named by the base name (upper-cased in place); ends the process with
/// status 1 when neither exists.
void load_routing(std::string& base_name, RoutingRules& rules);

int file_date_time(DosFile& file, std::uint32_t& date_word, std::uint32_t& time_word);

void expand_tabs(std::string_view source, std::string& destination, int tab_width);

void write_routing_tree(const OriginEntry* subtree, TextWriter& output);
