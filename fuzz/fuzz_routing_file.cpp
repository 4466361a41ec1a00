// The routing-file loader on an arbitrary routing file: parse it, write the
// parameter file, read that back. Wherever the read-back is exact (no
// address with zone 00, every address within 17 characters) the tree read
// back has the same shape and lists, and the zone of MyNode is the same when
// the last own-node address carries that zone. Line by line, the reader
// gives the tokens between commas and blanks, normalized as the general way
// of normalization does.
//
// Input: the bytes of the routing file.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "routing/address.h"
#include "routing/routing_files.h"
#include "routing/routing_tree.h"

namespace
{

RoutingRules routing_rules; // the rules filled and asked here

constexpr std::size_t exact_address_length = 17;

struct TreeFacts {
    std::string shape; // pre-order, every empty subtree as "-"
    bool exact = true; // no address with zone 00, none longer than 17
};

void note_address(TreeFacts& facts, std::string_view address)
{
    if (address.compare(0, 3, "00:") == 0 || address.size() > exact_address_length)
        facts.exact = false;
}

void describe(const RoutingRules& rules, TreeFacts& facts)
{
    // An explicit stack: an unbalanced tree may be as deep as it has entries.
    std::vector<const OriginEntry*> pending{routing_tree(rules)};
    while (!pending.empty()) {
        const OriginEntry* top = pending.back();
        pending.pop_back();
        if (top == nullptr) {
            facts.shape += "-\n";
            continue;
        }
        OriginRoom room;
        std::string_view origin = origin_text(rules, *top, room);
        facts.shape += "E " + std::string(origin) + "\n";
        note_address(facts, origin);
        if (first_destination(rules, *top) == nullptr)
            property_failed("an origin entry without destinations");
        for (const DestinationLink* link = first_destination(rules, *top); link;
             link = next_destination(rules, *link)) {
            std::string_view address = destination_text(rules, *link);
            facts.shape += "  D " + std::string(address) + "\n";
            note_address(facts, address);
        }
        pending.push_back(higher_entry(rules, *top));
        pending.push_back(lower_entry(rules, *top));
    }
}

// The own-node addresses of the parameter file's MyNode lines, in order.
std::vector<std::string> own_node_lines(const std::string& parameter_file)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < parameter_file.size()) {
        std::size_t end = parameter_file.find('\n', start);
        if (end == std::string::npos)
            end = parameter_file.size();
        std::string_view line = std::string_view(parameter_file).substr(start, end - start);
        if (line.substr(0, 7) == "MyNode ")
            lines.emplace_back(line.substr(7));
        start = end + 1;
    }
    return lines;
}

bool is_separator(char c)
{
    return c == ',' || c == ' ';
}

bool is_white_space(char c)
{
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

// The tokens a line's text after its keyword holds: the runs between commas
// and blanks, white space before them skipped; one of white space alone
// only as the first.
std::vector<std::string_view> expected_tokens(std::string_view rest)
{
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    while (true) {
        while (start < rest.size() && is_separator(rest[start]))
            ++start;
        if (start == rest.size())
            return tokens;
        std::size_t end = start;
        while (end < rest.size() && !is_separator(rest[end]))
            ++end;
        std::string_view token = rest.substr(start, end - start);
        while (!token.empty() && is_white_space(token.front()))
            token.remove_prefix(1);
        if (tokens.empty() || !token.empty())
            tokens.push_back(token);
        start = end;
    }
}

// Each line piece as the line reader reads it: its tokens as above, each
// normalized as the general way does, and none after a first one that
// cannot be read.
void check_line_tokens(std::string_view text)
{
    constexpr std::size_t piece_chars = 126;
    RoutingLineReader reader = start_routing_lines();
    RoutingLine line;
    while (!text.empty()) {
        std::size_t end = std::min(text.find('\n'), text.size() - 1) + 1;
        std::string_view piece = text.substr(0, std::min(end, piece_chars));
        text.remove_prefix(piece.size());
        read_routing_line(reader, piece, line);
        std::vector<std::string_view> tokens = expected_tokens(line.rest);
        if (line.token_count == 1 && line.tokens[0].role == RoutingTokenRole::undeciphered)
            tokens.resize(std::min<std::size_t>(tokens.size(), 1));
        if (line.token_count != tokens.size())
            property_failed("the line reader gave another number of tokens");
        for (std::size_t i = 0; i < line.token_count; ++i) {
            const RoutingToken& token = line.tokens[i];
            if (token.text != tokens[i])
                property_failed("the line reader gave another token");
            std::string general;
            int result = normalize_address_general(token.text, general, my_zone);
            bool undeciphered = token.role == RoutingTokenRole::undeciphered;
            if (result != (undeciphered ? 0 : 1) || (!undeciphered && token.normalized != general))
                property_failed("a token was normalized otherwise than the general way does");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (chdir(fuzz_scratch_directory().c_str()) != 0)
        property_failed("cannot enter the scratch directory");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::remove("FUZZ.PRM");
    std::remove("FUZZ.BAK");
    write_whole_file("FUZZ.RTE", data, size);
    check_line_tokens(std::string_view(reinterpret_cast<const char*>(data), size));

    // The routing file alone: a rebuild.
    routing_rules = {};
    my_zone = 0;
    std::string base_name = "fuzz";
    load_routing(base_name, routing_rules);
    if (base_name != "FUZZ")
        property_failed("the base name was not upper-cased");
    if (!file_exists("FUZZ.PRM"))
        property_failed("a rebuild left no parameter file");
    TreeFacts written;
    describe(routing_rules, written);
    std::int16_t written_zone = my_zone;
    std::string parameter_file = read_whole_file("FUZZ.PRM");

    // The parameter file alone: a read-back.
    std::remove("FUZZ.RTE");
    routing_rules = {};
    my_zone = 0;
    base_name = "FUZZ";
    load_routing(base_name, routing_rules);
    TreeFacts read_back;
    describe(routing_rules, read_back);
    std::int16_t read_back_zone = my_zone;
    routing_rules = {};

    if (read_whole_file("FUZZ.PRM") != parameter_file)
        property_failed("reading the parameter file changed it");
    if (file_exists("FUZZ.BAK"))
        property_failed("a backup file appeared although there was no parameter file");

    std::vector<std::string> own_nodes = own_node_lines(parameter_file);
    bool own_nodes_exact = true;
    for (const std::string& own_node : own_nodes)
        if (own_node.size() > exact_address_length)
            own_nodes_exact = false;
    if (!written.exact || !own_nodes_exact)
        return 0;
    if (read_back.shape != written.shape)
        property_failed("the tree read back from the parameter file differs");

    // The zone of MyNode comes back when the last own node was written with it.
    if (own_nodes.empty()) {
        if (written_zone == 0 && read_back_zone != 0)
            property_failed("a zone of MyNode appeared from nowhere");
        return 0;
    }
    if (read_zone_number(own_nodes.back()) == written_zone && read_back_zone != written_zone)
        property_failed("the zone of MyNode read back differs");
    return 0;
}
