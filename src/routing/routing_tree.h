// The routing tree: for each origin address, the destinations that files
// from it may be forwarded to. Never balanced; it lasts as long as its rules.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

// The texts are the tree's own copies; they live as long as its rules.
struct DestinationLink {
    std::string_view address;
    DestinationLink* next = nullptr;
};

struct OriginEntry {
    std::string_view origin;
    DestinationLink* destinations = nullptr;
    OriginEntry* lower = nullptr;
    OriginEntry* higher = nullptr;
    std::uint32_t number = 0; // entries are numbered in the order they are made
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

/// Adds the pair (both texts copied): merged into the first entry on the
/// origin's path that matches it, else a new entry at the path's end.
void insert_route(RoutingRules& rules, std::string_view origin, std::string_view destination);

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
