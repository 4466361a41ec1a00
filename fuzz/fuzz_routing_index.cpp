// The routing tree that insert_route builds with its index, against the
// plain walk: an arbitrary sequence of insertions and lookups of plain
// origins, origins with "?" or a point, in several zones, with duplicates,
// given to both; every lookup must answer alike and the trees must be equal
// entry by entry at the end.
//
// Input: read by libFuzzer's FuzzedDataProvider, which takes its numbers
// from the end of the input. Per operation: a byte whose low bit asks a
// lookup instead of an insertion, then the origin and the destination, each
// a kind byte (zone, and plain, "?" or point), a byte for the place of the
// "?" or the point, and a 16-bit number that orders the plain addresses.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    routing_rules = {};
    WalkTree walk;
    while (input.remaining_bytes() > 0) {
        bool lookup = (input.ConsumeIntegral<std::uint8_t>() & 1) != 0;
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
    if (describe_tree(routing_rules.routing_root) != describe_walk_tree(walk))
        property_failed("the tree differs from the one the walk builds");
    routing_rules = {};
    return 0;
}
