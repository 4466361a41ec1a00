// The routing tree: origin entries ordered by compare_addresses along each
// path, each with its list of destinations. Walked without recursion, since
// an unbalanced tree can be as deep as it has entries.
#include "routing/routing_tree.h"

#include <deque>

#include "routing/address.h"

OriginEntry* routing_root = nullptr;

namespace
{

// The tree's memory. Entries and links are never freed while the program
// runs; the pools keep them reachable, and only reset_routing_tree empties them.
std::deque<OriginEntry> entry_pool;
std::deque<DestinationLink> link_pool;

DestinationLink* new_link(std::string_view destination)
{
    DestinationLink& link = link_pool.emplace_back();
    link.address = destination;
    return &link;
}

OriginEntry* new_entry(std::string_view origin, std::string_view destination)
{
    OriginEntry& entry = entry_pool.emplace_back();
    entry.origin = origin;
    entry.destinations = new_link(destination);
    return &entry;
}

} // namespace

OriginEntry* insert_route(OriginEntry* subtree, std::string_view origin,
                          std::string_view destination)
{
    OriginEntry** place = &subtree;
    while (*place != nullptr) {
        int order = compare_addresses(origin, (*place)->origin);
        if (order == 0) {
            add_destination(*place, destination);
            return subtree;
        }
        place = order < 0 ? &(*place)->lower : &(*place)->higher;
    }
    *place = new_entry(origin, destination);
    return subtree;
}

void add_destination(OriginEntry* entry, std::string_view destination)
{
    DestinationLink** place = &entry->destinations;
    while (*place != nullptr) {
        if (compare_addresses((*place)->address, destination) == 0)
            return;
        place = &(*place)->next;
    }
    *place = new_link(destination);
}

int route_allowed(const OriginEntry* subtree, std::string_view origin, std::string_view destination)
{
    while (subtree != nullptr) {
        int order = compare_addresses(origin, subtree->origin);
        if (order == 0) {
            // Only this entry counts, even if one further down would match too.
            for (const DestinationLink* link = subtree->destinations; link; link = link->next)
                if (compare_addresses(destination, link->address) == 0)
                    return 1;
            return 0;
        }
        subtree = order < 0 ? subtree->lower : subtree->higher;
    }
    return 0;
}

void reset_routing_tree()
{
    routing_root = nullptr;
    entry_pool.clear();
    link_pool.clear();
}
