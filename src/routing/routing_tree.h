// The routing tree: for each origin address, the destinations that files
// from it may be forwarded to. Never balanced; it lasts as long as its rules.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

// An entry's destination: its record's number among the rules' distinct
// destination texts, and the next link's number (0: none).
struct DestinationLink {
    std::uint32_t record = 0;
    std::uint32_t next = 0;
};

// An origin and its destinations. Entries and links are numbered in the
// order they are made and named by their numbers: entry 0 is the root, so
// that 0 also says that a side is empty, and link 0 is never made. A plain
// origin is kept as its key (origin_text makes its text again); the text of
// any other is kept beside the entries.
struct OriginEntry {
    std::uint64_t key = 0;          // plain_key of the origin; 0 when it is not plain
    std::uint32_t destinations = 0; // the first link
    std::uint32_t lower = 0;        // entries; 0 for none
    std::uint32_t higher = 0;
    std::uint32_t number = 0;
};

// The tree's memory and what is known about its shape (routing_tree.cpp).
struct RoutingIndex;
struct RoutingIndexRelease {
    void operator()(RoutingIndex* index) const;
};

// One set of routing rules: the tree from routing_root, and the memory and
// indexes that belong to it alone. Two sets never share anything.
struct RoutingRules {
    OriginEntry* routing_root = nullptr;
    std::unique_ptr<RoutingIndex, RoutingIndexRelease> index;
};

/// The tree, every link in place. While every origin is plain, the links
/// are made only when asked for: routing_root alone is always there.
const OriginEntry* routing_tree(const RoutingRules& rules);

// Reading the tree of the rules: an empty side or the end of a list is none.
const OriginEntry* lower_entry(const RoutingRules& rules, const OriginEntry& entry);
const OriginEntry* higher_entry(const RoutingRules& rules, const OriginEntry& entry);
const DestinationLink* first_destination(const RoutingRules& rules, const OriginEntry& entry);
const DestinationLink* next_destination(const RoutingRules& rules, const DestinationLink& link);
std::string_view destination_text(const RoutingRules& rules, const DestinationLink& link);

// Room for the text of a plain origin, which the entry keeps as its key.
using OriginRoom = std::array<char, 24>;

/// The origin's text: the one kept, or the plain one made in room.
std::string_view origin_text(const RoutingRules& rules, const OriginEntry& entry, OriginRoom& room);

/// Every entry of the tree in pre-order (an entry, its lower subtree, its
/// higher one); while every origin is plain, found without walking it.
std::vector<const OriginEntry*> entries_in_pre_order(const RoutingRules& rules);
std::vector<const OriginEntry*> entries_in_pre_order(const RoutingRules& rules,
                                                     const OriginEntry* subtree);

/// Starts fetching from memory where insert_route will look for the origin,
/// and keeps the origin's key for it; the rules stay as they are.
void prefetch_origin(RoutingRules& rules, std::string_view origin);

/// Starts fetching from memory where insert_route will look for a plain
/// origin in the common form that a later line gives, and keeps its key;
/// the origin it was given before is then the next one insert_route finds
/// the key of. The rules stay as they are. Whether it did: only for a plain
/// origin in the common form, once the rules hold plain origins alone.
bool fetch_origin_place(RoutingRules& rules, std::string_view origin);

/// Adds the pair (both texts copied): merged into the first entry on the
/// origin's path that matches it, else a new entry at the path's end.
void insert_route(RoutingRules& rules, std::string_view origin, std::string_view destination);

/// Whether an origin has so many destinations that insert_routes pays.
bool has_long_lists(const RoutingRules& rules);

/// Adds the pairs of one origin, one after the other, as insert_route does;
/// those of a long list with their places fetched from memory together.
void insert_routes(RoutingRules& rules, std::string_view origin,
                   std::span<const std::string_view> destinations);

/// 1 when the pair is allowed, else 0.
int route_allowed(const RoutingRules& rules, std::string_view origin, std::string_view destination);

// What decided a lookup: the entry whose origin matched (the first on the
// origin's path), and the first of its destinations that matches; none when
// nothing matched.
struct RouteDecision {
    const OriginEntry* entry = nullptr;
    const DestinationLink* link = nullptr;
};

RouteDecision find_route(const RoutingRules& rules, std::string_view origin,
                         std::string_view destination);
