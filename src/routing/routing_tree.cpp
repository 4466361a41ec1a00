// The routing tree: origin entries ordered by compare_addresses along each
// path, each with its list of destinations. Walked without recursion, since
// an unbalanced tree can be as deep as it has entries.
//
// compare_addresses is not an order, so the tree's shape is what the walk
// makes of the insertion order, and the walk is the rule. Beside the tree,
// the index makes the walk cost logarithmic time for the shapes routing
// files have:
// - While every origin is a plain address (as a message gives it), the
//   comparison is the byte order and the tree an ordinary search tree: a
//   sorted index of the origins finds each place at once.
// - Otherwise the walk follows the tree, but leaps along every long chain of
//   lower or of higher links (what a sorted file builds). The members of a
//   chain are grouped by their shape, the places of their "?" and whether
//   their point is "*". Each member of a chain compared +1 (or -1) with
//   every member before it when it was made, so within one shape the chain
//   is sorted by bytes; an address with no "?" where the shape has a digit
//   then compares +1 with a run of the shape's members, 0 with the next run
//   and -1 with the rest (the point, the last field, only adds to the 0
//   run). So the first member where the walk leaves the chain is found by
//   bisection in each shape, and the earliest of these is where it leaves.
//   Where the address has a "?" over a digit of the shape, bisection finds
//   the run that agrees with it before that place, and only that run is
//   tried one by one; so are the few origins of no regular shape.
// - Long destination lists keep their addresses by shape as well: whether
//   one listed matches comes from a hash set per shape of the address texts
//   without the places that a "?" of either side covers.
#include "routing/routing_tree.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/large_memory.h"
#include "routing/address.h"

namespace
{

// The tree's memory: entries, links and texts one after another in the
// order they are made, in blocks that live as long as the rules. So an
// entry lies beside its origin and its first destinations, where the
// parameter file's writer finds them together, and an address of a few
// bytes takes no heap allocation of its own.
struct TreeMemory {
    std::vector<std::unique_ptr<std::byte[]>> blocks;
    std::vector<LargeMemory> large_blocks; // once the small ones add up to a large unit
    void* next = nullptr;
    std::size_t free = 0;
};

constexpr std::size_t tree_block_size = 64 * 1024;

void new_tree_block(TreeMemory& memory, std::size_t size)
{
    if (memory.blocks.size() * tree_block_size < large_memory_unit) {
        memory.free = std::max(tree_block_size, size);
        memory.blocks.push_back(std::make_unique_for_overwrite<std::byte[]>(memory.free));
        memory.next = memory.blocks.back().get();
        return;
    }
    memory.free = in_large_units(size);
    memory.large_blocks.push_back(allocate_large_memory(memory.free));
    memory.next = memory.large_blocks.back().get();
}

void* tree_memory(TreeMemory& memory, std::size_t size, std::size_t alignment)
{
    if (memory.next == nullptr ||
        std::align(alignment, size, memory.next, memory.free) == nullptr) {
        new_tree_block(memory, size + alignment);
        std::align(alignment, size, memory.next, memory.free);
    }
    void* place = memory.next;
    memory.next = static_cast<std::byte*>(place) + size;
    memory.free -= size;
    return place;
}

// For the tables of long lists, which grow while the tree is made: from
// the tree's memory, which lies in huge pages once the tree is large, and
// given back only with it. A table that grew leaves its old storage there.
// Without a memory, from the heap.
template <typename T> struct TreeAllocator {
    using value_type = T;
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    TreeMemory* memory = nullptr;

    TreeAllocator() = default;
    explicit TreeAllocator(TreeMemory& tree_memory) : memory(&tree_memory) {}
    template <typename U>
    explicit TreeAllocator(const TreeAllocator<U>& other) : memory(other.memory)
    {
    }

    T* allocate(std::size_t count);
    void deallocate(T* data, std::size_t count);
    bool operator==(const TreeAllocator&) const = default;
};

std::string_view copy_text(TreeMemory& memory, std::string_view text)
{
    if (text.empty())
        return {};
    char* copy = static_cast<char*>(tree_memory(memory, text.size(), 1));
    std::memcpy(copy, text.data(), text.size());
    return {copy, text.size()};
}

template <typename T> T* TreeAllocator<T>::allocate(std::size_t count)
{
    if (memory == nullptr)
        return static_cast<T*>(::operator new(count * sizeof(T)));
    return static_cast<T*>(tree_memory(*memory, count * sizeof(T), alignof(T)));
}

template <typename T> void TreeAllocator<T>::deallocate(T* data, std::size_t /*count*/)
{
    if (memory == nullptr)
        ::operator delete(data);
}

// Records numbered in the order they are made, in chunks that stay where
// they are: a number finds its record with no table of places, and the
// records of a large routing file take no copies as they grow.
template <typename Record> struct NumberedRecords {
    static constexpr unsigned chunk_bits = 12;
    std::vector<std::unique_ptr<Record[]>> chunks;
    std::uint32_t count = 0;
};

template <typename Record>
Record& record_at(const NumberedRecords<Record>& records, std::uint32_t number)
{
    constexpr unsigned bits = NumberedRecords<Record>::chunk_bits;
    return records.chunks[number >> bits][number & ((1u << bits) - 1)];
}

template <typename Record>
inline std::uint32_t add_record(NumberedRecords<Record>& records, const Record& record)
{
    constexpr unsigned bits = NumberedRecords<Record>::chunk_bits;
    if ((records.count >> bits) == records.chunks.size())
        records.chunks.push_back(std::make_unique_for_overwrite<Record[]>(std::size_t(1) << bits));
    record_at(records, records.count) = record;
    return records.count++;
}

// Z:NNNNN/NNNNN.P with a zone of digits (a minus sign may lead it), net and
// node of digits and "?", and a point that is "*" or holds none of "*?:/.":
// its shape is the set of the ten places that hold "?" (bits 0-9) and
// whether the point is "*" (bit 10). Any other text is irregular.
using Shape = std::uint32_t;
constexpr Shape star_point = 1u << 10;
constexpr Shape irregular = 1u << 11;
constexpr Shape wildcard_places = star_point - 1;

// A destination's address text, kept once for all the lists that hold it.
struct AddressRecord {
    const char* text;
    std::uint32_t size;
    Shape shape;          // shape_of the text
    std::uint32_t number; // records are numbered in the order they are made
    bool plain;           // is_plain_address: compares 0 with another plain text only if equal
};

std::string_view text_of(const AddressRecord& record)
{
    return {record.text, record.size};
}

// Every distinct destination text once, in an open-addressing table of
// record numbers, each with a few bits of its text's hash, so that a new
// text passes the slots of others without reading their records: the lists
// of many origins name the same few hubs.
struct TextSlot {
    std::uint32_t check;
    std::uint32_t record_after; // the number + 1; 0 for a free slot
};

struct AddressTexts {
    std::vector<TextSlot, LargeAllocator<TextSlot>> slots; // a power of two of them
    std::vector<const AddressRecord*> by_number;
};

std::uint64_t word_at(const char* place)
{
    std::uint64_t word;
    std::memcpy(&word, place, sizeof word);
    return word;
}

// An address is two or three words long: they are mixed side by side, the
// last one ending where the text ends (it may overlap the one before).
inline std::uint64_t text_hash(std::string_view text)
{
    const char* data = text.data();
    std::size_t size = text.size();
    std::uint64_t hash = size;
    if (size >= 8) {
        std::uint64_t last = word_at(data + size - 8) * 0x165667B19E3779F9u;
        std::uint64_t first = word_at(data) * 0x9E3779B97F4A7C15u;
        std::uint64_t middle = size > 16 ? word_at(data + 8) * 0xC2B2AE3D27D4EB4Fu : 0;
        hash ^= first ^ middle ^ last;
        for (std::size_t at = 16; at + 8 < size; at += 8)
            hash = (hash ^ word_at(data + at)) * 0xFF51AFD7ED558CCDu;
    } else {
        std::uint64_t word = 0;
        std::memcpy(&word, data, size);
        hash ^= word * 0x9E3779B97F4A7C15u;
    }
    // Every bit of the words reaches the top bits, which pick the slot.
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDu;
    hash ^= hash >> 33;
    hash *= 0xC4CEB9FE1A85EC53u;
    return hash ^ (hash >> 33);
}

// Addresses are mostly 8 to 16 bytes long: two words, the second ending
// where the text ends, compare them with no call.
bool equal_texts(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    if (a.size() < 8 || a.size() > 16)
        return std::memcmp(a.data(), b.data(), a.size()) == 0;
    std::size_t last = a.size() - 8;
    return word_at(a.data()) == word_at(b.data()) &&
           word_at(a.data() + last) == word_at(b.data() + last);
}

bool same_text(const AddressRecord& record, std::string_view text)
{
    return equal_texts(text_of(record), text);
}

std::uint32_t check_of_hash(std::uint64_t hash)
{
    return std::uint32_t(hash >> 32);
}

// A text's first slot is told by the top bits of its check, so that the
// table grows from the checks alone.
std::size_t home_slot(const AddressTexts& texts, std::uint32_t check)
{
    return check >> (32 - std::countr_zero(texts.slots.size()));
}

// The text's slot, or the free one where it would go.
std::size_t address_slot(const AddressTexts& texts, std::string_view text, std::uint64_t hash)
{
    std::size_t mask = texts.slots.size() - 1;
    std::uint32_t check = check_of_hash(hash);
    std::size_t slot = home_slot(texts, check);
    for (; texts.slots[slot].record_after != 0; slot = (slot + 1) & mask)
        if (texts.slots[slot].check == check &&
            same_text(*texts.by_number[texts.slots[slot].record_after - 1], text))
            break;
    return slot;
}

// Kept at most half full, so that a search meets a free slot soon, and
// made four times larger, so that thousands of new texts make it again only
// a few times. Read in their order, the old slots go to the new ones in
// theirs: one pass over each table.
[[gnu::noinline]] void grow_address_texts(AddressTexts& texts)
{
    auto old = std::move(texts.slots);
    std::size_t size = std::max<std::size_t>(64, 4 * old.size());
    texts.slots.assign(size, TextSlot{0, 0});
    std::size_t mask = size - 1;
    for (const TextSlot& kept : old)
        if (kept.record_after != 0) {
            std::size_t slot = home_slot(texts, kept.check);
            while (texts.slots[slot].record_after != 0)
                slot = (slot + 1) & mask;
            texts.slots[slot] = kept;
        }
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Eight characters as a word, the first in its lowest byte.
std::uint64_t characters_at(const char* place)
{
    std::uint64_t word = word_at(place);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    return word;
}

constexpr std::uint64_t each_byte(unsigned char value)
{
    return 0x0101010101010101u * value;
}

// Whether each byte that mask keeps of a word of characters less "0" each
// was a digit.
bool digits_in(std::uint64_t values, std::uint64_t mask)
{
    std::uint64_t kept = values & mask;
    return ((kept | (kept + each_byte(6))) & each_byte(0xF0)) == 0;
}

// The eight decimal digits of a word (values 0-9, the first in its lowest
// byte) as a number: pairs, then fours, then all eight.
std::uint32_t eight_digits_value(std::uint64_t digits)
{
    digits = (digits * 10 + (digits >> 8)) & 0x00FF00FF00FF00FFu;
    digits = (digits * 100 + (digits >> 16)) & 0x0000FFFF0000FFFFu;
    return std::uint32_t(digits * 10000 + (digits >> 32));
}

// The high bit of each byte of word that holds c.
std::uint64_t bytes_holding(std::uint64_t word, unsigned char c)
{
    std::uint64_t x = word ^ each_byte(c);
    return ~(((x & each_byte(0x7F)) + each_byte(0x7F)) | x) & each_byte(0x80);
}

// The high bits of a word's bytes as eight bits, the lowest byte's first.
unsigned byte_bits(std::uint64_t high_bits)
{
    return unsigned(((high_bits >> 7) * 0x0102040810204080u) >> 56);
}

// "ZZ:NNNNN/NNNNN.P", a zone of two digits and a point of one character:
// the form of most addresses, read as two words.
struct CommonForm {
    bool common = false;
    std::uint64_t zone_and_net = 0;   // its first eight characters, "0" taken from each
    std::uint64_t node_and_point = 0; // the other eight, likewise
};

CommonForm common_form(std::string_view text)
{
    if (text.size() != 16)
        return {};
    std::uint64_t first = characters_at(text.data());
    std::uint64_t second = characters_at(text.data() + 8);
    if ((first >> 16 & 0xFF) != ':' || (second & 0xFF) != '/' || (second >> 48 & 0xFF) != '.')
        return {};
    first ^= each_byte('0');
    if (!digits_in(first, 0xFFFF))
        return {};
    return {true, first, second ^ each_byte('0')};
}

// ---- Shapes -------------------------------------------------------------

// The common form with a "*" point, net and node of digits and "?", a
// word at a time; none (0, never a shape with a "*" point) for any other text.
Shape common_shape(std::string_view text)
{
    CommonForm form = common_form(text);
    if (!form.common || (form.node_and_point >> 56) != unsigned('*' ^ '0'))
        return 0;
    constexpr std::uint64_t net_places = 0xFFFFFFFFFF000000u, node_places = 0x0000FFFFFFFFFF00u;
    std::uint64_t net_wildcards = bytes_holding(form.zone_and_net, '?' ^ '0') & net_places;
    std::uint64_t node_wildcards = bytes_holding(form.node_and_point, '?' ^ '0') & node_places;
    // Each "?" as the digit 0.
    std::uint64_t net = form.zone_and_net & ~((net_wildcards >> 7) * 0xFF);
    std::uint64_t node = form.node_and_point & ~((node_wildcards >> 7) * 0xFF);
    if (!digits_in(net, net_places) || !digits_in(node, node_places))
        return 0;
    return byte_bits(net_wildcards) >> 3 | (byte_bits(node_wildcards) >> 1) << 5 | star_point;
}

Shape shape_of(std::string_view text)
{
    if (Shape shape = common_shape(text); shape != 0)
        return shape;
    std::size_t colon = text.find(':');
    if (colon == 0 || colon > 6 || text.size() < colon + 13) // npos too
        return irregular;
    for (std::size_t i = 0; i < colon; ++i)
        if (!is_digit(text[i]) && !(i == 0 && text[i] == '-'))
            return irregular;
    if (text[colon + 6] != '/' || text[colon + 12] != '.')
        return irregular;
    Shape shape = 0;
    for (unsigned place = 0; place < 10; ++place) {
        char c = text[colon + 1 + place + (place >= 5 ? 1 : 0)];
        if (c == '?')
            shape |= 1u << place;
        else if (!is_digit(c))
            return irregular;
    }
    std::string_view point = text.substr(colon + 13);
    if (point == "*")
        return shape | star_point;
    if (point.find_first_of(std::string_view("*?:/.\0", 6)) != std::string_view::npos)
        return irregular;
    return shape;
}

// shape: the text's, or irregular | star_point when not known yet.
constexpr Shape shape_not_known = irregular | star_point;

// hash: the text's text_hash.
inline const AddressRecord* intern_address(TreeMemory& memory, AddressTexts& texts,
                                           std::string_view text, std::uint64_t hash,
                                           Shape shape = shape_not_known)
{
    if (2 * (texts.by_number.size() + 1) > texts.slots.size())
        grow_address_texts(texts);
    TextSlot& slot = texts.slots[address_slot(texts, text, hash)];
    if (slot.record_after == 0) {
        auto number = std::uint32_t(texts.by_number.size());
        // The text right after its record, both in one piece of the memory.
        void* place =
            tree_memory(memory, sizeof(AddressRecord) + text.size(), alignof(AddressRecord));
        char* copy = static_cast<char*>(place) + sizeof(AddressRecord);
        std::memcpy(copy, text.data(), text.size());
        if (shape == shape_not_known)
            shape = shape_of(text);
        bool plain = shape == star_point && is_plain_address(text);
        texts.by_number.push_back(
            new (place) AddressRecord{copy, std::uint32_t(text.size()), shape, number, plain});
        slot = {check_of_hash(hash), number + 1};
    }
    return texts.by_number[slot.record_after - 1];
}

// Where a text of regular shape holds its wildcard place.
std::size_t offset_of_place(std::string_view text, unsigned place)
{
    return text.find(':') + 1 + place + (place >= 5 ? 1 : 0);
}

// Against every member of the given shape, the address compares by one
// ordered rule: it has no "?" where the shape holds a digit.
bool compares_in_order(Shape address, Shape members)
{
    return ((address | members) & irregular) == 0 && (address & wildcard_places & ~members) == 0;
}

// ---- Plain origins ------------------------------------------------------

constexpr std::array<std::uint64_t, 10> place_powers = {
    1000000000, 100000000, 10000000, 1000000, 100000, 10000, 1000, 100, 10, 1};

// An address of regular shape as packed_address reads it: the zone's part,
// and the values of its places ("?" 15) as the common form's words hold
// them, net in bytes 3-7 of one and node in bytes 1-5 of the other.
struct PlacedDigits {
    std::uint64_t zone;
    std::uint64_t net;
    std::uint64_t node;
    std::uint64_t all; // the ten places as one decimal number
};

std::uint64_t zone_of_common(const CommonForm& form)
{
    return ((form.zone_and_net & 0xFF) + 2) << 24 | ((form.zone_and_net >> 8 & 0xFF) + 2) << 20 |
           std::uint64_t(12) << 16;
}

// Net and node as eight digits each, three zeros before their five.
std::uint64_t places_value(std::uint64_t net, std::uint64_t node)
{
    return std::uint64_t(eight_digits_value(net >> 24 << 24)) * 100000 +
           eight_digits_value(node >> 8 << 24);
}

PlacedDigits placed_digits(std::string_view text)
{
    if (CommonForm form = common_form(text); form.common)
        return {zone_of_common(form), form.zone_and_net, form.node_and_point,
                places_value(form.zone_and_net, form.node_and_point)};
    PlacedDigits placed{};
    // A regular text holds its ":" within the first seven characters.
    std::size_t colon = 0;
    while (text[colon] != ':')
        ++colon;
    placed.zone = std::uint64_t(12) << (4 * (6 - colon));
    for (std::size_t i = 0; i < colon; ++i) {
        unsigned symbol = text[i] == '-' ? 1 : unsigned(text[i] - '0') + 2;
        placed.zone |= std::uint64_t(symbol) << (4 * (6 - i));
    }
    const char* fields = text.data() + colon + 1; // net, "/", node
    for (unsigned i = 0; i < 5; ++i) {
        placed.net |= std::uint64_t(static_cast<unsigned char>(fields[i] - '0')) << (8 * (3 + i));
        placed.node |= std::uint64_t(static_cast<unsigned char>(fields[6 + i] - '0'))
                       << (8 * (1 + i));
    }
    placed.all = places_value(placed.net, placed.node);
    return placed;
}

std::uint64_t packed_number(const PlacedDigits& placed, Shape hidden)
{
    std::uint64_t digits = placed.all;
    for (Shape rest = hidden & wildcard_places; rest != 0; rest &= rest - 1) {
        auto place = unsigned(std::countr_zero(rest));
        std::uint64_t value = place < 5 ? placed.net >> (8 * (3 + place)) & 0xFF
                                        : placed.node >> (8 * (place - 4)) & 0xFF;
        digits -= value * place_powers[place];
    }
    return placed.zone << 34 | digits;
}

// An address of regular shape without its point, as a number in its byte
// order: the zone's characters four bits each from the top (a minus sign 1,
// digits 2-11, the ":" 12), at most seven with the ":", then the digits of
// the ten places as one decimal number (34 bits), each hidden place as 0
// (a "?" is hidden whenever a number is asked for). Never 0. Between two
// texts with the same places hidden, equal numbers are texts equal but in
// those places.
std::uint64_t packed_address(std::string_view text, Shape hidden)
{
    return packed_number(placed_digits(text), hidden);
}

// Between addresses of regular shape whose points are "*", where the first
// has a "?" only where the second has one, compare_addresses orders them as
// their numbers with the second's "?" places hidden.
bool compares_by_number(Shape first, Shape second)
{
    return compares_in_order(first, second) && (first & second & star_point) != 0;
}

// An origin's number with its own places hidden, as a walk compares it
// with others; 0 unless compares_by_number may take it.
std::uint64_t walk_key(std::string_view text, Shape shape)
{
    return (shape & (star_point | irregular)) == star_point ? packed_address(text, shape) : 0;
}

// The common plain address, "ZZ:NNNNN/NNNNN.*" with a zone of two digits,
// as packed_address gives it, read a word at a time; 0 for any other text.
std::uint64_t common_plain_key(std::string_view text)
{
    CommonForm form = common_form(text);
    if (!form.common || (form.node_and_point >> 56) != unsigned('*' ^ '0') ||
        !digits_in(form.zone_and_net, 0xFFFFFFFFFF000000u) ||
        !digits_in(form.node_and_point, 0x0000FFFFFFFFFF00u))
        return 0;
    return zone_of_common(form) << 34 | places_value(form.zone_and_net, form.node_and_point);
}

// A key's bits mixed into the top ones, which pick a table's slot. Keys
// are decimal numbers of net and node: one multiplication alone leaves
// those of a node list's nets and nodes in runs of neighbouring slots.
std::uint64_t spread(std::uint64_t key)
{
    std::uint64_t mixed = key * 0x9E3779B97F4A7C15u;
    mixed ^= mixed >> 32;
    return mixed * 0xC2B2AE3D27D4EB4Fu;
}

// A plain address as such a number, its byte order; 0 for any other text.
std::uint64_t plain_key(std::string_view text)
{
    if (std::uint64_t key = common_plain_key(text); key != 0)
        return key;
    return is_plain_address(text) ? packed_address(text, 0) : 0;
}

// The text of a plain address from its key.
// "00" to "99".
constexpr std::array<char, 200> digit_pairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = char('0' + i / 10);
        pairs[2 * i + 1] = char('0' + i % 10);
    }
    return pairs;
}();

// Five digits of value (below 100000), zeros before them: two at a time.
void put_five_digits(char* out, std::uint32_t value)
{
    std::memcpy(out + 3, &digit_pairs[2 * (value % 100)], 2);
    value /= 100;
    std::memcpy(out + 1, &digit_pairs[2 * (value % 100)], 2);
    out[0] = char('0' + value / 100);
}

std::string_view plain_text(std::uint64_t key, OriginRoom& room)
{
    std::size_t size = 0;
    for (int nibble = 6; nibble >= 0; --nibble) {
        unsigned symbol = unsigned(key >> (34 + 4 * nibble)) & 15;
        room[size++] = symbol == 1 ? '-' : symbol == 12 ? ':' : char('0' + symbol - 2);
        if (symbol == 12)
            break;
    }
    std::uint64_t digits = key & ((std::uint64_t(1) << 34) - 1);
    char* fields = room.data() + size;
    // Net and node apart, so that neither waits for the other.
    put_five_digits(fields, std::uint32_t(digits / 100000));
    put_five_digits(fields + 6, std::uint32_t(digits % 100000));
    fields[5] = '/';
    fields[11] = '.';
    fields[12] = '*';
    return {room.data(), size + 13};
}

struct KeyedNumber {
    std::uint64_t key;
    std::uint32_t number;
};

using Entries = NumberedRecords<OriginEntry>;

// A slot of the table below: its entry's number + 1 in the low bits (0 for
// a free slot) and a few bits of the key's hash above them, so that a new
// origin passes the slots of others without reading their entries. Past the
// numbers the low bits can hold, the number takes every bit.
using PlainSlot = std::uint32_t;

// The plain origins in an open-addressing table by their keys: finding an
// origin or the place of a new one costs a probe or two, in one cache
// line, whatever order the file has.
struct PlainOrigins {
    std::vector<PlainSlot, LargeAllocator<PlainSlot>> slots; // a power of two of them
    std::size_t count = 0;
    int shift = 64;            // 64 less the power
    unsigned number_bits = 24; // of a slot's, the rest its check
};

std::size_t first_plain_slot(const PlainOrigins& origins, std::uint64_t key)
{
    return std::size_t(spread(key) >> origins.shift);
}

// Starts fetching the first slot where the key's origin would be.
void fetch_plain_slot(const PlainOrigins& origins, std::uint64_t key)
{
    __builtin_prefetch(&origins.slots[first_plain_slot(origins, key)]);
}

std::uint32_t number_mask(const PlainOrigins& origins)
{
    return origins.number_bits == 32 ? ~0u : (1u << origins.number_bits) - 1;
}

PlainSlot check_of(const PlainOrigins& origins, std::uint64_t key)
{
    if (origins.number_bits == 32)
        return 0;
    return std::uint32_t((key * 0xC2B2AE3D27D4EB4Fu) >> (32 + origins.number_bits))
           << origins.number_bits;
}

PlainSlot slot_of(const PlainOrigins& origins, std::uint32_t number, std::uint64_t key)
{
    return check_of(origins, key) | (number + 1);
}

// The number + 1 of the slot's entry, 0 for a free slot.
std::uint32_t entry_after(const PlainOrigins& origins, PlainSlot slot)
{
    return slot & number_mask(origins);
}

// The key's slot, or the free one where it would go.
std::size_t plain_slot(const PlainOrigins& origins, const Entries& entries, std::uint64_t key)
{
    std::size_t mask = origins.slots.size() - 1;
    std::uint32_t numbers = number_mask(origins);
    PlainSlot check = check_of(origins, key);
    std::size_t slot = first_plain_slot(origins, key);
    for (; origins.slots[slot] != 0; slot = (slot + 1) & mask)
        if ((origins.slots[slot] & ~numbers) == check &&
            record_at(entries, (origins.slots[slot] & numbers) - 1).key == key)
            break;
    return slot;
}

// The entry of the key, or none.
const OriginEntry* find_plain_origin(const PlainOrigins& origins, const Entries& entries,
                                     std::uint64_t key)
{
    if (origins.count == 0)
        return nullptr;
    std::uint32_t after = entry_after(origins, origins.slots[plain_slot(origins, entries, key)]);
    return after != 0 ? &record_at(entries, after - 1) : nullptr;
}

// The entries give their keys again, in the order they were made, so the
// old table can go first.
void rebuild_plain_origins(PlainOrigins& origins, const Entries& entries, std::size_t size)
{
    origins.slots = {};
    origins.slots.assign(size, 0);
    origins.shift = 64 - std::countr_zero(size);
    std::size_t mask = size - 1;
    for (std::uint32_t number = 0; number < entries.count; ++number) {
        std::uint64_t key = record_at(entries, number).key;
        std::size_t slot = first_plain_slot(origins, key);
        while (origins.slots[slot] != 0)
            slot = (slot + 1) & mask;
        origins.slots[slot] = slot_of(origins, number, key);
    }
}

// Up to a megabyte the table grows fourfold, so that it is made again
// fewer times; past it twofold, so that a large one takes no more memory.
constexpr std::size_t plain_slots_grown_fourfold = std::size_t(1) << 18;

// Room for one more, which keeps the table at most two thirds full, and a
// number for it.
void make_room_for_plain_origin(PlainOrigins& origins, const Entries& entries)
{
    if (3 * (origins.count + 1) > 2 * origins.slots.size()) {
        std::size_t size = origins.slots.size();
        rebuild_plain_origins(
            origins, entries,
            std::max<std::size_t>(64, size < plain_slots_grown_fourfold ? 4 * size : 2 * size));
    }
    if (entries.count + 1 > number_mask(origins)) {
        origins.number_bits = 32;
        rebuild_plain_origins(origins, entries, origins.slots.size());
    }
}

// By key, least significant digits first, eleven bits at a time; a digit
// that is the same in every key costs no pass.
void sort_by_key(std::vector<KeyedNumber>& keyed)
{
    constexpr unsigned digit_bits = 11;
    constexpr std::size_t digits = std::size_t(1) << digit_bits;
    std::vector<KeyedNumber> sorted(keyed.size());
    std::vector<std::size_t> counts(digits);
    for (unsigned shift = 0; shift < 64; shift += digit_bits) {
        std::fill(counts.begin(), counts.end(), 0);
        for (const KeyedNumber& k : keyed)
            ++counts[(k.key >> shift) & (digits - 1)];
        if (keyed.empty() || counts[(keyed.front().key >> shift) & (digits - 1)] == keyed.size())
            continue;
        std::size_t total = 0;
        for (std::size_t& count : counts)
            total += std::exchange(count, total);
        for (const KeyedNumber& k : keyed)
            sorted[counts[(k.key >> shift) & (digits - 1)]++] = k;
        keyed.swap(sorted);
    }
}

// ---- Chains -------------------------------------------------------------

// Directions: 0 along lower links, 1 along higher ones.
int direction_of(int order)
{
    return order > 0 ? 1 : 0;
}

// Each entry's place in the two chains it belongs to: the chain of lower
// links and the chain of higher links through it, each named by its first
// entry, the entry's position there and whether the chain is indexed; and
// its origin's shape and walk_key, which a walk reads beside the entry.
struct ChainPlace {
    std::uint64_t key;
    std::uint32_t head[2];
    std::uint32_t position[2];
    Shape shape;
    bool indexed[2];
};

// The members of one shape in a chain, in chain order.
struct ChainShape {
    Shape shape;
    std::vector<std::uint32_t> positions;
    std::vector<OriginEntry*> entries;
    std::vector<std::string_view> origins; // theirs
    std::vector<std::uint64_t> keys;       // and their walk_keys
};

struct Chain {
    std::vector<ChainShape> shapes;
    OriginEntry* last = nullptr;
};

// Shorter chains are walked.
constexpr std::uint32_t chain_index_length = 16;

std::uint64_t chain_name(std::uint32_t head, int direction)
{
    return std::uint64_t(head) << 1 | unsigned(direction);
}

// ---- Destination lists --------------------------------------------------

// Keys of plain addresses (never 0) in an open-addressing table: a list of
// thousands of destinations then costs no allocation per address.
using KeySlots = std::vector<std::uint64_t, TreeAllocator<std::uint64_t>>;

struct KeySet {
    KeySlots slots; // 0 for a free one; a power of two of them
    int shift = 64; // 64 less the power
    std::size_t count = 0;
};

// Where the key's search begins.
std::size_t home_slot(const KeySet& set, std::uint64_t key)
{
    return std::size_t(spread(key) >> set.shift);
}

std::size_t slot_of(const KeySet& set, std::uint64_t key)
{
    std::size_t mask = set.slots.size() - 1;
    std::size_t slot = home_slot(set, key);
    while (set.slots[slot] != 0 && set.slots[slot] != key)
        slot = (slot + 1) & mask;
    return slot;
}

bool key_set_contains(const KeySet& set, std::uint64_t key)
{
    return set.count > 0 && set.slots[slot_of(set, key)] == key;
}

// Kept at most half full, so that a search meets a free slot soon, and
// made four times larger, as the table of texts is. The keys are distinct:
// a free slot is all each needs. Apart from the adding, which stays small.
[[gnu::noinline]] void grow_key_set(KeySet& set)
{
    auto old = std::move(set.slots);
    set.slots.assign(std::max<std::size_t>(16, 4 * old.size()), 0);
    set.shift = 64 - std::countr_zero(set.slots.size());
    std::size_t mask = set.slots.size() - 1;
    for (std::uint64_t key : old)
        if (key != 0) {
            std::size_t slot = home_slot(set, key);
            while (set.slots[slot] != 0)
                slot = (slot + 1) & mask;
            set.slots[slot] = key;
        }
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

// The listed addresses of one shape as texts without the places in hidden
// (those a "?" covers on either side) and, unless with_point, without the
// point: two addresses match exactly when these texts are equal (and, with
// the point, when the listed point begins the other's).
struct Projection {
    Shape hidden;
    bool with_point;
    KeySet numbers;                        // without the point: packed_address
    std::unordered_set<std::string> texts; // with it
};

using ListMembers = std::vector<std::string_view, TreeAllocator<std::string_view>>;

struct ListShape {
    Shape shape;
    ListMembers members;
    std::vector<Projection> projections;
};

// A destination list long enough to be worth an index: its plain addresses
// as keys (between plain addresses only equal texts compare 0), every other
// regular one by shape (the plain ones too, from the first address with a
// "?" that is added), the irregular ones apart; and its last link, where the
// next one is appended.
struct LongList {
    KeySet plain;
    bool plain_by_shape = false; // the plain ones in shapes too, once a "?" asked for them
    std::vector<ListShape> shapes;
    std::vector<std::string_view> irregular;
    std::uint32_t last = 0;
};

constexpr std::size_t short_list_length = 8;

// Shorter destination lists are walked: between two plain addresses the
// walk only compares their records.
constexpr std::size_t walked_list_length = 32;

} // namespace

// The destinations that the entry made last has been given since it was
// made, one after the other: whether a plain one is listed already is its
// record's mark (the entry's number + 1) or a match with one of the few
// others listed, and it is appended without a walk.
struct ListRun {
    OriginEntry* entry = nullptr;
    std::uint32_t last = 0;
    std::size_t length = 0;
    std::vector<const AddressRecord*> not_plain; // listed
};

struct RoutingIndex {
    TreeMemory memory;
    AddressTexts destination_texts;
    Entries entries;
    NumberedRecords<DestinationLink> links;
    std::vector<std::string_view> origin_texts; // by entry number, once walking
    // While every origin is plain, the table finds them, and the tree's
    // links wait until the tree is asked for (links_pending).
    bool all_plain = true;
    PlainOrigins plain_origins;
    bool links_pending = false;
    ListRun list_run;
    std::vector<std::uint32_t> listed_in; // by record number: its mark in the run
    std::string next_origin;              // the origin fetched for, and its plain_key
    std::uint64_t next_origin_key = 0;
    std::string origin_ahead; // fetched for a block early, and its key
    std::uint64_t origin_ahead_key = 0;
    // Once not: each entry's places in the chains, and the long chains'
    // members by shape.
    std::vector<ChainPlace> places;
    std::unordered_map<std::uint64_t, Chain> chains;
    std::string last_origin;           // the last origin inserted, and the entry it went to:
    OriginEntry* last_entry = nullptr; // the next pair's, as a rule
    std::unordered_map<const OriginEntry*, LongList> long_lists;
    const OriginEntry* last_listed = nullptr; // and its long list, or none
    LongList* last_long_list = nullptr;
};

void RoutingIndexRelease::operator()(RoutingIndex* index) const
{
    delete index;
}

namespace
{

RoutingIndex* new_routing_index()
{
    auto* index = new RoutingIndex;
    add_record(index->links, DestinationLink{}); // link 0 stands for none
    return index;
}

OriginEntry* entry_at(const RoutingIndex& index, std::uint32_t number)
{
    return &record_at(index.entries, number);
}

OriginEntry* child(const RoutingIndex& index, const OriginEntry& entry, int direction)
{
    std::uint32_t number = direction == 1 ? entry.higher : entry.lower;
    return number != 0 ? entry_at(index, number) : nullptr;
}

// Once walking, every origin's text is kept; before, each is plain and
// its key gives it.
std::string_view origin_in(const RoutingIndex& index, const OriginEntry& entry, OriginRoom& room)
{
    if (entry.number < index.origin_texts.size())
        return index.origin_texts[entry.number];
    return plain_text(entry.key, room);
}

DestinationLink* link_at(const RoutingIndex& index, std::uint32_t number)
{
    return number != 0 ? &record_at(index.links, number) : nullptr;
}

const AddressRecord* record_of(const RoutingIndex& index, const DestinationLink& link)
{
    return index.destination_texts.by_number[link.record];
}

std::string_view text_of(const RoutingIndex& index, const DestinationLink& link)
{
    return text_of(*record_of(index, link));
}

inline std::uint32_t new_link(RoutingIndex& index, const AddressRecord* destination)
{
    return add_record(index.links, DestinationLink{destination->number, 0});
}

} // namespace

namespace
{

// ---- Walking the origins ------------------------------------------------

const Chain* chain_through(const RoutingIndex& index, const OriginEntry& entry, int direction)
{
    const ChainPlace& place = index.places[entry.number];
    if (!place.indexed[direction])
        return nullptr;
    auto found = index.chains.find(chain_name(place.head[direction], direction));
    return found != index.chains.end() ? &found->second : nullptr;
}

// An origin on its walk, its digits read once for the entries it compares
// with by number.
struct WalkedOrigin {
    std::string_view text;
    Shape shape;
    PlacedDigits placed;
    // Its number with the places of the last shape asked for hidden: the
    // entries of a tree mostly share a shape.
    Shape hidden = irregular;
    std::uint64_t number = 0;
};

WalkedOrigin walked_origin(std::string_view text)
{
    WalkedOrigin origin{text, shape_of(text), {}};
    if ((origin.shape & irregular) == 0)
        origin.placed = placed_digits(text);
    return origin;
}

std::uint64_t number_hiding(WalkedOrigin& origin, Shape hidden)
{
    if (hidden != origin.hidden) {
        origin.number = packed_number(origin.placed, hidden);
        origin.hidden = hidden;
    }
    return origin.number;
}

struct ChainExit {
    std::uint32_t position = std::numeric_limits<std::uint32_t>::max();
    OriginEntry* entry = nullptr;
};

void note_exit(ChainExit& exit, std::uint32_t position, OriginEntry* entry)
{
    if (position < exit.position)
        exit = {position, entry};
}

// The first member from begin (before the exit found so far) with which the
// origin does not compare `order`, tried one by one.
void try_members(const ChainShape& members, std::size_t begin, std::string_view origin, int order,
                 ChainExit& exit)
{
    for (std::size_t i = begin; i < members.entries.size() && members.positions[i] < exit.position;
         ++i)
        if (compare_addresses(origin, members.origins[i]) != order) {
            note_exit(exit, members.positions[i], members.entries[i]);
            return;
        }
}

// Within [begin, end) the members where compare(text, member) is `order`
// come first.
std::size_t bisect(const ChainShape& members, std::size_t begin, std::string_view text, int order)
{
    std::size_t low = begin, high = members.entries.size();
    while (low < high) {
        std::size_t middle = low + (high - low) / 2;
        if (compare_addresses(text, members.origins[middle]) == order)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// bisect for an origin that compares with the members by number.
std::size_t bisect_by_number(const ChainShape& members, std::size_t begin, std::uint64_t number,
                             int order)
{
    std::size_t low = begin, high = members.entries.size();
    while (low < high) {
        std::size_t middle = low + (high - low) / 2;
        std::uint64_t key = members.keys[middle];
        if ((number < key ? -1 : number > key ? 1 : 0) == order)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

void find_shape_exit(const ChainShape& members, std::uint32_t after, WalkedOrigin& walked,
                     int order, ChainExit& exit)
{
    std::string_view origin = walked.text;
    Shape shape = walked.shape;
    std::size_t begin =
        std::size_t(std::upper_bound(members.positions.begin(), members.positions.end(), after) -
                    members.positions.begin());
    if (begin == members.entries.size())
        return;
    if (compares_in_order(shape, members.shape)) {
        std::size_t at =
            compares_by_number(shape, members.shape)
                ? bisect_by_number(members, begin,
                                   number_hiding(walked, members.shape & wildcard_places), order)
                : bisect(members, begin, origin, order);
        if (at < members.entries.size())
            note_exit(exit, members.positions[at], members.entries[at]);
        return;
    }
    if (((shape | members.shape) & irregular) != 0) {
        try_members(members, begin, origin, order, exit);
        return;
    }
    // The origin's text up to its first "?" over a digit of the shape
    // compares in order; only the members that it matches are tried.
    unsigned place = unsigned(std::countr_zero(shape & wildcard_places & ~members.shape));
    std::string_view before = origin.substr(0, offset_of_place(origin, place));
    try_members(members, bisect(members, begin, before, order), origin, order, exit);
}

// Where the walk, going `order` from the entry at `after`, leaves the chain:
// none when it goes to the chain's end.
OriginEntry* chain_exit(const Chain& chain, std::uint32_t after, WalkedOrigin& origin, int order)
{
    ChainExit exit;
    for (const ChainShape& members : chain.shapes)
        if (compares_in_order(origin.shape, members.shape))
            find_shape_exit(members, after, origin, order, exit);
    for (const ChainShape& members : chain.shapes)
        if (!compares_in_order(origin.shape, members.shape))
            find_shape_exit(members, after, origin, order, exit);
    return exit.entry;
}

// The end of an origin's walk: the first entry on its path that compares 0
// with it, or else the last entry on the path and the side where it would hang.
struct WalkEnd {
    OriginEntry* match = nullptr;
    OriginEntry* parent = nullptr;
    int order = 0;
};

// compare_addresses(origin, entry's origin); number: the entry's.
int compare_with_entry(const RoutingIndex& index, WalkedOrigin& origin, std::uint32_t number,
                       const OriginEntry& entry, OriginRoom& room)
{
    // Before the walk starts, every entry is plain and its key is its number.
    bool walking = number < index.places.size();
    std::uint64_t key = walking ? index.places[number].key : entry.key;
    Shape shape = walking ? index.places[number].shape : star_point;
    if (key == 0 || !compares_by_number(origin.shape, shape))
        return compare_addresses(origin.text, origin_in(index, entry, room));
    std::uint64_t own = number_hiding(origin, shape & wildcard_places);
    return own < key ? -1 : own > key ? 1 : 0;
}

WalkEnd walk_origin(const RoutingIndex& index, OriginEntry* root, std::string_view origin)
{
    WalkedOrigin walked = walked_origin(origin);
    // An irregular origin compares by no order with a chain's members.
    bool may_leap = !index.all_plain && (walked.shape & irregular) == 0;
    WalkEnd end;
    if (root == nullptr)
        return end;
    OriginRoom room;
    // By number: the next entry and its place are fetched side by side.
    for (std::uint32_t number = root->number;;) {
        OriginEntry* entry = entry_at(index, number);
        int order = compare_with_entry(index, walked, number, *entry, room);
        if (order == 0)
            return {entry, nullptr, 0};
        end = {nullptr, entry, order};
        int direction = direction_of(order);
        std::uint32_t next = direction == 1 ? entry->higher : entry->lower;
        if (next == 0)
            return end;
        const Chain* chain = may_leap ? chain_through(index, *entry, direction) : nullptr;
        if (chain == nullptr) {
            number = next;
            continue;
        }
        OriginEntry* exit =
            chain_exit(*chain, index.places[number].position[direction], walked, order);
        if (exit == nullptr) {
            end.parent = chain->last;
            return end;
        }
        number = exit->number;
    }
}

// ---- Making entries -----------------------------------------------------

void add_chain_member(RoutingIndex& index, Chain& chain, OriginEntry* entry, int direction,
                      std::uint32_t position)
{
    ChainPlace& place = index.places[entry->number];
    place.indexed[direction] = true;
    Shape shape = place.shape;
    auto members = std::find_if(chain.shapes.begin(), chain.shapes.end(),
                                [&](const ChainShape& s) { return s.shape == shape; });
    if (members == chain.shapes.end()) {
        chain.shapes.push_back({shape, {}, {}, {}, {}});
        members = chain.shapes.end() - 1;
    }
    members->positions.push_back(position);
    members->entries.push_back(entry);
    members->origins.push_back(index.origin_texts[entry->number]);
    members->keys.push_back(place.key);
    chain.last = entry;
}

// The chain from head along direction, now long enough to be indexed.
void index_chain(RoutingIndex& index, OriginEntry* head, int direction)
{
    Chain& chain = index.chains[chain_name(head->number, direction)];
    std::uint32_t position = 0;
    for (OriginEntry* entry = head; entry != nullptr; entry = child(index, *entry, direction))
        add_chain_member(index, chain, entry, direction, position++);
}

inline void note_in_list_run(RoutingIndex& index, const AddressRecord* destination)
{
    if (!destination->plain) {
        index.list_run.not_plain.push_back(destination);
        return;
    }
    if (index.listed_in.size() <= destination->number)
        index.listed_in.resize(std::size_t(destination->number) + 1, 0);
    index.listed_in[destination->number] = index.list_run.entry->number + 1;
}

void start_list_run(RoutingIndex& index, OriginEntry* entry)
{
    ListRun& run = index.list_run;
    run.entry = entry;
    run.last = entry->destinations;
    run.length = 1;
    run.not_plain.clear();
    note_in_list_run(index, record_of(index, *link_at(index, entry->destinations)));
}

// key: the origin's plain_key.
OriginEntry* new_entry(RoutingIndex& index, std::string_view origin, std::uint64_t key,
                       const AddressRecord* destination)
{
    std::uint32_t number = index.entries.count;
    add_record(index.entries, OriginEntry{key, new_link(index, destination), 0, 0, number});
    OriginEntry* entry = entry_at(index, number);
    start_list_run(index, entry);
    if (!index.all_plain) {
        Shape shape = shape_of(origin);
        index.origin_texts.push_back(copy_text(index.memory, origin));
        index.places.push_back({walk_key(origin, shape), {number, number}, {0, 0}, shape, {}});
    }
    return entry;
}

// Hangs the new entry below parent on the side of direction (no parent:
// the entry is the root), and notes it in the chain it extends.
void hang_entry(RoutingRules& rules, OriginEntry* entry, OriginEntry* parent, int direction)
{
    RoutingIndex& index = *rules.index;
    if (parent == nullptr) {
        rules.routing_root = entry;
        return;
    }
    (direction == 1 ? parent->higher : parent->lower) = entry->number;
    if (index.all_plain)
        return;
    ChainPlace& place = index.places[entry->number];
    const ChainPlace& above = index.places[parent->number];
    place.head[direction] = above.head[direction];
    place.position[direction] = above.position[direction] + 1;
    auto chain = index.chains.find(chain_name(place.head[direction], direction));
    if (chain != index.chains.end())
        add_chain_member(index, chain->second, entry, direction, place.position[direction]);
    else if (place.position[direction] + 1 >= chain_index_length)
        index_chain(index, entry_at(index, place.head[direction]), direction);
}

// The tree of plain origins is the search tree that inserting them in the
// order they were made builds: each entry's lower links lead to the earlier
// ones below it, its higher links to the later ones. Sorted by key, an
// entry's parent is the nearer of the closest earlier entries on either
// side, so one pass with a stack finds every link, without touching an
// entry. Links here are places in by_key.
struct PlainTreeShape {
    std::vector<KeyedNumber> by_key;
    std::vector<std::uint32_t> lower, higher; // no_place for none
    std::uint32_t root = 0;
};

constexpr std::uint32_t no_place = std::numeric_limits<std::uint32_t>::max();

PlainTreeShape plain_tree_shape(const Entries& entries)
{
    PlainTreeShape shape;
    shape.by_key.resize(entries.count);
    for (std::uint32_t number = 0; number < entries.count; ++number)
        shape.by_key[number] = {record_at(entries, number).key, number};
    sort_by_key(shape.by_key);
    shape.lower.assign(shape.by_key.size(), no_place);
    shape.higher.assign(shape.by_key.size(), no_place);
    std::vector<std::uint32_t> path; // the places whose higher side is still open
    for (std::uint32_t place = 0; place < shape.by_key.size(); ++place) {
        std::uint32_t number = shape.by_key[place].number;
        while (!path.empty() && shape.by_key[path.back()].number > number) {
            shape.lower[place] = path.back();
            path.pop_back();
        }
        if (!path.empty())
            shape.higher[path.back()] = place;
        path.push_back(place);
    }
    if (!path.empty())
        shape.root = path.front();
    return shape;
}

// How far ahead the entries, met in an order of no relation to where they
// lie in memory, are fetched.
constexpr std::size_t fetch_ahead = 16;

void link_plain_tree(const RoutingRules& rules)
{
    RoutingIndex& index = *rules.index;
    if (!index.links_pending)
        return;
    PlainTreeShape shape = plain_tree_shape(index.entries);
    // The root is entry 0, never below another: 0 stands for none.
    auto number_at = [&](std::uint32_t place) {
        return place == no_place ? 0 : shape.by_key[place].number;
    };
    for (std::uint32_t place = 0; place < shape.by_key.size(); ++place) {
        if (place + fetch_ahead < shape.by_key.size())
            __builtin_prefetch(entry_at(index, number_at(place + std::uint32_t(fetch_ahead))), 1);
        OriginEntry* entry = entry_at(index, number_at(place));
        entry->lower = number_at(shape.lower[place]);
        entry->higher = number_at(shape.higher[place]);
    }
    index.links_pending = false;
}

// The first origin that is not plain: from here on the walk decides, and
// every entry made so far takes its places in the chains.
void start_walking(RoutingRules& rules)
{
    RoutingIndex& index = *rules.index;
    link_plain_tree(rules);
    index.all_plain = false;
    index.plain_origins = {};
    std::uint32_t count = index.entries.count;
    index.origin_texts.resize(count);
    OriginRoom room;
    for (std::uint32_t number = 0; number < count; ++number) {
        std::uint64_t key = entry_at(index, number)->key;
        index.origin_texts[number] = copy_text(index.memory, plain_text(key, room));
    }
    index.places.assign(count, {});
    std::vector<OriginEntry*> pending;
    if (OriginEntry* root = rules.routing_root) {
        index.places[root->number] = {
            root->key, {root->number, root->number}, {0, 0}, star_point, {}};
        pending.push_back(root);
    }
    while (!pending.empty()) {
        OriginEntry* entry = pending.back();
        pending.pop_back();
        const ChainPlace above = index.places[entry->number];
        for (int direction : {0, 1})
            if (OriginEntry* below = child(index, *entry, direction)) {
                ChainPlace& place = index.places[below->number];
                place = {below->key, {below->number, below->number}, {0, 0}, star_point, {}};
                place.head[direction] = above.head[direction];
                place.position[direction] = above.position[direction] + 1;
                pending.push_back(below);
            }
    }
    for (std::uint32_t number = 0; number < count; ++number)
        for (int direction : {0, 1}) {
            const ChainPlace& place = index.places[number];
            if (child(index, *entry_at(index, number), direction) == nullptr &&
                place.position[direction] + 1 >= chain_index_length)
                index_chain(index, entry_at(index, place.head[direction]), direction);
        }
}

} // namespace

namespace
{

// ---- Destination lists --------------------------------------------------

// The address without the hidden places, and of its point only the first
// point_length characters.
std::string projected(std::string_view address, Shape hidden, std::size_t point_length)
{
    std::size_t colon = address.find(':');
    std::string text(address.substr(0, colon + 1));
    for (unsigned place = 0; place < 10; ++place)
        if ((hidden & 1u << place) == 0)
            text += address[colon + 1 + place + (place >= 5 ? 1 : 0)];
    text.append(address.substr(colon + 13, point_length));
    return text;
}

const Projection* find_projection(const ListShape& listed, Shape hidden, bool with_point)
{
    for (const Projection& projection : listed.projections)
        if (projection.hidden == hidden && projection.with_point == with_point)
            return &projection;
    return nullptr;
}

constexpr std::size_t numbers_kept = 4;

// An address's digits, read once for the numbers that looking it up in a
// long list and adding it there ask for, whatever places they hide; the
// last numbers made are kept, as the lookup and the adding ask for the same.
struct AddressKeys {
    std::string_view address;
    PlacedDigits placed;  // once read
    bool read = false;    // placed holds the address's digits
    std::size_t kept = 0; // numbers made, the last numbers_kept in these:
    std::array<Shape, numbers_kept> hidden;
    std::array<std::uint64_t, numbers_kept> numbers;
};

std::uint64_t key_for(AddressKeys& keys, Shape hidden)
{
    if (!keys.read) {
        keys.placed = placed_digits(keys.address);
        keys.read = true;
    }
    for (std::size_t i = 0; i < std::min(keys.kept, numbers_kept); ++i)
        if (keys.hidden[i] == hidden)
            return keys.numbers[i];
    std::uint64_t number = packed_number(keys.placed, hidden);
    std::size_t slot = keys.kept++ % numbers_kept;
    keys.hidden[slot] = hidden;
    keys.numbers[slot] = number;
    return number;
}

// keys: the member's, or none.
void add_to_projection(Projection& projection, std::string_view member, AddressKeys* keys)
{
    if (projection.with_point)
        projection.texts.insert(projected(member, projection.hidden, std::string::npos));
    else
        key_set_add(projection.numbers, keys != nullptr
                                            ? key_for(*keys, projection.hidden)
                                            : packed_address(member, projection.hidden));
}

Projection& make_projection(ListShape& listed, Shape hidden, bool with_point)
{
    Projection& projection = listed.projections.emplace_back(Projection{
        hidden,
        with_point,
        KeySet{KeySlots(TreeAllocator<std::uint64_t>(listed.members.get_allocator())), 64, 0},
        {}});
    for (std::string_view member : listed.members)
        add_to_projection(projection, member, nullptr);
    return projection;
}

// Whether a member of the shape compares 0 with the address (of the given
// shape, regular), the member first when adding, the address first when
// looking up. A projection that a lookup would need and that is not there
// yet is replaced by trying the members: a lookup changes nothing.
bool shape_matches(const ListShape& listed, std::string_view address, Shape shape,
                   bool member_first, ListShape* to_complete, AddressKeys& keys)
{
    Shape hidden = (listed.shape | shape) & wildcard_places;
    bool with_point = ((listed.shape | shape) & star_point) == 0;
    const Projection* projection = find_projection(listed, hidden, with_point);
    if (projection == nullptr && to_complete != nullptr && (member_first || !with_point) &&
        listed.members.size() > short_list_length)
        projection = &make_projection(*to_complete, hidden, with_point);
    // Looked up, a point that begins a member's point matches it: no projection tells that.
    if (projection == nullptr || (with_point && !member_first)) {
        for (std::string_view member : listed.members)
            if ((member_first ? compare_addresses(member, address)
                              : compare_addresses(address, member)) == 0)
                return true;
        return false;
    }
    if (!with_point)
        return key_set_contains(projection->numbers, key_for(keys, hidden));
    // Any member whose point begins the address's point matches.
    std::size_t point_length = address.size() - (address.find(':') + 13);
    for (std::size_t length = 0; length <= point_length; ++length)
        if (projection->texts.contains(projected(address, hidden, length)))
            return true;
    return false;
}

bool walk_matches(const RoutingIndex& index, const OriginEntry& entry, std::string_view address,
                  bool member_first)
{
    for (const DestinationLink* link = link_at(index, entry.destinations); link;
         link = link_at(index, link->next)) {
        std::string_view listed = text_of(index, *link);
        if ((member_first ? compare_addresses(listed, address)
                          : compare_addresses(address, listed)) == 0)
            return true;
    }
    return false;
}

// Whether the long list holds an address that compares 0 with the given
// one; to_complete: the same list when adding, to complete its projections.
// keys: the address's, or none.
void add_by_shape(LongList& list, std::string_view address, Shape shape, AddressKeys* keys)
{
    auto listed = std::find_if(list.shapes.begin(), list.shapes.end(),
                               [&](const ListShape& s) { return s.shape == shape; });
    if (listed == list.shapes.end())
        listed = list.shapes.insert(list.shapes.end(),
                                    ListShape{shape,
                                              ListMembers(TreeAllocator<std::string_view>(
                                                  list.plain.slots.get_allocator())),
                                              {}});
    listed->members.push_back(address);
    for (Projection& projection : listed->projections)
        add_to_projection(projection, address, keys);
    // What a message's address (plain) needs, made while adding: lookups only read.
    if (listed->members.size() == short_list_length + 1 && listed->projections.empty())
        make_projection(*listed, shape & wildcard_places, false);
}

void add_plain_by_shape(const RoutingIndex& index, LongList& list, const OriginEntry& entry)
{
    for (const DestinationLink* link = link_at(index, entry.destinations); link;
         link = link_at(index, link->next))
        if (record_of(index, *link)->plain)
            add_by_shape(list, text_of(index, *link), star_point, nullptr);
    list.plain_by_shape = true;
}

// key: the address's plain_key.
bool long_list_matches(const RoutingIndex& index, const LongList& list, const OriginEntry& entry,
                       AddressKeys& keys, Shape shape, std::uint64_t key, bool member_first,
                       LongList* to_complete)
{
    std::string_view address = keys.address;
    if (shape & irregular)
        return walk_matches(index, entry, address, member_first);
    if (key != 0 && key_set_contains(list.plain, key))
        return true;
    if (key == 0 && !list.plain_by_shape) {
        if (to_complete == nullptr)
            return walk_matches(index, entry, address, member_first);
        add_plain_by_shape(index, *to_complete, entry);
    }
    for (std::string_view other : list.irregular)
        if ((member_first ? compare_addresses(other, address)
                          : compare_addresses(address, other)) == 0)
            return true;
    for (std::size_t i = 0; i < list.shapes.size(); ++i) {
        const ListShape& listed = list.shapes[i];
        if (key != 0 && listed.shape == star_point)
            continue; // the plain ones, asked above
        if (shape_matches(listed, address, shape, member_first,
                          to_complete != nullptr ? &to_complete->shapes[i] : nullptr, keys))
            return true;
    }
    return false;
}

void note_in_long_list(LongList& list, std::string_view address, Shape shape, std::uint64_t key,
                       AddressKeys* keys)
{
    if (shape & irregular) {
        list.irregular.push_back(address);
        return;
    }
    if (key != 0) {
        key_set_add(list.plain, key);
        if (!list.plain_by_shape)
            return;
    }
    add_by_shape(list, address, shape, keys);
}

const LongList* find_long_list(const RoutingIndex& index, const OriginEntry* entry)
{
    if (index.long_lists.empty())
        return nullptr;
    auto found = index.long_lists.find(entry);
    return found != index.long_lists.end() ? &found->second : nullptr;
}

// The entry's long list, or none; the last one asked for is kept at hand,
// since the pairs of a routing file come origin by origin.
LongList* long_list_if_any(RoutingIndex& index, const OriginEntry* entry)
{
    if (index.long_lists.empty())
        return nullptr;
    if (entry != index.last_listed) {
        auto found = index.long_lists.find(entry);
        index.last_listed = entry;
        index.last_long_list = found != index.long_lists.end() ? &found->second : nullptr;
    }
    return index.last_long_list;
}

LongList& make_long_list(RoutingIndex& index, OriginEntry* entry)
{
    LongList& list = index.long_lists[entry];
    list.plain.slots = KeySlots(TreeAllocator<std::uint64_t>(index.memory));
    for (std::uint32_t number = entry->destinations; number != 0;) {
        const DestinationLink& link = *link_at(index, number);
        const AddressRecord& record = *record_of(index, link);
        note_in_long_list(list, text_of(record), record.shape,
                          record.plain ? packed_address(text_of(record), 0) : 0, nullptr);
        list.last = std::exchange(number, link.next);
    }
    index.last_listed = entry;
    index.last_long_list = &list;
    return list;
}

// keys: the record's address, its digits perhaps read already.
void add_to_long_list(RoutingIndex& index, LongList& list, const OriginEntry& entry,
                      const AddressRecord* record, AddressKeys& keys)
{
    std::string_view destination = keys.address;
    Shape shape = record->shape;
    std::uint64_t key = record->plain ? key_for(keys, 0) : 0;
    if (long_list_matches(index, list, entry, keys, shape, key, true, &list))
        return;
    std::uint32_t link = new_link(index, record);
    link_at(index, list.last)->next = link;
    list.last = link;
    note_in_long_list(list, destination, shape, key, &keys);
}

// Two addresses of regular shape without a "?" compare 0 only if they
// agree up to the point: their first eight characters, which hold no "*",
// tell most of them apart with no comparison.
bool differ_at_start(const AddressRecord& a, const AddressRecord& b)
{
    return ((a.shape | b.shape) & (irregular | wildcard_places)) == 0 &&
           word_at(a.text) != word_at(b.text);
}

// Whether the listed destination compares 0 with the other, the listed one first.
bool listed_matches(const AddressRecord& listed, const AddressRecord& other)
{
    return !differ_at_start(listed, other) &&
           compare_addresses(text_of(listed), text_of(other)) == 0;
}

// A destination that compares 0 with one listed (the listed one first) is
// dropped; any other is appended.
bool listed_in_run(const RoutingIndex& index, const AddressRecord* destination)
{
    const ListRun& run = index.list_run;
    if (destination->plain) {
        if (destination->number < index.listed_in.size() &&
            index.listed_in[destination->number] == run.entry->number + 1)
            return true;
        for (const AddressRecord* listed : run.not_plain)
            if (listed_matches(*listed, *destination))
                return true;
        return false;
    }
    for (const DestinationLink* link = link_at(index, run.entry->destinations); link;
         link = link_at(index, link->next))
        if (link->record == destination->number ||
            listed_matches(*record_of(index, *link), *destination))
            return true;
    return false;
}

// Whether the run took the destination (listed or appended). A long list
// goes the way of long lists.
bool add_to_list_run(RoutingIndex& index, OriginEntry* entry, const AddressRecord* destination)
{
    ListRun& run = index.list_run;
    if (entry != run.entry || run.length == walked_list_length) {
        run.entry = nullptr; // another entry ends it
        return false;
    }
    if (listed_in_run(index, destination))
        return true;
    std::uint32_t link = new_link(index, destination);
    link_at(index, run.last)->next = link;
    run.last = link;
    ++run.length;
    note_in_list_run(index, destination);
    return true;
}

void add_destination(RoutingIndex& index, OriginEntry* entry, const AddressRecord* destination)
{
    if (index.list_run.entry != nullptr && add_to_list_run(index, entry, destination))
        return;
    if (LongList* list = long_list_if_any(index, entry)) {
        AddressKeys keys;
        keys.address = text_of(*destination);
        add_to_long_list(index, *list, *entry, destination, keys);
        return;
    }
    DestinationLink* last = nullptr;
    std::size_t walked = 0;
    for (DestinationLink* link = link_at(index, entry->destinations); link;
         link = link_at(index, link->next)) {
        if (walked == walked_list_length) {
            AddressKeys keys;
            keys.address = text_of(*destination);
            add_to_long_list(index, make_long_list(index, entry), *entry, destination, keys);
            return;
        }
        const AddressRecord* listed = record_of(index, *link);
        if (listed == destination)
            return;
        if (!(listed->plain && destination->plain) && listed_matches(*listed, *destination))
            return;
        last = link;
        ++walked;
    }
    std::uint32_t link = new_link(index, destination);
    last->next = link;
}

bool destination_allowed(const RoutingIndex& index, const OriginEntry& entry,
                         std::string_view destination)
{
    // The message's address is the first text here.
    if (const LongList* list = find_long_list(index, &entry)) {
        AddressKeys keys;
        keys.address = destination;
        return long_list_matches(index, *list, entry, keys, shape_of(destination),
                                 plain_key(destination), false, nullptr);
    }
    return walk_matches(index, entry, destination, false);
}

// ---- Inserting and looking up -------------------------------------------

OriginEntry* insert_plain(RoutingRules& rules, std::uint64_t key, std::string_view origin,
                          const AddressRecord* destination)
{
    RoutingIndex& index = *rules.index;
    PlainOrigins& origins = index.plain_origins;
    make_room_for_plain_origin(origins, index.entries);
    PlainSlot& slot = origins.slots[plain_slot(origins, index.entries, key)];
    if (std::uint32_t after = entry_after(origins, slot); after != 0) {
        OriginEntry* entry = entry_at(index, after - 1);
        add_destination(index, entry, destination);
        return entry;
    }
    OriginEntry* entry = new_entry(index, origin, key, destination);
    slot = slot_of(origins, entry->number, key);
    ++origins.count;
    if (rules.routing_root == nullptr)
        rules.routing_root = entry;
    else
        index.links_pending = true;
    return entry;
}

OriginEntry* insert_by_walk(RoutingRules& rules, std::string_view origin,
                            const AddressRecord* destination)
{
    RoutingIndex& index = *rules.index;
    if (index.all_plain)
        start_walking(rules); // this origin is not plain
    WalkEnd end = walk_origin(index, rules.routing_root, origin);
    if (end.match != nullptr) {
        add_destination(index, end.match, destination);
        return end.match;
    }
    OriginEntry* entry = new_entry(index, origin, plain_key(origin), destination);
    hang_entry(rules, entry, end.parent, direction_of(end.order));
    return entry;
}

const OriginEntry* matching_entry(const RoutingRules& rules, std::string_view origin)
{
    if (rules.routing_root == nullptr)
        return nullptr;
    const RoutingIndex& index = *rules.index;
    if (index.all_plain) {
        if (std::uint64_t key = plain_key(origin))
            return find_plain_origin(index.plain_origins, index.entries, key);
        link_plain_tree(rules);
    }
    return walk_origin(index, rules.routing_root, origin).match;
}

} // namespace

void insert_route(RoutingRules& rules, std::string_view origin, std::string_view text)
{
    if (!rules.index)
        rules.index.reset(new_routing_index());
    RoutingIndex& index = *rules.index;
    const AddressRecord* destination =
        intern_address(index.memory, index.destination_texts, text, text_hash(text));
    // The pairs of a routing file come origin by origin, and the same walk
    // ends at the same entry while the tree grows only at empty places.
    if (index.last_entry != nullptr && equal_texts(origin, index.last_origin)) {
        add_destination(index, index.last_entry, destination);
        return;
    }
    std::uint64_t key = 0;
    if (index.all_plain)
        key = equal_texts(origin, index.next_origin) ? index.next_origin_key : plain_key(origin);
    index.last_entry = key != 0 ? insert_plain(rules, key, origin, destination)
                                : insert_by_walk(rules, origin, destination);
    index.last_origin.assign(origin);
}

namespace
{

// The long list of the entry that the origin's pairs go to next, when that
// is the entry of the last pair and no run of its list is going on; else none.
LongList* long_list_going_on(RoutingRules& rules, std::string_view origin)
{
    if (!rules.index)
        return nullptr;
    RoutingIndex& index = *rules.index;
    if (index.last_entry == nullptr || index.list_run.entry != nullptr ||
        !equal_texts(origin, index.last_origin))
        return nullptr;
    return long_list_if_any(index, index.last_entry);
}

void fetch_text_slot(const AddressTexts& texts, std::uint64_t hash)
{
    if (!texts.slots.empty())
        __builtin_prefetch(&texts.slots[home_slot(texts, check_of_hash(hash))]);
}

void fetch_key_slot(const KeySet& set, std::uint64_t key)
{
    if (!set.slots.empty())
        __builtin_prefetch(&set.slots[home_slot(set, key)]);
}

// Where adding the address of the shape to the list will look, fetched
// from memory; a plain one's shape is star_point, like some others'.
void fetch_list_places(const LongList& list, Shape shape, AddressKeys& keys)
{
    if (shape & irregular)
        return;
    bool maybe_plain = shape == star_point;
    if (maybe_plain) {
        fetch_key_slot(list.plain, key_for(keys, 0));
        if (!list.plain_by_shape)
            return;
    }
    for (const ListShape& listed : list.shapes) {
        if (maybe_plain && listed.shape == star_point)
            continue;
        Shape hidden = (listed.shape | shape) & wildcard_places;
        if (((listed.shape | shape) & star_point) == 0)
            continue;
        if (const Projection* projection = find_projection(listed, hidden, false))
            fetch_key_slot(projection->numbers, key_for(keys, hidden));
        if (listed.shape == shape)
            for (const Projection& own : listed.projections)
                if (!own.with_point)
                    fetch_key_slot(own.numbers, key_for(keys, own.hidden));
    }
}

// A few destinations of a long list at a time: the places of all of them,
// in tables of megabytes, are fetched from memory together before the
// first is added, each added as add_destination adds it.
constexpr std::size_t destinations_fetched_together = 8;

void add_to_long_list_together(RoutingIndex& index, LongList& list,
                               std::span<const std::string_view> destinations)
{
    std::array<std::uint64_t, destinations_fetched_together> hashes;
    std::array<Shape, destinations_fetched_together> shapes;
    std::array<AddressKeys, destinations_fetched_together> keys;
    for (std::size_t i = 0; i < destinations.size(); ++i) {
        hashes[i] = text_hash(destinations[i]);
        fetch_text_slot(index.destination_texts, hashes[i]);
        shapes[i] = shape_of(destinations[i]);
        keys[i].address = destinations[i];
        fetch_list_places(list, shapes[i], keys[i]);
    }
    for (std::size_t i = 0; i < destinations.size(); ++i) {
        const AddressRecord* record = intern_address(index.memory, index.destination_texts,
                                                     destinations[i], hashes[i], shapes[i]);
        // The list keeps the record's copy of the text.
        keys[i].address = text_of(*record);
        add_to_long_list(index, list, *index.last_entry, record, keys[i]);
    }
}

} // namespace

bool has_long_lists(const RoutingRules& rules)
{
    return rules.index && !rules.index->long_lists.empty();
}

void insert_routes(RoutingRules& rules, std::string_view origin,
                   std::span<const std::string_view> destinations)
{
    for (std::size_t done = 0; done < destinations.size();) {
        LongList* list = long_list_going_on(rules, origin);
        if (list == nullptr) {
            insert_route(rules, origin, destinations[done++]);
            continue;
        }
        std::size_t count = std::min(destinations_fetched_together, destinations.size() - done);
        add_to_long_list_together(*rules.index, *list, destinations.subspan(done, count));
        done += count;
    }
}

int route_allowed(const RoutingRules& rules, std::string_view origin, std::string_view destination)
{
    // Only the first matching entry counts, even if one further down would match too.
    const OriginEntry* entry = matching_entry(rules, origin);
    return entry != nullptr && destination_allowed(*rules.index, *entry, destination) ? 1 : 0;
}

RouteDecision find_route(const RoutingRules& rules, std::string_view origin,
                         std::string_view destination)
{
    RouteDecision decision{matching_entry(rules, origin), nullptr};
    if (decision.entry == nullptr)
        return decision;
    const RoutingIndex& index = *rules.index;
    for (const DestinationLink* link = link_at(index, decision.entry->destinations); link;
         link = link_at(index, link->next))
        if (compare_addresses(destination, text_of(index, *link)) == 0) {
            decision.link = link;
            break;
        }
    return decision;
}

void prefetch_origin(RoutingRules& rules, std::string_view origin)
{
    if (!rules.index || !rules.index->all_plain || rules.index->plain_origins.count == 0)
        return;
    RoutingIndex& index = *rules.index;
    if (equal_texts(origin, index.next_origin))
        return; // fetched already
    index.next_origin.assign(origin);
    index.next_origin_key = plain_key(origin);
    if (index.next_origin_key != 0)
        fetch_plain_slot(index.plain_origins, index.next_origin_key);
}

bool fetch_origin_place(RoutingRules& rules, std::string_view origin)
{
    if (!rules.index || !rules.index->all_plain || rules.index->plain_origins.count == 0)
        return false;
    RoutingIndex& index = *rules.index;
    std::uint64_t key = common_plain_key(origin);
    if (key == 0)
        return false;
    fetch_plain_slot(index.plain_origins, key);
    // The origin fetched for before is the next one now.
    std::swap(index.next_origin, index.origin_ahead);
    index.next_origin_key = index.origin_ahead_key;
    index.origin_ahead.assign(origin);
    index.origin_ahead_key = key;
    return true;
}

std::vector<const OriginEntry*> entries_in_pre_order(const RoutingRules& rules)
{
    if (!rules.index || !rules.index->all_plain || rules.routing_root == nullptr)
        return entries_in_pre_order(rules, routing_tree(rules));
    const RoutingIndex& index = *rules.index;
    PlainTreeShape shape = plain_tree_shape(index.entries);
    std::vector<const OriginEntry*> entries;
    entries.reserve(shape.by_key.size());
    std::vector<std::uint32_t> pending{shape.root};
    while (!pending.empty()) {
        std::uint32_t place = pending.back();
        pending.pop_back();
        entries.push_back(entry_at(index, shape.by_key[place].number));
        if (shape.higher[place] != no_place)
            pending.push_back(shape.higher[place]);
        if (shape.lower[place] != no_place)
            pending.push_back(shape.lower[place]);
    }
    return entries;
}

std::vector<const OriginEntry*> entries_in_pre_order(const RoutingRules& rules,
                                                     const OriginEntry* subtree)
{
    std::vector<const OriginEntry*> entries, pending;
    if (subtree != nullptr)
        pending.push_back(subtree);
    while (!pending.empty()) {
        const OriginEntry* entry = pending.back();
        pending.pop_back();
        entries.push_back(entry);
        if (const OriginEntry* higher = higher_entry(rules, *entry))
            pending.push_back(higher);
        if (const OriginEntry* lower = lower_entry(rules, *entry))
            pending.push_back(lower);
    }
    return entries;
}

const OriginEntry* routing_tree(const RoutingRules& rules)
{
    if (rules.index)
        link_plain_tree(rules);
    return rules.routing_root;
}

const OriginEntry* lower_entry(const RoutingRules& rules, const OriginEntry& entry)
{
    link_plain_tree(rules);
    return child(*rules.index, entry, 0);
}

const OriginEntry* higher_entry(const RoutingRules& rules, const OriginEntry& entry)
{
    link_plain_tree(rules);
    return child(*rules.index, entry, 1);
}

const DestinationLink* first_destination(const RoutingRules& rules, const OriginEntry& entry)
{
    return link_at(*rules.index, entry.destinations);
}

const DestinationLink* next_destination(const RoutingRules& rules, const DestinationLink& link)
{
    return link_at(*rules.index, link.next);
}

std::string_view destination_text(const RoutingRules& rules, const DestinationLink& link)
{
    return text_of(*rules.index, link);
}

std::string_view origin_text(const RoutingRules& rules, const OriginEntry& entry, OriginRoom& room)
{
    return origin_in(*rules.index, entry, room);
}
