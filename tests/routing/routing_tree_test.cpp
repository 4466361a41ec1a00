// The routing tree: merging by insertion order, duplicate destinations,
// lookups that stop at the first matching entry, and deep unbalanced chains.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "routing/routing_tree.h"
#include "routing/small_stack.h"
#include "routing/tree_shape.h"

namespace
{

// The tests fill a routing tree one origin and destination pair at a time, then check it two ways:
// its shape as text, and the answers it gives to lookups. Every insertion and nearly every lookup
// goes through one shared rules object, which the fixture empties around each test. Some tests
// empty it again halfway to repeat the same insertions in the other order, because the order
// decides which texts are kept. Entry pointers are read back through that same object, so they
// must not be used after it has been reset.
RoutingRules routing_rules; // the rules filled and asked here

void insert(const std::string& origin, const std::string& destination)
{
    insert_route(routing_rules, origin, destination);
}

std::string origin_of(const OriginEntry* entry)
{
    // The room is local to this call, so the text is copied into a string of its own before
    // returning.
    OriginRoom room;
    return std::string(origin_text(routing_rules, *entry, room));
}

const OriginEntry* lower_of(const OriginEntry* entry)
{
    return lower_entry(routing_rules, *entry);
}

const OriginEntry* higher_of(const OriginEntry* entry)
{
    return higher_entry(routing_rules, *entry);
}

// Puts an entry's own pairs before those of its subtrees, so that inserting the list again meets
// each parent before its children. It recurses once per level and therefore suits only shallow
// trees.
void collect_pre_order(const OriginEntry* entry,
                       std::vector<std::pair<std::string, std::string>>& pairs)
{
    if (entry == nullptr)
        return;
    for (const DestinationLink* link = first_destination(routing_rules, *entry); link;
         link = next_destination(routing_rules, *link))
        pairs.emplace_back(origin_of(entry), destination_text(routing_rules, *link));
    collect_pre_order(lower_of(entry), pairs);
    collect_pre_order(higher_of(entry), pairs);
}

// The rules object outlives each test, so it is emptied before as well as after; an entry left
// over would change the shapes and the answers of the next test.
class RoutingTree : public testing::Test
{
  protected:
    void SetUp() override { routing_rules = {}; }
    void TearDown() override { routing_rules = {}; }
};

const std::string a7 = "01:00250/00007.*";
const std::string a4 = "01:00250/00004.*";
// The "?" stands for one character, so this origin matches both a7 and a4, just as d_wild matches
// both d1 and d2. Which text the tree keeps depends on which came first.
const std::string a_wild = "01:00250/0000?.*";
const std::string d1 = "01:00400/00001.*";
const std::string d2 = "01:00400/00002.*";
const std::string d_wild = "01:00400/0000?.*";

} // namespace

TEST_F(RoutingTree, EmptyTreeAllowsNothing)
{
    EXPECT_EQ(0, route_allowed(routing_rules, a7, d1));
    EXPECT_EQ(0, route_allowed(RoutingRules{}, "", ""));
}

TEST_F(RoutingTree, SameOriginGathersDestinationsInOrderOnce)
{
    insert(a7, d1);
    insert(a7, d2);
    insert(a7, d1);
    // The shape reads origin, destinations in list order, then the lower and higher subtrees;
    // "(-)(-)" means that the repeated origin made no second entry.
    EXPECT_EQ(a7 + "[" + d1 + " " + d2 + "](-)(-)", tree_shape(routing_rules));
}

TEST_F(RoutingTree, TextsAreCopied)
{
    std::string origin = a7, destination = d1;
    insert(origin, destination);
    // Overwriting the caller's strings would spoil the lookup below if the tree only referred to
    // them.
    origin = "scribbled";
    destination = "scribbled";
    EXPECT_EQ(1, route_allowed(routing_rules, a7, d1));
}

TEST_F(RoutingTree, WildcardOriginAfterSpecificJoinsTheSpecificEntry)
{
    insert(a7, d1);
    insert(a_wild, d2);
    EXPECT_EQ(a7 + "[" + d1 + " " + d2 + "](-)(-)", tree_shape(routing_rules));
    EXPECT_EQ(1, route_allowed(routing_rules, a7, d2));
    // The wildcard text was not stored: its d2 went to the entry of a7, which a4 does not match.
    EXPECT_EQ(0, route_allowed(routing_rules, a4, d2));
}

TEST_F(RoutingTree, SpecificOriginAfterWildcardJoinsTheWildcardEntry)
{
    insert(a_wild, d2);
    insert(a7, d1);
    EXPECT_EQ(a_wild + "[" + d2 + " " + d1 + "](-)(-)", tree_shape(routing_rules));
    EXPECT_EQ(1, route_allowed(routing_rules, a4, d2));
    // Here d1 was given for a7 alone, yet a4 gets it too, because the entry that holds it carries
    // the wildcard origin.
    EXPECT_EQ(1, route_allowed(routing_rules, a4, d1));
}

TEST_F(RoutingTree, DestinationMatchingOneListedIsDropped)
{
    insert(a7, d1);
    insert(a7, d_wild);
    EXPECT_EQ(a7 + "[" + d1 + "](-)(-)", tree_shape(routing_rules));
    // The wildcard destination was dropped as a duplicate of d1, so its wider reach is lost and d2
    // stays refused.
    EXPECT_EQ(0, route_allowed(routing_rules, a7, d2));

    routing_rules = {};
    insert(a7, d_wild);
    insert(a7, d1);
    EXPECT_EQ(a7 + "[" + d_wild + "](-)(-)", tree_shape(routing_rules));
    EXPECT_EQ(1, route_allowed(routing_rules, a7, d2));
}

TEST_F(RoutingTree, LookupStopsAtTheFirstMatchingEntry)
{
    const std::string p1 = "01:00250/00007.1", p12 = "01:00250/00007.12";
    insert(p1, d1);
    insert(p12, d2);
    // A new origin is compared as the first address against the stored one. ".12" is no prefix of
    // ".1", so it gets an entry of its own on the higher side; in the reverse order below, ".1" is
    // a prefix of ".12" and joins it.
    EXPECT_EQ(p1 + "[" + d1 + "](-)(" + p12 + "[" + d2 + "](-)(-))", tree_shape(routing_rules));
    EXPECT_EQ(1, route_allowed(routing_rules, a7, d1));
    // The star point of a7 already matches the root p1, whose list lacks d2. The search ends
    // there, although the p12 entry further down does list d2.
    EXPECT_EQ(0, route_allowed(routing_rules, a7, d2));

    routing_rules = {};
    insert(p12, d2);
    insert(p1, d1);
    EXPECT_EQ(p12 + "[" + d2 + " " + d1 + "](-)(-)", tree_shape(routing_rules));
    EXPECT_EQ(1, route_allowed(routing_rules, a7, d1));
    EXPECT_EQ(1, route_allowed(routing_rules, a7, d2));
}

TEST_F(RoutingTree, StarPointOriginJoinsAPointEntry)
{
    insert("01:00250/00007.3", d1);
    insert(a7, d2);
    EXPECT_EQ("01:00250/00007.3[" + d1 + " " + d2 + "](-)(-)", tree_shape(routing_rules));
}

TEST_F(RoutingTree, DuplicateCheckTakesTheStoredAddressFirst)
{
    insert(a7, "01:00400/00001.1");
    insert(a7, "01:00400/00001.12");
    // The stored ".1" is a prefix of the new ".12", so the new one counts as listed. In the second
    // half the stored ".12" is no prefix of ".1", and both stay.
    EXPECT_EQ(a7 + "[01:00400/00001.1](-)(-)", tree_shape(routing_rules));

    routing_rules = {};
    insert(a7, "01:00400/00001.12");
    insert(a7, "01:00400/00001.1");
    EXPECT_EQ(a7 + "[01:00400/00001.12 01:00400/00001.1](-)(-)", tree_shape(routing_rules));
}

TEST_F(RoutingTree, LookupTakesTheMessageAddressFirst)
{
    // A stored ".12" destination: a message ".1" is a prefix of it and matches,
    // the other way round it would not.
    insert(a7, "01:00400/00001.12");
    EXPECT_EQ(1, route_allowed(routing_rules, a7, "01:00400/00001.1"));
    EXPECT_EQ(0, route_allowed(routing_rules, a7, "01:00400/00001.123"));
    insert("01:00300/00001.12", d1);
    EXPECT_EQ(1, route_allowed(routing_rules, "01:00300/00001.1", d1));
    EXPECT_EQ(0, route_allowed(routing_rules, "01:00300/00001.123", d1));
}

TEST_F(RoutingTree, AscendingOriginsFormAChainOfHigherLinks)
{
    for (int node = 1; node <= 4; ++node)
        insert("01:00250/0000" + std::to_string(node) + ".*", d1);
    const OriginEntry* entry = routing_tree(routing_rules);
    for (int node = 1; node <= 4; ++node) {
        ASSERT_NE(nullptr, entry);
        EXPECT_EQ("01:00250/0000" + std::to_string(node) + ".*", origin_of(entry));
        EXPECT_EQ(nullptr, lower_of(entry));
        entry = higher_of(entry);
    }
    EXPECT_EQ(nullptr, entry);
}

TEST_F(RoutingTree, PreOrderPairsInsertedAgainRebuildTheSameTree)
{
    // Random addresses with wildcards and points, so merges and drops happen.
    std::mt19937 random(12345);
    // Five choices each for net and node and three points give 75 different addresses, so 400
    // insertions are bound to repeat some.
    auto address = [&] {
        const char digits[] = "0123?";
        char text[32];
        std::snprintf(text, sizeof text, "01:0025%c/0000%c.%s", digits[random() % 5],
                      digits[random() % 5],
                      random() % 3 == 0 ? "*"
                      : random() % 2    ? "1"
                                        : "12");
        return std::string(text);
    };
    for (int i = 0; i < 400; ++i)
        insert(address(), address());
    std::string original = tree_shape(routing_rules);

    // The pairs hold copies of the texts and must be collected before the reset, which takes the
    // entries away.
    std::vector<std::pair<std::string, std::string>> pairs;
    collect_pre_order(routing_tree(routing_rules), pairs);
    routing_rules = {};
    for (const auto& [origin, destination] : pairs)
        insert(origin, destination);
    EXPECT_EQ(original, tree_shape(routing_rules));
}

TEST_F(RoutingTree, DeepChainNeedsNoDeepStack)
{
    // Ascending origins with a "?" build one chain of higher links, far
    // deeper than the small stack would hold one frame per level for.
    constexpr int depth = 100000;
    // Index 0 gives "01:00100/?0000.*" and index 99999 gives "01:00109/?9999.*", so the texts
    // ascend throughout. With '0' as the wildcard character the result is a plain address that the
    // stored "?" matches.
    auto origin = [](int i, char wildcard) {
        char text[24];
        std::snprintf(text, sizeof text, "01:%05d/%c%04d.*", 100 + i / 10000, wildcard, i % 10000);
        return std::string(text);
    };
    for (int i = 0; i < depth; ++i)
        insert(origin(i, '?'), d1);
    // Starting at -1, which is neither answer, keeps a lookup that never ran from passing as a
    // refusal.
    int allowed_new = -1, allowed_last = -1, allowed_other = -1;
    // 512 KiB shared by 100000 levels leaves about five bytes a level, so an insertion or lookup
    // that recursed along the chain would overflow.
    ASSERT_TRUE(run_on_small_stack([&] {
        insert("01:00300/00001.*", d2);
        allowed_new = route_allowed(routing_rules, "01:00300/00001.*", d2);
        allowed_last = route_allowed(routing_rules, origin(depth - 1, '0'), d1);
        allowed_other = route_allowed(routing_rules, origin(depth - 1, '0'), d2);
    }));
    // The chain is followed in a loop because tree_shape recurses once per level. After depth - 1
    // steps this is the last "?" origin, and the entry added on the small stack must hang above
    // it, as net 300 sorts after net 109.
    const OriginEntry* last = routing_tree(routing_rules);
    for (int i = 1; i < depth; ++i) {
        ASSERT_EQ(nullptr, lower_of(last));
        last = higher_of(last);
    }
    ASSERT_NE(nullptr, higher_of(last));
    EXPECT_EQ("01:00300/00001.*", origin_of(higher_of(last)));
    EXPECT_EQ(1, allowed_new);
    EXPECT_EQ(1, allowed_last);
    EXPECT_EQ(0, allowed_other);
}

TEST_F(RoutingTree, OriginsOfZonesDifferingInWidthThenAWildcard)
{
    // "100:" sorts below "10:" (a digit below the ":"); the wildcard origin
    // merges into the entry of zone 100 on its path.
    insert("10:00250/00007.*", d1);
    insert("100:00250/00007.*", d1);
    insert("100:00250/0000?.*", d2);
    EXPECT_EQ("10:00250/00007.*[" + d1 + "](100:00250/00007.*[" + d1 + " " + d2 + "](-)(-))(-)",
              tree_shape(routing_rules));
    EXPECT_EQ(1, route_allowed(routing_rules, "100:00250/00007.*", d1));
    EXPECT_EQ(1, route_allowed(routing_rules, "100:00250/00007.*", d2));
    // Node 8 would match the wildcard origin, but that text was merged away and only node 7 is
    // stored.
    EXPECT_EQ(0, route_allowed(routing_rules, "100:00250/00008.*", d2));
}

TEST_F(RoutingTree, PointOriginsOfOneNodeKeepEntriesOfTheirOwnInALongChain)
{
    // Enough ascending origins before them for the chain's index to decide.
    for (int node = 1; node <= 40; ++node)
        insert("01:00100/" + std::string(5 - std::to_string(node).size(), '0') +
                   std::to_string(node) + ".*",
               d1);
    insert("01:00250/00007.1", d1);
    insert("01:00250/00007.3", d2);
    const OriginEntry* entry = routing_tree(routing_rules);
    // Stopping at the last entry as well lets a missing origin fail the assertion below instead of
    // following a null link.
    while (higher_of(entry) != nullptr && origin_of(entry) != "01:00250/00007.1")
        entry = higher_of(entry);
    ASSERT_EQ("01:00250/00007.1", origin_of(entry));
    ASSERT_NE(nullptr, higher_of(entry));
    EXPECT_EQ("01:00250/00007.3", origin_of(higher_of(entry)));
    EXPECT_EQ(1, route_allowed(routing_rules, a7, d1));
    EXPECT_EQ(0, route_allowed(routing_rules, a7, d2)); // the first point entry decides
}

TEST_F(RoutingTree, EmptyPointMatchesAStarPointInALongList)
{
    // More destinations than a list is walked for, then an empty point.
    for (int node = 1; node <= 20; ++node)
        insert(a7, "01:00500/" + std::string(5 - std::to_string(node).size(), '0') +
                       std::to_string(node) + ".*");
    insert(a7, "01:00400/00001.");
    insert(a7, d1); // compares 0 with the empty point: dropped
    insert("01:00250/00008.", d2);
    // d1 itself was not stored; the empty point listed before it answers for it.
    EXPECT_EQ(1, route_allowed(routing_rules, a7, d1));
    EXPECT_EQ(1, route_allowed(routing_rules, "01:00250/00008.*", d2));
    int listed = 0;
    for (const DestinationLink* link =
             first_destination(routing_rules, *routing_tree(routing_rules));
         link; link = next_destination(routing_rules, *link))
        ++listed;
    // Twenty nodes of net 500 and the empty point make 21; a count of 22 would mean that d1 had
    // been added.
    EXPECT_EQ(21, listed);
}

TEST_F(RoutingTree, FindRouteTellsTheEntryAndTheDestinationThatDecided)
{
    insert(a_wild, "01:00401/00001.*");
    insert(a_wild, d_wild);
    insert(a7, d2); // merged into the wildcard entry; d2 dropped, d_wild matches it
    RouteDecision decision = find_route(routing_rules, a7, d2);
    ASSERT_NE(nullptr, decision.entry);
    EXPECT_EQ(a_wild, origin_of(decision.entry));
    ASSERT_NE(nullptr, decision.link);
    EXPECT_EQ(d_wild, destination_text(routing_rules, *decision.link));
    // A null link tells that no listed destination matched; a null entry, as in the next check,
    // that no origin did.
    EXPECT_EQ(nullptr, find_route(routing_rules, a7, "01:00402/00001.*").link);
    EXPECT_EQ(nullptr, find_route(routing_rules, "01:00251/00001.*", d1).entry);
}
