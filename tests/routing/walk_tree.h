// The routing tree as the plain walk alone builds and asks it, with no index
// and nothing kept: what the program's tree must equal entry by entry. Also
// the generator of address sequences that the randomized test and the
// fuzzing target feed to both.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "routing/address.h"
#include "routing/routing_tree.h"

struct WalkEntry {
    std::string origin;
    std::vector<std::string> destinations;
    int lower = -1;
    int higher = -1;
};

struct WalkTree {
    std::vector<WalkEntry> entries;
};

inline void walk_insert(WalkTree& tree, std::string_view origin, std::string_view destination)
{
    int* place = nullptr;
    int at = tree.entries.empty() ? -1 : 0;
    while (at >= 0) {
        WalkEntry& entry = tree.entries[std::size_t(at)];
        int order = compare_addresses(origin, entry.origin);
        if (order == 0) {
            for (const std::string& listed : entry.destinations)
                if (compare_addresses(listed, destination) == 0)
                    return;
            entry.destinations.emplace_back(destination);
            return;
        }
        place = order < 0 ? &entry.lower : &entry.higher;
        at = *place;
    }
    if (place != nullptr)
        *place = int(tree.entries.size());
    tree.entries.push_back({std::string(origin), {std::string(destination)}});
}

inline int walk_allowed(const WalkTree& tree, std::string_view origin, std::string_view destination)
{
    for (int at = tree.entries.empty() ? -1 : 0; at >= 0;) {
        const WalkEntry& entry = tree.entries[std::size_t(at)];
        int order = compare_addresses(origin, entry.origin);
        if (order == 0) {
            for (const std::string& listed : entry.destinations)
                if (compare_addresses(destination, listed) == 0)
                    return 1;
            return 0;
        }
        at = order < 0 ? entry.lower : entry.higher;
    }
    return 0;
}

/// Pre-order, an empty subtree as "-": the same text for equal trees.
inline std::string describe_walk_tree(const WalkTree& tree)
{
    std::string text;
    std::vector<int> pending{tree.entries.empty() ? -1 : 0};
    while (!pending.empty()) {
        int at = pending.back();
        pending.pop_back();
        if (at < 0) {
            text += "-\n";
            continue;
        }
        const WalkEntry& entry = tree.entries[std::size_t(at)];
        text += "E " + entry.origin + "\n";
        for (const std::string& destination : entry.destinations)
            text += "  D " + destination + "\n";
        pending.push_back(entry.higher);
        pending.push_back(entry.lower);
    }
    return text;
}

inline std::string describe_tree(const RoutingRules& rules)
{
    std::string text;
    std::vector<const OriginEntry*> pending{routing_tree(rules)};
    while (!pending.empty()) {
        const OriginEntry* entry = pending.back();
        pending.pop_back();
        if (entry == nullptr) {
            text += "-\n";
            continue;
        }
        OriginRoom room;
        text += "E " + std::string(origin_text(rules, *entry, room)) + "\n";
        for (const DestinationLink* link = first_destination(rules, *entry); link;
             link = next_destination(rules, *link))
            text += "  D " + std::string(destination_text(rules, *link)) + "\n";
        pending.push_back(higher_entry(rules, *entry));
        pending.push_back(lower_entry(rules, *entry));
    }
    return text;
}

/// A normalized address from a few bytes: mostly plain, some with "?" in
/// the net or node, some with a point (a few of no regular form: "1.2",
/// "?"), in zones of one to six characters, drawn from a small range so
/// that equal and matching addresses recur. number orders the plain ones,
/// so a caller can give them ascending or descending.
inline std::string generated_address(std::uint8_t kind, std::uint8_t wildcard_at,
                                     std::uint32_t number)
{
    static const char* const zones[] = {"01", "02", "100", "-1", "10", "-32768", "01", "5"};
    static const char* const points[] = {"*", "1", "12", "", "3", "1.2", "13", "?"};
    char net_node[16];
    std::snprintf(net_node, sizeof net_node, "%05u/%05u", 200 + number / 400 % 100, number % 400);
    std::string address = std::string(zones[kind & 7]) + ":" + net_node + ".";
    int variant = kind >> 3 & 15; // 0-9 plain, 10-12 a "?", 13-15 a point
    if (variant >= 10 && variant <= 12) {
        std::size_t colon = address.find(':');
        std::size_t field = colon + 1 + wildcard_at % 11;
        if (address[field] == '/')
            ++field;
        address[field] = '?';
    }
    address += variant >= 13 ? points[wildcard_at % 8] : "*";
    return address;
}
