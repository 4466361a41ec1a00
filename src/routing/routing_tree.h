// The routing tree: for each origin address, the destinations that files
// from it may be forwarded to. Never balanced; it lasts as long as its rules.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// A destination's address text, kept once for all the lists that hold it;
// it lives as long as its rules.
struct AddressRecord {
    const char* text;
    std::uint32_t size;
    bool plain;               // is_plain_address: compares 0 with another plain text only if equal
    std::uint32_t number = 0; // records are numbered in the order they are made
};

// Reads as the text it stands for.
struct AddressText {
    const AddressRecord* record = nullptr;
    std::string_view view() const
    {
        return record != nullptr ? std::string_view(record->text, record->size)
                                 : std::string_view();
    }
    operator std::string_view() const { return view(); }
    bool operator==(std::string_view text) const { return view() == text; }
};

struct DestinationLink {
    AddressText address;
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

/// The tree, every link in place. While every origin is plain, the links
/// are made only when asked for: routing_root alone is always there.
const OriginEntry* routing_tree(const RoutingRules& rules);

/// Every entry of the tree in pre-order (an entry, its lower subtree, its
/// higher one); while every origin is plain, found without walking it.
std::vector<const OriginEntry*> entries_in_pre_order(const RoutingRules& rules);
std::vector<const OriginEntry*> entries_in_pre_order(const OriginEntry* subtree);

/// Starts fetching from memory where insert_route will look for the origin,
/// and keeps the origin's key for it; the rules stay as they are.
void prefetch_origin(RoutingRules& rules, std::string_view origin);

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
