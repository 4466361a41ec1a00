// The routing tree: origin entries ordered by compare_addresses along each
// path, each with its list of destinations. Walked without recursion, since
// an unbalanced tree can be as deep as it has entries.
//
// Operators sort their routing files, and a sorted file builds one long
// chain; so beside the tree an index of its origins finds each insertion
// place and each lookup in logarithmic time wherever that gives exactly what
// the walk gives. While every origin in the tree is a plain address (as a
// message gives it: digits only, point "*"), compare_addresses orders the
// origins as their bytes and answers 0 only for equal texts: the tree is
// then an ordinary search tree, and a new origin's place is below its
// in-order neighbour. Once an origin holding "?" or a point gets an entry of
// its own, the comparison stops being an order: every later insertion
// walks, and so does a lookup, which keeps what it found for the next
// message from the same origin. Long destination lists get an index of the
// same kind as the origins.
#include "routing/routing_tree.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "routing/address.h"

OriginEntry* routing_root = nullptr;

namespace
{

// The tree's memory: entries, links and texts one after another in the
// order they are made, in blocks that are never freed while the program
// runs (only reset_routing_tree empties them). So an entry lies beside its
// origin and its first destinations, where the parameter file's writer
// finds them together, and an address of a few bytes takes no heap
// allocation of its own.
constexpr std::size_t tree_block_size = 64 * 1024;
std::vector<std::unique_ptr<std::byte[]>> tree_blocks;
void* tree_block_next = nullptr;
std::size_t tree_block_free = 0;

void* tree_memory(std::size_t size, std::size_t alignment)
{
    if (tree_block_next == nullptr ||
        std::align(alignment, size, tree_block_next, tree_block_free) == nullptr) {
        tree_block_free = std::max(tree_block_size, size + alignment);
        tree_blocks.push_back(std::make_unique_for_overwrite<std::byte[]>(tree_block_free));
        tree_block_next = tree_blocks.back().get();
        std::align(alignment, size, tree_block_next, tree_block_free);
    }
    void* memory = tree_block_next;
    tree_block_next = static_cast<std::byte*>(memory) + size;
    tree_block_free -= size;
    return memory;
}

std::string_view copy_text(std::string_view text)
{
    if (text.empty())
        return {};
    char* copy = static_cast<char*>(tree_memory(text.size(), 1));
    std::memcpy(copy, text.data(), text.size());
    return {copy, text.size()};
}

DestinationLink* new_link(std::string_view destination)
{
    auto* link = new (tree_memory(sizeof(DestinationLink), alignof(DestinationLink)))
        DestinationLink{copy_text(destination), nullptr};
    return link;
}

OriginEntry* new_entry(std::string_view origin, std::string_view destination)
{
    auto* entry =
        new (tree_memory(sizeof(OriginEntry), alignof(OriginEntry))) OriginEntry{copy_text(origin)};
    entry->destinations = new_link(destination);
    return entry;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Characters of a plain address as four-bit symbols in byte order.
unsigned symbol_of(char c)
{
    return c == '-' ? 1 : c == ':' ? 12 : unsigned(c - '0') + 2;
}

// ZZ:NNNNN/NNNNN.* with digits only, the zone of one to five characters (a
// minus sign may lead it), as a number: its characters four bits each from
// the top, without the "/" and ".*" that stand at the same places in every
// such text; 0 for any other text. Between two such texts compare_addresses
// is their byte order (neither holds a "?", the one "*" stands last after
// the one ".", neither can be a prefix of the other), and so the order of
// their keys; it gives 0 only for equal texts, whose keys are equal.
std::uint64_t plain_key(std::string_view text)
{
    constexpr std::string_view shape = "#####/#####.*";
    std::size_t colon = text.find(':');
    if (colon > 5 || text.size() != colon + 1 + shape.size()) // npos too
        return 0;
    std::size_t first_digit = text[0] == '-' ? 1 : 0;
    if (first_digit == colon)
        return 0;
    std::uint64_t key = 0;
    int shift = 64;
    auto put = [&](char c) { key |= std::uint64_t(symbol_of(c)) << (shift -= 4); };
    for (std::size_t i = 0; i < colon; ++i) {
        if (i >= first_digit && !is_digit(text[i]))
            return 0;
        put(text[i]);
    }
    put(':');
    for (std::size_t i = 0; i < shape.size(); ++i) {
        char c = text[colon + 1 + i];
        if (shape[i] != '#') {
            if (c != shape[i])
                return 0;
            continue;
        }
        if (!is_digit(c))
            return 0;
        put(c);
    }
    return key;
}

struct KeyedEntry {
    std::uint64_t key;
    OriginEntry* entry;
};

// The plain origins in key order, in runs of at most run_capacity (the
// first key of each in firsts): finding or adding a key touches a few
// contiguous cache lines, where a node-based tree would miss once a level.
struct OriginKeys {
    std::vector<std::uint64_t> firsts;
    std::vector<std::vector<KeyedEntry>> runs;
};

constexpr std::size_t run_capacity = 128;

// Where a key stands or would stand: before the key at `at` of run `run`;
// `at` may be the run's end.
struct KeyPlace {
    std::size_t run;
    std::size_t at;
};

KeyPlace find_key_place(const OriginKeys& keys, std::uint64_t key)
{
    auto after = std::upper_bound(keys.firsts.begin(), keys.firsts.end(), key);
    std::size_t run =
        after == keys.firsts.begin() ? 0 : std::size_t(after - keys.firsts.begin()) - 1;
    if (run >= keys.runs.size())
        return {run, 0};
    const std::vector<KeyedEntry>& entries = keys.runs[run];
    auto at = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const KeyedEntry& e, std::uint64_t k) { return e.key < k; });
    return {run, std::size_t(at - entries.begin())};
}

// The first key at or after the place, or none.
const KeyedEntry* key_at(const OriginKeys& keys, KeyPlace place)
{
    if (place.run >= keys.runs.size())
        return nullptr;
    if (place.at < keys.runs[place.run].size())
        return &keys.runs[place.run][place.at];
    return place.run + 1 < keys.runs.size() ? &keys.runs[place.run + 1].front() : nullptr;
}

// The last key before the place, or none.
const KeyedEntry* key_before(const OriginKeys& keys, KeyPlace place)
{
    if (place.at > 0)
        return &keys.runs[place.run][place.at - 1];
    return place.run > 0 ? &keys.runs[place.run - 1].back() : nullptr;
}

void add_run(OriginKeys& keys, std::size_t run, std::vector<KeyedEntry> entries)
{
    keys.firsts.insert(keys.firsts.begin() + std::ptrdiff_t(run), entries.front().key);
    keys.runs.insert(keys.runs.begin() + std::ptrdiff_t(run), std::move(entries));
    keys.runs[run].reserve(run_capacity + 1);
}

// A full run gives its upper half to a new one; a key that went to either
// end of it goes alone, so that sorted input leaves full runs behind.
void split_run(OriginKeys& keys, std::size_t run, std::size_t at)
{
    std::vector<KeyedEntry>& entries = keys.runs[run];
    std::size_t keep = at == 0 ? 1 : at == run_capacity ? run_capacity : run_capacity / 2;
    std::vector<KeyedEntry> upper(entries.begin() + std::ptrdiff_t(keep), entries.end());
    entries.resize(keep);
    add_run(keys, run + 1, std::move(upper));
}

void add_key(OriginKeys& keys, KeyPlace place, KeyedEntry keyed)
{
    if (keys.runs.empty()) {
        add_run(keys, 0, {keyed});
        return;
    }
    std::vector<KeyedEntry>& entries = keys.runs[place.run];
    entries.insert(entries.begin() + std::ptrdiff_t(place.at), keyed);
    keys.firsts[place.run] = entries.front().key;
    if (entries.size() > run_capacity)
        split_run(keys, place.run, place.at);
}

// Keys of plain addresses (never 0) in an open-addressing table: a list of
// thousands of destinations then costs no allocation per address.
struct KeySet {
    std::vector<std::uint64_t> slots; // 0 for a free one; a power of two of them
    int shift = 64;                   // 64 less the power
    std::size_t count = 0;
};

std::size_t slot_of(const KeySet& set, std::uint64_t key)
{
    std::size_t mask = set.slots.size() - 1;
    std::size_t slot = std::size_t((key * 0x9E3779B97F4A7C15u) >> set.shift);
    while (set.slots[slot] != 0 && set.slots[slot] != key)
        slot = (slot + 1) & mask;
    return slot;
}

bool key_set_contains(const KeySet& set, std::uint64_t key)
{
    return set.count > 0 && set.slots[slot_of(set, key)] == key;
}

void key_set_add(KeySet& set, std::uint64_t key);

// Kept at most half full, so that a search meets a free slot soon.
void grow_key_set(KeySet& set)
{
    std::vector<std::uint64_t> old = std::move(set.slots);
    set.slots.assign(std::max<std::size_t>(16, 2 * old.size()), 0);
    set.shift = 64 - std::countr_zero(set.slots.size());
    set.count = 0;
    for (std::uint64_t key : old)
        if (key != 0)
            key_set_add(set, key);
}

void key_set_add(KeySet& set, std::uint64_t key)
{
    if (2 * (set.count + 1) > set.slots.size())
        grow_key_set(set);
    std::size_t slot = slot_of(set, key);
    if (set.slots[slot] == 0) {
        set.slots[slot] = key;
        ++set.count;
    }
}

// A destination list long enough to be worth an index: the keys of its
// plain addresses apart, since between plain addresses only equal texts
// compare 0, and the others, which a new address is still compared with;
// and its last link, where the next one is appended.
struct LongList {
    KeySet plain;
    std::vector<std::string_view> others;
    DestinationLink* last = nullptr;
};

constexpr std::size_t short_list_length = 8;

// A lookup's walk as it ended. An entry found stays the answer while the
// tree only grows at empty places, since the walk stopped before any of
// them; no entry found holds only until the next entry is made.
struct KeptWalk {
    const OriginEntry* entry;
    std::size_t entries_then;
};

// What is known about the tree at root beside its links. It describes only
// a tree grown by insert_route: a call for any other tree starts it afresh.
struct TreeIndex {
    const OriginEntry* root = nullptr;
    bool exact = true; // every origin plain: the origin index finds places
    OriginKeys origins;
    OriginEntry* last_entry = nullptr; // the last origin inserted: the next pair's, as a rule
    std::unordered_map<const OriginEntry*, LongList> long_lists;
    const OriginEntry* last_listed = nullptr; // and its long list, or none
    LongList* last_long_list = nullptr;
    std::unordered_map<std::uint64_t, KeptWalk> walks; // of plain origins
    std::size_t entries = 0;
};

TreeIndex tree_index;

void follow_tree(const OriginEntry* subtree)
{
    if (subtree == tree_index.root)
        return;
    tree_index = TreeIndex{};
    tree_index.root = subtree;
    tree_index.exact = subtree == nullptr; // an empty tree, or one we know nothing of
}

void note_new_entry(OriginEntry* entry)
{
    ++tree_index.entries;
    if (!tree_index.exact)
        return;
    if (std::uint64_t key = plain_key(entry->origin)) {
        add_key(tree_index.origins, find_key_place(tree_index.origins, key), {key, entry});
        return;
    }
    tree_index.exact = false;
    tree_index.origins = {};
}

OriginEntry* insert_by_walk(OriginEntry* subtree, std::string_view origin,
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
    note_new_entry(*place);
    return subtree;
}

// In a search tree a new key hangs below its in-order predecessor when that
// has no higher subtree, else below its successor, which then has no lower one.
OriginEntry* insert_by_index(OriginEntry* subtree, std::uint64_t key, std::string_view origin,
                             std::string_view destination)
{
    KeyPlace place = find_key_place(tree_index.origins, key);
    const KeyedEntry* successor = key_at(tree_index.origins, place);
    if (successor != nullptr && successor->key == key) {
        tree_index.last_entry = successor->entry;
        add_destination(successor->entry, destination);
        return subtree;
    }
    OriginEntry* entry = new_entry(origin, destination);
    tree_index.last_entry = entry;
    const KeyedEntry* predecessor = key_before(tree_index.origins, place);
    if (subtree == nullptr)
        subtree = entry;
    else if (predecessor != nullptr && predecessor->entry->higher == nullptr)
        predecessor->entry->higher = entry;
    else
        successor->entry->lower = entry;
    ++tree_index.entries;
    add_key(tree_index.origins, place, {key, entry});
    return subtree;
}

void note_in_long_list(LongList& list, std::string_view address, std::uint64_t key)
{
    if (key != 0)
        key_set_add(list.plain, key);
    else
        list.others.push_back(address);
}

// The entry's long list, or none; the last one asked for is kept at hand,
// since the pairs of a routing file come origin by origin.
LongList* long_list_if_any(const OriginEntry* entry)
{
    if (tree_index.long_lists.empty())
        return nullptr;
    if (entry != tree_index.last_listed) {
        auto found = tree_index.long_lists.find(entry);
        tree_index.last_listed = entry;
        tree_index.last_long_list = found != tree_index.long_lists.end() ? &found->second : nullptr;
    }
    return tree_index.last_long_list;
}

LongList& make_long_list(OriginEntry* entry)
{
    LongList& list = tree_index.long_lists[entry];
    for (DestinationLink* link = entry->destinations; link; link = link->next) {
        note_in_long_list(list, link->address, plain_key(link->address));
        list.last = link;
    }
    tree_index.last_listed = entry;
    tree_index.last_long_list = &list;
    return list;
}

// Whether an address listed compares 0 with the plain one (of the given
// key), the listed address first when adding, the plain one first when
// looking up.
bool long_list_matches(const LongList& list, std::string_view plain, std::uint64_t key,
                       bool first_is_listed)
{
    if (key_set_contains(list.plain, key))
        return true;
    for (std::string_view other : list.others)
        if ((first_is_listed ? compare_addresses(other, plain) : compare_addresses(plain, other)) ==
            0)
            return true;
    return false;
}

bool listed_by_walk(const OriginEntry* entry, std::string_view destination)
{
    for (const DestinationLink* link = entry->destinations; link; link = link->next)
        if (compare_addresses(link->address, destination) == 0)
            return true;
    return false;
}

void add_to_long_list(LongList& list, const OriginEntry* entry, std::string_view destination)
{
    std::uint64_t key = plain_key(destination);
    if (key != 0 ? long_list_matches(list, destination, key, true)
                 : listed_by_walk(entry, destination))
        return;
    DestinationLink* link = new_link(destination);
    list.last->next = link;
    list.last = link;
    note_in_long_list(list, link->address, key);
}

const OriginEntry* walk_to_match(const OriginEntry* subtree, std::string_view origin)
{
    while (subtree != nullptr) {
        int order = compare_addresses(origin, subtree->origin);
        if (order == 0)
            return subtree;
        subtree = order < 0 ? subtree->lower : subtree->higher;
    }
    return nullptr;
}

const OriginEntry* indexed_match(std::uint64_t key)
{
    const KeyedEntry* found = key_at(tree_index.origins, find_key_place(tree_index.origins, key));
    return found != nullptr && found->key == key ? found->entry : nullptr;
}

const OriginEntry* kept_walk(const OriginEntry* subtree, std::string_view origin, std::uint64_t key)
{
    auto [found, made] = tree_index.walks.try_emplace(key, KeptWalk{nullptr, 0});
    KeptWalk& walk = found->second;
    if (made || (walk.entry == nullptr && walk.entries_then != tree_index.entries))
        walk = {walk_to_match(subtree, origin), tree_index.entries};
    return walk.entry;
}

// The first entry on the origin's path that compares 0 with it.
const OriginEntry* matching_entry(const OriginEntry* subtree, std::string_view origin)
{
    std::uint64_t key = plain_key(origin);
    if (subtree == nullptr || subtree != tree_index.root || key == 0)
        return walk_to_match(subtree, origin);
    if (tree_index.exact)
        return indexed_match(key);
    return kept_walk(subtree, origin, key);
}

bool destination_allowed(const OriginEntry* entry, std::string_view destination)
{
    const LongList* long_list = long_list_if_any(entry);
    std::uint64_t key = plain_key(destination);
    if (long_list != nullptr && key != 0)
        return long_list_matches(*long_list, destination, key, false);
    // The message's address is the first text here.
    for (const DestinationLink* link = entry->destinations; link; link = link->next)
        if (compare_addresses(destination, link->address) == 0)
            return true;
    return false;
}

} // namespace

OriginEntry* insert_route(OriginEntry* subtree, std::string_view origin,
                          std::string_view destination)
{
    follow_tree(subtree);
    // The pairs of a routing file come origin by origin.
    if (tree_index.exact && tree_index.last_entry != nullptr &&
        origin == tree_index.last_entry->origin) {
        add_destination(tree_index.last_entry, destination);
        return subtree;
    }
    std::uint64_t key = tree_index.exact ? plain_key(origin) : 0;
    if (key != 0)
        subtree = insert_by_index(subtree, key, origin, destination);
    else
        subtree = insert_by_walk(subtree, origin, destination);
    tree_index.root = subtree;
    return subtree;
}

void add_destination(OriginEntry* entry, std::string_view destination)
{
    if (LongList* list = long_list_if_any(entry)) {
        add_to_long_list(*list, entry, destination);
        return;
    }
    DestinationLink* last = nullptr;
    std::size_t walked = 0;
    for (DestinationLink* link = entry->destinations; link; link = link->next) {
        if (walked == short_list_length) {
            add_to_long_list(make_long_list(entry), entry, destination);
            return;
        }
        if (compare_addresses(link->address, destination) == 0)
            return;
        last = link;
        ++walked;
    }
    DestinationLink* link = new_link(destination);
    if (last == nullptr)
        entry->destinations = link;
    else
        last->next = link;
}

int route_allowed(const OriginEntry* subtree, std::string_view origin, std::string_view destination)
{
    // Only the first matching entry counts, even if one further down would match too.
    const OriginEntry* entry = matching_entry(subtree, origin);
    return entry != nullptr && destination_allowed(entry, destination) ? 1 : 0;
}

int origin_known(const OriginEntry* subtree, std::string_view origin)
{
    return matching_entry(subtree, origin) != nullptr ? 1 : 0;
}

void reset_routing_tree()
{
    routing_root = nullptr;
    tree_index = TreeIndex{};
    tree_blocks.clear();
    tree_block_next = nullptr;
    tree_block_free = 0;
}
