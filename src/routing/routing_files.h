// The routing file (.RTE, the operator's), the parameter file (.PRM, ours)
// and its backup (.BAK): choice by date, parsing, compiling.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_file.h"
#include "platform/text_file.h"
#include "routing/routing_tree.h"

extern std::int16_t my_zone; // zone of MyNode; 0 until an own-node line is read

/// Fills the rules (empty when called) from the routing or the parameter
/// file named by the base name (upper-cased in place); ends the process with
/// status 1 when neither exists.
void load_routing(std::string& base_name, RoutingRules& rules);

/// The file that load_routing would parse for the base name, by the same
/// choice: the routing file when it would compile it, else the parameter
/// file; empty when neither opens. Nothing is printed or written.
std::string routing_rules_file(const std::string& base_name);

void expand_tabs(std::string_view source, std::string& destination, int tab_width);

void write_routing_tree(const RoutingRules& rules, const OriginEntry* subtree, TextWriter& output);

/// Every origin's block, in the order the compile writes them to a new
/// parameter file.
void write_routing_rules(const RoutingRules& rules, TextWriter& output);

// One line of a routing or parameter file as the parser reads it, for the
// compile and for veltmora-check alike.
enum class RoutingTokenRole { own_node, origin, destination, undeciphered };

struct RoutingToken {
    std::string_view text; // as read, white space before it skipped
    // Into text when that is in normal form already, else into one of the
    // line's normal_forms; empty when undeciphered.
    std::string_view normalized;
    RoutingTokenRole role = RoutingTokenRole::destination;
};

struct RoutingLine {
    int number = 0;         // the line of the file; the pieces of a long line share it
    bool continued = false; // a piece after the first 126 characters of its line
    std::string_view text;  // after tab expansion, up to a NUL; the views below point into it
    std::string expanded;   // the storage of text when a tab was expanded
    std::string_view rest;  // what "Cannot decipher line" shows: after the keyword
    std::string_view keyword;
    std::string_view origin; // the current origin, to which the line's destinations go
    // Only the first token_count hold this line's.
    std::vector<RoutingToken> tokens;
    std::size_t token_count = 0;
    // The storage of the normal forms that are not in text, the first
    // normal_forms_used this line's. Each string is held by pointer: growing
    // the list moves none, so the tokens' views into them stay valid.
    std::vector<std::unique_ptr<std::string>> normal_forms;
    std::size_t normal_forms_used = 0;
};

// What the keywords leave pending from one line to the next.
struct RoutingLineReader {
    std::string current_origin;
    bool pending_origin = false;
    bool pending_own_node = false;
    int next_number = 1;
    bool at_line_start = true;
    // Rules the line's pairs will go to: a new origin's place in them is
    // fetched from memory while the rest of its line is read.
    RoutingRules* rules_to_fill = nullptr;
    bool origin_fetched = false; // the line's origin's place was fetched already
};

RoutingLineReader start_routing_lines();

/// Reads one line (a piece of at most 126 characters, line end included) as
/// the parser does: the keyword sets the pending roles in reader, "mynode"
/// the zone of MyNode; each token is normalized and given its role. Nothing
/// is printed and the tree is not touched. line's storage is reused; its
/// views are valid while raw_line is and until the next line is read.
void read_routing_line(RoutingLineReader& reader, std::string_view raw_line, RoutingLine& line);
