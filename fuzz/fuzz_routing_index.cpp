// The routing tree that insert_route builds with its index, against the
// plain walk: an arbitrary sequence of insertions and lookups of plain
// origins, origins with "?" or a point, in zones of any width, with
// duplicates and sorted runs, given to both; every lookup must answer alike
// and the trees must be equal entry by entry at the end.
//
// Input: read by libFuzzer's FuzzedDataProvider, which takes its numbers
// from the end of the input. Per operation: a byte whose low bit asks a
// lookup instead of an insertion, then the origin and the destination, each
// a kind byte (zone, and plain, "?" or point), a byte for the place of the
// "?" or the point, and a 16-bit number that orders the plain addresses.
// An operation byte whose low bits are 2 asks instead for a run of 16 to 47
// origins of one kind in order (its top bits the length; the kind's top bit
// descending), then one destination for them all. One whose low bits are 7
// asks for one origin and 1 to 32 destinations, given to insert_routes three
// at a time as a file's lines give them (its top bits the count).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "routing/routing_tree.h"
#include "routing/walk_tree.h"

namespace
{

RoutingRules routing_rules; // the rules filled and asked here

std::string next_address(FuzzedDataProvider& input)
{
    std::uint8_t kind = input.ConsumeIntegral<std::uint8_t>();
    std::uint8_t wildcard_at = input.ConsumeIntegral<std::uint8_t>();
    std::uint16_t number = input.ConsumeIntegral<std::uint16_t>();
    return generated_address(kind, wildcard_at, number);
}

// A run of origins of one kind in ascending or descending order, each with
// one destination: the chains that sorted routing files build.
void insert_run(FuzzedDataProvider& input, unsigned length, WalkTree& walk)
{
    std::uint8_t kind = input.ConsumeIntegral<std::uint8_t>();
    std::uint8_t wildcard_at = input.ConsumeIntegral<std::uint8_t>();
    std::uint16_t number = input.ConsumeIntegral<std::uint16_t>();
    bool descending = (kind & 0x80) != 0;
    std::string destination = next_address(input);
    for (unsigned i = 0; i < 16 + (length & 31); ++i) {
        std::uint32_t n = descending ? std::uint32_t(number) + 64 - i : std::uint32_t(number) + i;
        std::string origin = generated_address(kind, wildcard_at, n);
        insert_route(routing_rules, origin, destination);
        walk_insert(walk, origin, destination);
    }
}

// One origin's destinations in lines of three: long lists are made and
// grown as a routing file's lines make them.
void insert_lines(FuzzedDataProvider& input, unsigned count, WalkTree& walk)
{
    std::string origin = next_address(input);
    std::vector<std::string> destinations;
    for (unsigned i = 0; i <= (count & 31); ++i)
        destinations.push_back(next_address(input));
    for (std::size_t done = 0; done < destinations.size(); done += 3) {
        std::vector<std::string_view> line(destinations.begin() + long(done),
                                           destinations.begin() +
                                               long(std::min(done + 3, destinations.size())));
        insert_routes(routing_rules, origin, line);
        for (std::string_view destination : line)
            walk_insert(walk, origin, destination);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    routing_rules = {};
    WalkTree walk;
    while (input.remaining_bytes() > 0) {
        std::uint8_t operation = input.ConsumeIntegral<std::uint8_t>();
        bool lookup = (operation & 1) != 0;
        if ((operation & 3) == 2) {
            insert_run(input, operation >> 2, walk);
            continue;
        }
        if ((operation & 7) == 7) {
            insert_lines(input, operation >> 3, walk);
            continue;
        }
        std::string origin = next_address(input);
        std::string destination = next_address(input);
        if (lookup) {
            if (route_allowed(routing_rules, origin, destination) !=
                walk_allowed(walk, origin, destination))
                property_failed("a lookup answered otherwise than the walk");
            continue;
        }
        insert_route(routing_rules, origin, destination);
        walk_insert(walk, origin, destination);
    }
    if (describe_tree(routing_rules) != describe_walk_tree(walk))
        property_failed("the tree differs from the one the walk builds");
    routing_rules = {};
    return 0;
}
