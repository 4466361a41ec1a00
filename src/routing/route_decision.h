// Which rule of the routing tree decides a pair: the origin entry that the
// lookup stops at and the destination of its list that matches.
#pragma once

#include <string_view>

#include "routing/routing_tree.h"

struct RouteDecision {
    bool allowed = false;                  // the answer of route_allowed
    const OriginEntry* entry = nullptr;    // the first entry on the origin's path that matches
    const DestinationLink* link = nullptr; // the first of its destinations that matches
};

/// The lookup of route_allowed, told step by step: no entry means the
/// origin is unknown, an entry without link a destination not allowed.
RouteDecision decide_route(const OriginEntry* subtree, std::string_view origin,
                           std::string_view destination);
