// A routing tree as one text, to compare shapes and list orders in tests.
#pragma once

#include <string>

#include "routing/routing_tree.h"

/// "origin[d1 d2](lower)(higher)", an empty subtree as "-".
inline std::string tree_shape(const RoutingRules& rules, const OriginEntry* entry)
{
    if (entry == nullptr)
        return "-";
    OriginRoom room;
    std::string text = std::string(origin_text(rules, *entry, room)) + "[";
    for (const DestinationLink* link = first_destination(rules, *entry); link;
         link = next_destination(rules, *link))
        text += std::string(destination_text(rules, *link)) + (link->next != 0 ? " " : "");
    return text + "](" + tree_shape(rules, lower_entry(rules, *entry)) + ")(" +
           tree_shape(rules, higher_entry(rules, *entry)) + ")";
}

inline std::string tree_shape(const RoutingRules& rules)
{
    return tree_shape(rules, routing_tree(rules));
}
