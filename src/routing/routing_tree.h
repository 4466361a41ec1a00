// The routing tree: for each origin address, the destinations that files
// from it may be forwarded to. Never balanced, never freed.
#pragma once

#include <string_view>

// The texts are the tree's own copies, packed in its text blocks; they live
// as long as the tree.
struct DestinationLink {
    std::string_view address;
    DestinationLink* next = nullptr;
};

struct OriginEntry {
    std::string_view origin;
    DestinationLink* destinations = nullptr;
    OriginEntry* lower = nullptr;
    OriginEntry* higher = nullptr;
};

extern OriginEntry* routing_root; // empty until load_routing(); never freed

/// Gives the subtree's top entry after adding the pair (both texts copied).
OriginEntry* insert_route(OriginEntry* subtree, std::string_view origin,
                          std::string_view destination);
void add_destination(OriginEntry* entry, std::string_view destination);

/// 1 when the pair is allowed, else 0.
int route_allowed(const OriginEntry* subtree, std::string_view origin,
                  std::string_view destination);

/// 1 when the origin meets an entry of the tree (the entry that
/// route_allowed() asks for its destinations), else 0.
int origin_known(const OriginEntry* subtree, std::string_view origin);

/// Tests: empties the tree and gives back its memory.
void reset_routing_tree();
