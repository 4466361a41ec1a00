// The routing tree that insert_route builds with its index, against the
// plain walk: random sequences of plain origins, origins with "?" or a
// point, duplicates and zones, in random, ascending and descending order,
// given pair by pair or line by line (insert_routes), compared entry by
// entry, and by the answers to lookups asked between the insertions (so
// answers kept from earlier walks are checked as the tree grows).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "routing/routing_tree.h"
#include "routing/walk_tree.h"

namespace
{

RoutingRules routing_rules; // the rules filled and asked here

enum class Order { random, ascending, descending };

struct Sequence {
    const char* name;
    Order order;
    int origins;
    int wildcards_per_thousand; // origins and destinations with "?" or a point
    int destinations_per_origin;
    bool points_only = false;           // the others hold a point "1" or "3", no "?"
    const char* first_origin = nullptr; // one origin before all others
    int point_every = 0;                // every so many origins a point origin
    bool one_wildcard_place = false;    // the others hold one "?" at one place
    bool wildcard_destinations = false; // every destination holds one "?", mostly distinct
};

struct Builder {
    std::mt19937 random;
    const Sequence& sequence;
    WalkTree walk;

    std::string address(std::uint32_t number)
    {
        bool plain = int(random() % 1000) >= sequence.wildcards_per_thousand;
        std::uint8_t kind = std::uint8_t(random());
        if (plain)
            kind = std::uint8_t((kind & 7) | (random() % 10) << 3);
        else
            kind = std::uint8_t(
                (kind & 7) | (sequence.points_only ? 13 + random() % 3 : 10 + random() % 6) << 3);
        // Points "1" and "3" only: an origin of another length would end the index at once.
        std::uint8_t point = sequence.points_only ? (random() % 2 ? 1 : 4) : std::uint8_t(random());
        return generated_address(kind, point, number);
    }

    std::string origin(int i, std::uint32_t number)
    {
        if (i == 0 && sequence.first_origin != nullptr)
            return sequence.first_origin;
        if (sequence.point_every != 0 && i % sequence.point_every == 0)
            return generated_address(13 << 3, 1, number);
        if (sequence.one_wildcard_place)
            return generated_address(10 << 3, 7, number);
        return address(number);
    }

    std::string destination()
    {
        if (sequence.wildcard_destinations)
            return generated_address(10 << 3, 9, random() % 40000);
        return address(random() % 400);
    }

    std::uint32_t origin_number(int i)
    {
        if (random() % 10 == 0)
            return std::uint32_t(random() % std::uint32_t(i + 1)); // one given before, likely
        switch (sequence.order) {
        case Order::ascending:
            return std::uint32_t(i);
        case Order::descending:
            return std::uint32_t(sequence.origins - i);
        default:
            return std::uint32_t(random() % std::uint32_t(2 * sequence.origins));
        }
    }

    void insert(const std::string& origin, const std::string& destination)
    {
        insert_route(routing_rules, origin, destination);
        walk_insert(walk, origin, destination);
    }

    // As the lines of a file give them: a few pairs of one origin at a time.
    void insert_in_lines(const std::string& origin, const std::vector<std::string>& destinations)
    {
        for (std::size_t done = 0; done < destinations.size();) {
            std::size_t count =
                std::min<std::size_t>(1 + random() % 12, destinations.size() - done);
            std::vector<std::string_view> line(destinations.begin() + long(done),
                                               destinations.begin() + long(done + count));
            insert_routes(routing_rules, origin, line);
            for (std::string_view destination : line)
                walk_insert(walk, origin, destination);
            done += count;
        }
    }

    // Message addresses (always plain) and a few others, asked of both trees.
    void compare_lookups(int count)
    {
        for (int i = 0; i < count; ++i) {
            std::uint32_t limit = std::uint32_t(2 * sequence.origins + 1);
            std::string origin = random() % 8 == 0 ? address(random() % limit)
                                                   : generated_address(0, 0, random() % limit);
            std::string destination = generated_address(0, 0, random() % 400);
            ASSERT_EQ(walk_allowed(walk, origin, destination),
                      route_allowed(routing_rules, origin, destination))
                << origin << " -> " << destination;
        }
    }
};

void PrintTo(const Sequence& sequence, std::ostream* out)
{
    *out << sequence.name;
}

class RoutingTreeIndex : public testing::TestWithParam<Sequence>
{
  protected:
    void SetUp() override { routing_rules = {}; }
    void TearDown() override { routing_rules = {}; }
};

} // namespace

TEST_P(RoutingTreeIndex, BuildsTheTreeTheWalkBuildsAndAnswersAsItDoes)
{
    const Sequence& sequence = GetParam();
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        routing_rules = {};
        Builder builder{std::mt19937(seed), sequence, {}};
        for (int i = 0; i < sequence.origins; ++i) {
            std::string origin = builder.origin(i, builder.origin_number(i));
            int destinations =
                1 + int(builder.random() % std::uint32_t(sequence.destinations_per_origin));
            std::vector<std::string> given;
            for (int d = 0; d < destinations; ++d)
                given.push_back(builder.destination());
            // Odd seeds give the pairs one at a time, even ones line by line.
            if (seed % 2 == 0)
                builder.insert_in_lines(origin, given);
            else
                for (const std::string& destination : given)
                    builder.insert(origin, destination);
            if (i % 64 == 0)
                builder.compare_lookups(32);
            // The tree asked for halfway: the links made then must hold as it grows.
            if (i == sequence.origins / 2) {
                ASSERT_EQ(describe_walk_tree(builder.walk), describe_tree(routing_rules));
            }
        }
        builder.compare_lookups(500);
        // The order the parameter file is written in, found with or without the links.
        std::vector<const OriginEntry*> written = entries_in_pre_order(routing_rules);
        ASSERT_EQ(describe_walk_tree(builder.walk), describe_tree(routing_rules));
        EXPECT_EQ(entries_in_pre_order(routing_rules, routing_tree(routing_rules)), written);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, RoutingTreeIndex,
    testing::Values(
        Sequence{"plain_random", Order::random, 5000, 0, 2},
        Sequence{"plain_ascending", Order::ascending, 600, 0, 3},
        Sequence{"plain_descending", Order::descending, 3000, 0, 2},
        Sequence{"rare_wildcards_random", Order::random, 600, 3, 3},
        Sequence{"rare_wildcards_ascending", Order::ascending, 600, 3, 3},
        Sequence{"some_wildcards_random", Order::random, 600, 20, 3},
        Sequence{"some_wildcards_ascending", Order::ascending, 600, 20, 3},
        Sequence{"many_wildcards_random", Order::random, 300, 150, 3},
        Sequence{"many_wildcards_descending", Order::descending, 300, 150, 3},
        Sequence{"points_and_wildcards_often_clash", Order::random, 150, 60, 2},
        Sequence{"points_among_plain_origins", Order::random, 300, 100, 2, true},
        Sequence{"long_lists_plain", Order::random, 20, 0, 400},
        Sequence{"long_lists_with_wildcards", Order::ascending, 20, 20, 400},
        Sequence{"long_lists_of_points", Order::random, 20, 300, 400, true},
        Sequence{"long_lists_of_many_shapes", Order::random, 20, 400, 400},
        Sequence{"one_wildcard_place_ascending", Order::ascending, 2000, 0, 2, false, nullptr, 0,
                 true},
        Sequence{"one_wildcard_place_random", Order::random, 2000, 0, 2, false, nullptr, 0, true},
        Sequence{"point_origin_first_ascending", Order::ascending, 2000, 0, 2, false,
                 "01:00250/00007.3"},
        Sequence{"wide_zone_first_descending", Order::descending, 2000, 0, 2, false,
                 "-32768:00250/00007.*"},
        Sequence{"every_tenth_a_point_ascending", Order::ascending, 2000, 0, 2, false, nullptr, 10},
        Sequence{"every_tenth_a_point_descending", Order::descending, 2000, 0, 2, false, nullptr,
                 10},
        Sequence{"wildcards_among_ascending_plain", Order::ascending, 2000, 60, 2},
        Sequence{"wildcards_among_descending_plain", Order::descending, 2000, 150, 2},
        Sequence{"mixed_shapes_ascending", Order::ascending, 1500, 400, 3},
        Sequence{"one_origin_wildcard_destinations", Order::ascending, 1, 0, 3000, false, nullptr,
                 0, false, true},
        Sequence{"match_all_first_wildcard_destinations", Order::ascending, 400, 0, 8, false,
                 "01:????\?/?????.*", 0, false, true}),
    [](const testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

namespace
{

// A set of rules from mixed random pairs, beside its walk.
struct RuleSet {
    RoutingRules rules;
    WalkTree walk;
};

void fill_rule_set(RuleSet& set, std::uint32_t seed, int pairs)
{
    std::mt19937 random(seed);
    for (int i = 0; i < pairs; ++i) {
        std::string origin =
            generated_address(std::uint8_t(random()), std::uint8_t(random()), random() % 800);
        std::string destination =
            generated_address(std::uint8_t(random()), std::uint8_t(random()), random() % 800);
        insert_route(set.rules, origin, destination);
        walk_insert(set.walk, origin, destination);
    }
}

void expect_answers_of_its_walk(const RuleSet& set, std::uint32_t seed)
{
    std::mt19937 random(seed);
    for (int i = 0; i < 2000; ++i) {
        std::string origin = generated_address(std::uint8_t(random() & 7), 0, random() % 800);
        std::string destination = generated_address(std::uint8_t(random() & 7), 0, random() % 800);
        ASSERT_EQ(walk_allowed(set.walk, origin, destination),
                  route_allowed(set.rules, origin, destination))
            << origin << " -> " << destination;
    }
    EXPECT_EQ(describe_walk_tree(set.walk), describe_tree(set.rules));
}

} // namespace

TEST(TwoRuleSets, ARecordFilledAgainAnswersOnlyFromItsNewRules)
{
    const std::string origin = "01:00250/00007.*", d1 = "01:00400/00001.*";
    RoutingRules rules;
    insert_route(rules, "01:00250/0000?.*", d1);
    insert_route(rules, "01:00250/00017.*", "01:00400/00009.*");
    EXPECT_EQ(1, route_allowed(rules, origin, d1));
    rules = {};
    insert_route(rules, "01:00300/00001.*", d1);
    insert_route(rules, "01:00250/00017.*", "01:00400/00009.*");
    EXPECT_EQ(0, route_allowed(rules, origin, d1));
}

TEST(TwoRuleSets, FilledSideBySideAndInTurnEachAnswersAsItsWalk)
{
    RuleSet first, second;
    for (int round = 0; round < 40; ++round) {
        fill_rule_set(first, 100 + std::uint32_t(round), 50);
        fill_rule_set(second, 200 + std::uint32_t(round), 50);
    }
    expect_answers_of_its_walk(first, 1);
    expect_answers_of_its_walk(second, 2);
    // In turn in the same record: the first set's memory and indexes go.
    first = {};
    fill_rule_set(first, 300, 2000);
    expect_answers_of_its_walk(first, 3);
    expect_answers_of_its_walk(second, 4);
}
