// The scan of a message area that holds one arbitrary message file. At most
// the subject field and the attribute word change, and only for an allowed
// candidate; what they change to is checked against a model of the
// re-attachment, and the file keeps its size and every other byte.
//
// Input: one byte of options (bit 0 kill after sending, bits 1-2 the
// routing rules, bits 3-4 the file-area path, bit 5 a read-only file), then
// the bytes of the message file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_record.h"
#include "fuzz_support.h"
#include "netmail/scan.h"
#include "routing/routing_files.h"
#include "routing/routing_tree.h"

namespace
{

// Before the first input the scratch directory, the message area and the file areas are made; each
// input then passes through the same steps. The first byte becomes an Options value, which sets
// the configuration and the routing rules, and the rest becomes 1.MSG. After scan_message_area has
// run, check_scan compares the file with the bytes written, using its own model of which messages
// are due and what they become. The rules, my_zone and the configuration are global and outlive an
// input, so each run sets what it depends on again.
RoutingRules routing_rules; // the rules filled and asked here

// Offsets into the message file: the subject fills bytes 72 to 143 and the attribute word bytes
// 186 and 187, so both lie within the 190 header bytes.
constexpr std::size_t header_bytes = 190;
constexpr std::size_t subject_at = 72;
constexpr std::size_t subject_bytes = 72;
constexpr std::size_t attribute_at = 186;

// File areas that exist: named from the scratch directory, the current one,
// where host_directories are made.
const std::string_view file_paths[] = {
    "C:File\\Net\\", "", "srv/fido/in/",
    "C:A\\Very\\Long\\File\\Area\\Path\\That\\Fills\\Fifty-two\\", // 52 characters
};
// Parents stand before their children, because mkdir makes only the last component of a path.
const char* const host_directories[] = {"File",
                                        "File/Net",
                                        "srv",
                                        "srv/fido",
                                        "srv/fido/in",
                                        "A",
                                        "A/Very",
                                        "A/Very/Long",
                                        "A/Very/Long/File",
                                        "A/Very/Long/File/Area",
                                        "A/Very/Long/File/Area/Path",
                                        "A/Very/Long/File/Area/Path/That",
                                        "A/Very/Long/File/Area/Path/That/Fills",
                                        "A/Very/Long/File/Area/Path/That/Fills/Fifty-two"};

// The order is part of the input format: options_of casts two bits straight to this type, so the
// four values must stay 0 to 3.
enum class Rules { none, everything, sample_pair, everything_by_point };

struct Options {
    bool kill;
    Rules rules;
    std::string file_path;
    bool read_only;
};

Options options_of(std::uint8_t byte)
{
    // For 0x2D, bit 0 gives kill, (0x2D >> 1) & 3 = 2 gives sample_pair, (0x2D >> 3) & 3 = 1 gives
    // the empty path, and 0x20 gives read_only. Bits 6 and 7 have no effect.
    return {(byte & 1) != 0, Rules((byte >> 1) & 3), std::string(file_paths[(byte >> 3) & 3]),
            (byte & 0x20) != 0};
}

void set_up_rules(Rules rules)
{
    routing_rules = {};
    my_zone = 1;
    switch (rules) {
    case Rules::none:
        break;
    case Rules::everything:
        insert_route(routing_rules, "??:????\?/?????.*", "??:????\?/?????.*");
        break;
    case Rules::sample_pair:
        insert_route(routing_rules, "01:00250/00007.*", "01:00100/00001.*");
        break;
    case Rules::everything_by_point:
        insert_route(routing_rules, "01:????\?/?????.5", "01:????\?/?????.7");
        break;
    }
}

std::uint16_t word_at(const std::string& bytes, std::size_t offset)
{
    // The low byte comes first: 0x34 0x12 gives 0x1234. Without the casts to an unsigned byte, a
    // negative char would set the high bits of the result. The caller makes sure that offset + 1
    // is inside the text.
    return std::uint16_t(std::uint8_t(bytes[offset]) | (std::uint8_t(bytes[offset + 1]) << 8));
}

// The model's answer to whether the rules of set_up_rules let this message through; a change to a
// rule there needs the same change here. It reads words up to byte 175, so check_scan calls it
// only for files with a full header.
bool allowed(Rules rules, const std::string& message)
{
    switch (rules) {
    case Rules::none:
        return false;
    case Rules::sample_pair:
        // Words 172 and 168 must give 250/7, the rule's origin, and words 174 and 166 must give
        // 100/1, its destination.
        return word_at(message, 172) == 250 && word_at(message, 168) == 7 &&
               word_at(message, 174) == 100 && word_at(message, 166) == 1;
    case Rules::everything:
    case Rules::everything_by_point:
        return true;
    }
    return false;
}

// Bits 0x0010 and 0x0020 must be set and 0x0004 and 0x0008 clear: 0x0030 qualifies, 0x0034 and
// 0x0038 do not. Other bits are ignored.
bool is_candidate(std::uint16_t attribute)
{
    return (attribute & 0x0004) == 0 && (attribute & 0x0020) != 0 && (attribute & 0x0010) != 0 &&
           (attribute & 0x0008) == 0;
}

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// An empty prefix matches every text, so with the empty file-area path check_scan expects no
// message to be changed.
bool begins_with_ignoring_letter_case(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (upper(text[i]) != upper(prefix[i]))
            return false;
    return true;
}

// Runs of blanks and commas count as one separator: "A.ZIP, B.ZIP" gives two names, and a subject
// of separators alone gives none. The names are views into the subject and must not outlive it.
std::vector<std::string_view> names_of(std::string_view subject)
{
    std::vector<std::string_view> names;
    std::size_t i = 0;
    while (i < subject.size()) {
        while (i < subject.size() && (subject[i] == ' ' || subject[i] == ','))
            ++i;
        std::size_t start = i;
        while (i < subject.size() && subject[i] != ' ' && subject[i] != ',')
            ++i;
        if (i > start)
            names.push_back(subject.substr(start, i - start));
    }
    return names;
}

// Stricter than climbs_out: "A..B" is not plain, though it climbs nowhere. check_scan demands a
// re-attachment only when every name is plain.
bool is_plain_name(std::string_view name)
{
    if (name.find("..") != std::string_view::npos)
        return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-'))
            return false;
    return true;
}

// A ".." between separators would point the packer outside the file area.
bool climbs_out(std::string_view name)
{
    std::size_t start = 0;
    // The loop runs one step past the end so that the last component is tested too: in "A\.." the
    // ".." is found at i = 4.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '\\' && name[i] != '/')
            continue;
        if (name.substr(start, i - start) == "..")
            return true;
        start = i + 1;
    }
    return false;
}

// The check works in both directions: a changed file must have been due, and a due file with plain
// names must have changed. A due file with other names may go either way, but if it changed, the
// result must match the model exactly.
void check_scan(const std::string& before, const std::string& after, const Options& options)
{
    if (after.size() != before.size())
        property_failed("the scan changed the size of a message file");
    for (std::size_t i = 0; i < before.size(); ++i) {
        bool subject_byte = i >= subject_at && i < subject_at + subject_bytes;
        bool attribute_byte = i == attribute_at || i == attribute_at + 1;
        if (before[i] != after[i] && !subject_byte && !attribute_byte)
            property_failed("the scan changed a byte outside the subject and attribute");
    }
    bool changed = before != after;
    if (before.size() < header_bytes) {
        if (changed)
            property_failed("a file shorter than a header was changed");
        return;
    }
    std::uint16_t attribute = word_at(before, attribute_at);
    std::string_view field = std::string_view(before).substr(subject_at, subject_bytes);
    // Without a zero byte find gives npos, and the subject is all 72 bytes.
    std::string_view subject = field.substr(0, field.find('\0'));
    std::vector<std::string_view> names = names_of(subject);
    std::string rebuilt;
    bool plain = true;
    bool refused = names.empty();
    for (std::string_view name : names) {
        if (!rebuilt.empty())
            rebuilt += ' ';
        rebuilt += options.file_path;
        rebuilt += name;
        plain = plain && is_plain_name(name);
        refused = refused || climbs_out(name);
    }
    // The rebuilt text must leave room for its closing zero, so 71 characters are the most. Behind
    // the 11 characters of "C:File\Net\" one name of 60 still fits and one of 61 does not.
    bool due = !options.read_only && is_candidate(attribute) && allowed(options.rules, before) &&
               !begins_with_ignoring_letter_case(subject, options.file_path) && !refused &&
               rebuilt.size() < subject_bytes;
    if (changed && !due)
        property_failed("a message that is not due for re-attachment was changed");
    if (!changed) {
        if (due && plain)
            property_failed("an allowed candidate with plain names was not re-attached");
        return;
    }
    // Bytes behind the new closing zero must be the old ones. "A.ZIP" under "C:File\Net\" gives 16
    // characters and a zero, then the old bytes from 17 on. A changed file is due here, so the
    // text fits the field and substr stays in range.
    std::string expected_field = rebuilt + '\0';
    expected_field += field.substr(expected_field.size());
    if (after.compare(subject_at, subject_bytes, expected_field) != 0)
        property_failed("the re-attached subject is not the prefixed names");
    // Bit 0x0100 is always set, while 0x0080 follows the kill option even if it was set before:
    // 0x00B0 becomes 0x01B0 with kill and 0x0130 without.
    std::uint16_t expected = std::uint16_t(attribute | 0x0100);
    expected = options.kill ? std::uint16_t(expected | 0x0080) : std::uint16_t(expected & ~0x0080);
    if (word_at(after, attribute_at) != expected)
        property_failed("the attribute word is not Local and KillSent as set");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        property_failed("cannot send standard output to /dev/null");
    std::string area = fuzz_scratch_directory() + "msg/";
    if (mkdir(area.c_str(), 0755) != 0)
        property_failed("cannot make the message area");
    set_field_text(configuration, message_path_field, area);
    // Must come before the loop below, whose directory names are relative.
    if (chdir(fuzz_scratch_directory().c_str()) != 0)
        property_failed("cannot enter the scratch directory");
    for (const char* directory : host_directories)
        if (mkdir(directory, 0755) != 0)
            property_failed("cannot make the file area");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Without an options byte there is nothing to run; a single byte gives an empty message file.
    if (size == 0)
        return 0;
    Options options = options_of(data[0]);
    set_field_text(configuration, file_path_field, options.file_path);
    set_kill_after_sending(configuration, options.kill ? 1 : 0);
    set_up_rules(options.rules);

    std::string path = fuzz_scratch_directory() + "msg/1.MSG";
    // An earlier input may have left the file read-only, and write_whole_file aborts when it
    // cannot open it. On the first input there is no file yet, and the failure is ignored.
    chmod(path.c_str(), 0644);
    write_whole_file(path, data + 1, size - 1);
    if (options.read_only)
        chmod(path.c_str(), 0444);
    std::string before(reinterpret_cast<const char*>(data + 1), size - 1);

    if (scan_message_area(routing_rules) != -1)
        property_failed("the scan gave something other than -1");
    check_scan(before, read_whole_file(path), options);
    routing_rules = {};
    return 0;
}
