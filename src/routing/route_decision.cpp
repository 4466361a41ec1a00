// The rule that decides a pair, found along the tree's own fields in the
// order of its lookup; the answer itself is the lookup's.
#include "routing/route_decision.h"

#include "routing/address.h"

RouteDecision decide_route(const OriginEntry* subtree, std::string_view origin,
                           std::string_view destination)
{
    RouteDecision decision;
    decision.allowed = route_allowed(subtree, origin, destination) == 1;
    // Only the first matching entry counts, even if one further down would match too.
    while (subtree != nullptr) {
        int order = compare_addresses(origin, subtree->origin);
        if (order == 0)
            break;
        subtree = order < 0 ? subtree->lower : subtree->higher;
    }
    decision.entry = subtree;
    if (subtree == nullptr)
        return decision;
    // The message's address is the first text here.
    for (const DestinationLink* link = subtree->destinations; link; link = link->next)
        if (compare_addresses(destination, link->address) == 0) {
            decision.link = link;
            break;
        }
    return decision;
}
