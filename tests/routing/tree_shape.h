// A routing tree as one text, to compare shapes and list orders in tests.
#pragma once

#include <string>

#include "routing/routing_tree.h"

/// "origin[d1 d2](lower)(higher)", an empty subtree as "-".
inline std::string tree_shape(const OriginEntry* entry)
{
    if (entry == nullptr)
        return "-";
    std::string text = std::string(entry->origin) + "[";
    for (const DestinationLink* link = entry->destinations; link; link = link->next)
        text += std::string(link->address) + (link->next ? " " : "");
    return text + "](" + tree_shape(entry->lower) + ")(" + tree_shape(entry->higher) + ")";
}
