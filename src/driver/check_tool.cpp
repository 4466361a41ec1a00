// veltmora-check: the routing file as veltmora's own line reader reads it,
// one route through veltmora's own tree, and a dry run of the scan's own
// decisions over the message area. Nothing is written.
#include "driver/check_tool.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_record.h"
#include "console/shown_text.h"
#include "driver/tool_command_line.h"
#include "driver/tool_settings.h"
#include "netmail/message.h"
#include "netmail/verdict.h"
#include "platform/ascii_case.h"
#include "platform/dos_dir.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/own_file.h"
#include "platform/process.h"
#include "platform/text_file.h"
#include "routing/address.h"
#include "routing/routing_files.h"
#include "routing/routing_tree.h"

namespace
{

constexpr int status_warnings = 1;
constexpr int status_error = 2;
// Handed to text_read_line as the length limit of one piece. The warning text in check_line names
// the same number and has to change with it.
constexpr std::size_t line_piece_chars = 126; // as the routing loader reads

constexpr char usage_text[] = "Usage: veltmora-check rules [--program PROGRAM] [FILE]\n"
                              "       veltmora-check why [--program PROGRAM] ORIGIN DESTINATION\n"
                              "       veltmora-check area [PROGRAM]\n"
                              "       veltmora-check --help | --version\n";

constexpr char help_text[] =
    "\n"
    "Tells how veltmora reads its routing rules and its message area, with\n"
    "veltmora's own reader, tree and decisions. It changes no file.\n"
    "\n"
    "  rules [FILE]     every line of the routing file with its number and what it\n"
    "                   becomes, and a warning for each line that does not say what\n"
    "                   it seems to; FILE defaults to the routing file of the\n"
    "                   program's settings (a parameter file is read the same way)\n"
    "  why ORIGIN DESTINATION\n"
    "                   whether the rules the program would use allow the route,\n"
    "                   and the lines that decide it\n"
    "  area [PROGRAM]   what a run would do with every message of the area\n"
    "  --program PROGRAM  the program whose settings are used; PROGRAM defaults\n"
    "                   to the veltmora found on PATH\n"
    "\n"
    "Exit status: 0 when there is nothing to say, 1 for warnings (a route not\n"
    "allowed, a message left with a notice), 2 for an error or a usage error.\n"
    "See veltmora-check(1).\n";

constexpr ToolText check_tool{"veltmora-check", usage_text, help_text, status_error};

// The words after the command, sorted. A program that was not given stays without a value, which
// read_program_settings takes as the request to search PATH.
struct CommandLine {
    std::string command;
    std::vector<std::string> operands;
    std::optional<std::string> program;
};

void tell_error(const std::string& message)
{
    tell_tool_error(check_tool, message);
}

// Turns the status into 2 when standard_output_written reports a failure, so a result that did not
// reach its reader does not end as 0 or 1. The checks pass their final status through here once
// they have printed it.
int finish_output(int status)
{
    return standard_output_written(check_tool) ? status : status_error;
}

// Settings come from the given program, else from the veltmora on PATH. An empty text from
// read_settings_of means success; any other is the reason, told here, so callers just return the
// error status. The checks read configuration only after this has given true.
bool read_program_settings(const std::optional<std::string>& given)
{
    std::string program = given ? *given : program_on_path("veltmora");
    std::string why = read_settings_of(program, "with --program");
    if (!why.empty())
        tell_error(why);
    return why.empty();
}

// ---- What the rules say, line by line -------------------------------------

// The warnings of one check and where they go.
struct Teller {
    std::string file;
    bool tell = true; // print the lines and warnings, else only count them
    int warnings = 0;
};

// Counts the warning even when nothing is printed, because read_program_rules reports the number
// alone. The file name is made visible here but the text is printed as it comes, so a caller must
// pass outside text through quoted or visible_text first.
void warn_at(Teller& teller, int line, const std::string& text)
{
    ++teller.warnings;
    if (teller.tell)
        std::printf("%s:%d: warning: %s\n", visible_text(teller.file).c_str(), line, text.c_str());
}

// For what concerns the file as a whole and has no one line to point at; it counts as warn_at
// does.
void warn_file(Teller& teller, const std::string& text)
{
    ++teller.warnings;
    if (teller.tell)
        std::printf("%s: warning: %s\n", visible_text(teller.file).c_str(), text.c_str());
}

std::string quoted(std::string_view text)
{
    return "\"" + visible_text(text) + "\"";
}

// Takes newlines and spaces off in any mixture, so "1/2 \n" gives "1/2". The result is a view into
// the argument and lives no longer than that does.
std::string_view without_line_end(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    return text;
}

// The line number (from 1) at a byte offset of the file.
int line_at(const std::string& bytes, std::size_t offset)
{
    return 1 + int(std::count(bytes.begin(), bytes.begin() + long(offset), '\n'));
}

// What the file's bytes make of it before any line is read.
void check_encoding(Teller& teller, const std::string& bytes)
{
    // An empty file gets this one warning here and none of the byte checks below.
    if (bytes.empty()) {
        warn_file(teller, "the file is empty: there are no rules, so nothing is forwarded");
        return;
    }
    std::string_view start(bytes.data(), std::min<std::size_t>(bytes.size(), 3));
    std::size_t nuls = std::size_t(std::count(bytes.begin(), bytes.end(), '\0'));
    // Either byte order mark settles it, and so does a share of NULs above a quarter. Plain ASCII
    // letters in UTF-16 are half NULs: 100 bytes with 50 of them give 200 > 100. A smaller share
    // is reported as stray NUL bytes instead.
    if (start.substr(0, 2) == "\xFF\xFE" || start.substr(0, 2) == "\xFE\xFF" ||
        nuls * 4 > bytes.size()) {
        warn_file(teller, "the file looks like UTF-16 text: veltmora reads each line only up to "
                          "its first NUL byte, so almost nothing of it is read; save it as "
                          "plain text");
    } else if (nuls > 0) {
        warn_file(teller, "the file holds NUL bytes (the first on line " +
                              std::to_string(line_at(bytes, bytes.find('\0'))) +
                              "): veltmora reads each line only up to its first NUL");
    }
    if (start == "\xEF\xBB\xBF")
        warn_file(teller, "the file begins with a UTF-8 byte order mark, which veltmora reads "
                          "as three characters of line 1; save it without one");
    // A CR counts when no LF follows it, and so does one that is the file's last byte. "a\rb\r\n"
    // holds one such CR, the first.
    std::size_t lone_crs = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'))
            ++lone_crs;
    if (lone_crs > 0)
        warn_file(teller, std::to_string(lone_crs) +
                              " line end(s) of a CR alone: veltmora drops every CR, so those "
                              "lines run together into one");
    // A Ctrl-Z that closes the file is ordinary, so blanks, line ends and further Ctrl-Zs after it
    // raise no warning. Anything else after it is text that will not be read.
    std::size_t ctrl_z = bytes.find('\x1A');
    if (ctrl_z != std::string::npos &&
        bytes.find_first_not_of(" \t\r\n\x1A", ctrl_z) != std::string::npos)
        warn_file(teller, "a Ctrl-Z on line " + std::to_string(line_at(bytes, ctrl_z)) +
                              " ends the file for veltmora: nothing after it is read");
}

// False for an empty text, so a text that passes has at least one digit for std::stoul. The length
// is not limited here; check_field rules out long fields before it converts.
bool is_digits(std::string_view text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// True for an empty text as well, which is why check_field handles the empty field before it asks.
bool is_field_characters(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '?'; });
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// "0000?" and the like: the numbers from its "?" as 0 to its "?" as 9.
std::string wildcard_range(std::string_view field)
{
    // The field may hold digits and "?" only, as both bounds go through std::stoul. "00?1?"
    // becomes "00010" and "00919", told as 10 to 919; the leading zeros vanish in the conversion.
    std::string low(field), high(field);
    for (std::size_t i = 0; i < field.size(); ++i)
        if (field[i] == '?') {
            low[i] = '0';
            high[i] = '9';
        }
    return std::to_string(std::stoul(low)) + " to " + std::to_string(std::stoul(high));
}

// A net or node field as written against the five characters it became.
void check_field(Teller& teller, int line, std::string_view address, std::string_view name,
                 std::string_view written, std::string_view became, std::string_view whole_form)
{
    // At most one warning is given for a field, so the order of the cases matters. Empty and
    // non-digit texts go first, then those over five characters; the conversion further down
    // therefore sees five digits at most and cannot overflow.
    std::string says = "in " + quoted(address) + " the " + std::string(name) + " ";
    if (written.empty()) {
        warn_at(teller, line, says + "is empty and becomes " + std::string(became));
    } else if (!is_field_characters(written)) {
        warn_at(teller, line,
                says + quoted(written) +
                    " holds characters other than digits: only the digits after the last of "
                    "them count, so it becomes " +
                    std::string(became));
    } else if (written.size() > 5) {
        warn_at(teller, line,
                says + quoted(written) +
                    " has more than five digits: only the last five count, "
                    "so it becomes " +
                    std::string(became));
    } else if (is_digits(written) && std::stoul(std::string(written)) > 65535) {
        // 65535 is the largest 16-bit number. Five digits can exceed it, as 70000 does, and such a
        // field is kept in the rules although no message matches it.
        warn_at(teller, line,
                says + std::string(written) + " is above 65535, which no message can carry");
    } else if (written.size() < 5 && written.front() == '?') {
        // A short field that begins with "?" looks like a wildcard for everything, but zeros fill
        // it up: with "0000?" as the result it stands for 0 to 9. The hint shows the address with
        // all five wildcards written out.
        warn_at(teller, line,
                says + quoted(written) + " matches only " + std::string(became) + ", that is " +
                    std::string(name) + "s " + wildcard_range(became) + "; write " +
                    quoted(whole_form) + " for every " + std::string(name));
    }
}

// The text with the field from start, count characters long, as "?????".
std::string with_whole_wildcard(std::string_view text, std::size_t start, std::size_t count)
{
    return std::string(text.substr(0, start)) + "?????" + std::string(text.substr(start + count));
}

// An address whose text is not what it becomes.
void check_address(Teller& teller, int line, std::string_view token, std::string_view normalized)
{
    // The token must hold a "/": check_tokens sends undeciphered tokens elsewhere, and the
    // positions below are computed from the slash without a test for its absence.
    std::string_view text = trimmed(token);
    std::size_t slash = text.find('/');
    std::size_t colon = text.find(':');
    std::string becomes = " becomes " + visible_text(without_line_end(normalized));
    // With a colon behind the slash, as in "5/2:3", the net and node cannot be told apart by the
    // positions used below, so this one warning ends the check.
    if (colon != std::string_view::npos && colon > slash) {
        warn_at(teller, line,
                quoted(text) + becomes +
                    ": the \":\" after the \"/\" makes what stands before it " + "the zone");
        return;
    }
    std::size_t net_start = colon == std::string_view::npos ? 0 : colon + 1;
    if (colon != std::string_view::npos) {
        std::string_view zone = trimmed(text.substr(0, colon));
        // One leading sign is passed over, so "+2" counts as a number. An empty zone or a sign
        // alone leaves no digits and is warned about.
        std::string_view digits =
            zone.substr(zone.empty() || (zone[0] != '+' && zone[0] != '-') ? 0 : 1);
        if (!is_digits(digits))
            warn_at(teller, line,
                    quoted(text) + becomes + ": the zone " + quoted(zone) +
                        " is not a number, so the zone of MyNode is used (not any zone)");
        // In "2:/5" the colon is at 1, so the net would start at 2, where the slash already
        // stands. The warning offers "2/5" as what may have been meant.
        if (slash == net_start && !zone.empty())
            warn_at(teller, line,
                    quoted(text) + becomes + ": the net is empty, so " + quoted(zone) +
                        " is the zone and the net is 0; was " +
                        quoted(std::string(zone) + "/" + std::string(text.substr(slash + 1))) +
                        " meant?");
    }
    std::size_t node_start = slash + 1;
    std::size_t dot = text.find('.', node_start);
    // A point is left out of the node: in "1/2.3" the node checked is "2".
    std::size_t node_end = dot == std::string_view::npos ? text.size() : dot;
    std::string_view net = trimmed(text.substr(net_start, slash - net_start));
    std::string_view node = trimmed(text.substr(node_start, node_end - node_start));
    // The normalized form has five characters each for net and node with one separator between
    // them. In "02:00123/00045" the net starts at 3 and the node at 3 + 6 = 9.
    std::size_t field_at = normalized.find(':') + 1;
    std::string_view net_became = normalized.substr(field_at, 5);
    std::string_view node_became = normalized.substr(field_at + 6, 5);
    // A net left empty behind a colon belongs to the zone checks above; testing it here would tell
    // the same mistake twice.
    if (!(colon != std::string_view::npos && slash == net_start))
        check_field(teller, line, text, "net", net, net_became,
                    with_whole_wildcard(text, net_start, slash - net_start));
    check_field(teller, line, text, "node", node, node_became,
                with_whole_wildcard(text, node_start, node_end - node_start));
}

// How many addresses a rule stands for, roughly: its wildcards and a point "*".
int generality(std::string_view address)
{
    int score = int(std::count(address.begin(), address.end(), '?'));
    if (address.size() >= 2 && address.substr(address.size() - 2) == ".*")
        score += 10;
    return score;
}

// Lines of the rules beside the program's tree: which line made each
// entry and each destination.
struct RuleLines {
    // An entry has several lines when more than one From line led to it, whether by the same text
    // or by a merge. They stand in file order, so the front is the one that came first.
    std::map<const OriginEntry*, std::vector<int>> entry_lines;
    // Holds the line that first gave the destination; later lines that match the same link do not
    // replace it.
    std::map<const DestinationLink*, int> link_line;
};

// What is carried from line to line while one file is read. The maps are keyed by or hold pointers
// found through rules, so they are of use only together with the same rules object, for as long as
// it lives.
struct RulesReading {
    RoutingRules rules;
    Teller teller;
    RuleLines lines;
    int origin_line = 0;      // where the current origin was written; 0 for the built-in one
    bool origin_told = false; // a merge of the current origin has been told
    // Set when the own address itself has been read. That can be on a later line than the keyword,
    // which sets keyword_seen.
    bool own_node_seen = false;
    bool keyword_seen = false; // some line began with "mynode"
    // Kept back until the end of the file, since the warning applies only if a MyNode line does
    // turn up.
    std::vector<int> zone_less_before_own_node;
    std::string built_in_origin = start_routing_lines().current_origin;
    // The entry each origin text went to: an entry never moves, so its
    // path is walked once.
    std::map<std::string, const OriginEntry*, std::less<>> entry_of_origin;
};

// Walks the entry's destinations in their list order and gives the first that matches, or null.
// The match need not be the same text: a listed wildcard also answers for a narrower destination.
const DestinationLink* link_matching(const RoutingRules& rules, const OriginEntry* entry,
                                     std::string_view destination)
{
    // The order of the duplicate check: the stored address first.
    for (const DestinationLink* link = first_destination(rules, *entry); link;
         link = next_destination(rules, *link))
        if (compare_addresses(destination_text(rules, *link), destination) == 0)
            return link;
    return nullptr;
}

// Where the pair went in the tree, and what that does to the rules.
void note_pair(RulesReading& reading, const RoutingLine& line, const RoutingToken& token)
{
    // The pair has been inserted by now, so looking its route up leads to the entry that took it,
    // be it a new one or an older one it was merged into. Later destinations of the same origin
    // text reuse that answer.
    auto known = reading.entry_of_origin.find(line.origin);
    if (known == reading.entry_of_origin.end()) // the insert's path
        known = reading.entry_of_origin
                    .emplace(line.origin,
                             find_route(reading.rules, line.origin, token.normalized).entry)
                    .first;
    const OriginEntry* entry = known->second;
    if (entry == nullptr)
        return;
    std::vector<int>& entry_lines = reading.lines.entry_lines[entry];
    // Before any From line there is no origin line to name, so the destination's own line stands
    // in for it.
    int origin_line = reading.origin_line != 0 ? reading.origin_line : line.number;
    // Destinations under one From line arrive one after the other, so comparing with the last
    // number is enough to note that line once.
    if (entry_lines.empty() || entry_lines.back() != origin_line)
        entry_lines.push_back(origin_line);
    // Declared here so that it stays in scope for as long as the view origin_text gives with its
    // help.
    OriginRoom room;
    std::string_view entry_origin = origin_text(reading.rules, *entry, room);
    // A merge shows as an entry whose text differs from the origin just written. It is told once
    // for each From line, not for each destination, and needs a second line number, so that the
    // front one names another line.
    if (entry_origin != line.origin && !reading.origin_told && entry_lines.size() > 1) {
        reading.origin_told = true;
        std::string origin = visible_text(line.origin);
        std::string stored = visible_text(entry_origin);
        std::string where = " of line " + std::to_string(entry_lines.front());
        if (generality(entry_origin) > generality(line.origin))
            warn_at(reading.teller, origin_line,
                    "the origin " + origin + " falls in the origin " + stored + where +
                        ": the destinations given for it are allowed from all of " + stored +
                        ", not only from " + origin);
        else
            warn_at(reading.teller, origin_line,
                    "the origin " + origin + " is merged into the origin " + stored + where +
                        ": its destinations are allowed from " + stored + " only");
    }
    const DestinationLink* link = link_matching(reading.rules, entry, token.normalized);
    if (link == nullptr)
        return;
    std::string_view listed = destination_text(reading.rules, *link);
    // When the link is already known, try_emplace leaves its first line in place and made is
    // false: the destination just read added nothing of its own.
    auto [found, made] = reading.lines.link_line.try_emplace(link, line.number);
    // Repeating the same text loses nothing, nor does a narrower destination under a wider listed
    // one, so both pass in silence. A destination as wide or wider than the listed one loses what
    // the listed one does not cover.
    if (!made && listed != token.normalized && generality(token.normalized) >= generality(listed))
        warn_at(reading.teller, line.number,
                "the destination " + visible_text(without_line_end(token.normalized)) +
                    " is dropped: it matches " + visible_text(without_line_end(listed)) +
                    " of line " + std::to_string(found->second) +
                    ", already listed for this origin, which alone is allowed");
}

// Puts the line's tokens into words, such as "From A, to B C". Destinations on a line without its
// own origin get "(from A)" added, so the reader sees which origin still holds. A line without
// tokens gives an empty text, and tell_line then prints no second row.
std::string role_text(const RoutingLine& line)
{
    std::string text, destinations;
    bool origin_here = false;
    for (std::size_t i = 0; i < line.token_count; ++i) {
        const RoutingToken& token = line.tokens[i];
        std::string address = visible_text(without_line_end(token.normalized));
        if (token.role == RoutingTokenRole::own_node) {
            text += "MyNode " + address;
        } else if (token.role == RoutingTokenRole::origin) {
            text += "From " + address;
            origin_here = true;
        } else if (token.role == RoutingTokenRole::destination) {
            destinations += " " + address;
        } else {
            destinations += " [" + visible_text(without_line_end(token.text)) + ": not read]";
        }
    }
    if (!destinations.empty()) {
        if (!text.empty())
            text += ", ";
        text += "to" + destinations;
        if (!origin_here)
            text += " (from " + visible_text(line.origin) + ")";
    }
    return text;
}

// The position decides what is lost. A bad token later in the line costs only itself, while a bad
// first one costs the whole line, and a keyword before it then keeps waiting for an address.
void check_undeciphered(RulesReading& reading, const RoutingLine& line, std::size_t index)
{
    const RoutingToken& token = line.tokens[index];
    std::string text =
        quoted(without_line_end(token.text)) + " cannot be deciphered (it has no " + "\"/\"): ";
    if (index > 0) {
        text += "it is skipped";
    } else {
        text += "the rest of the line is not read";
        if (!line.keyword.empty())
            text += ", and the role of " + quoted(line.keyword) +
                    " passes to the first address of a later line";
    }
    warn_at(reading.teller, line.number, text);
}

// Goes through the tokens in the order written, because each may change the state for the next: an
// origin must be in force before the destinations behind it are entered.
void check_tokens(RulesReading& reading, const RoutingLine& line)
{
    bool warned_built_in = false;
    for (std::size_t i = 0; i < line.token_count; ++i) {
        const RoutingToken& token = line.tokens[i];
        if (token.role == RoutingTokenRole::undeciphered) {
            check_undeciphered(reading, line, i);
            continue;
        }
        check_address(reading.teller, line.number, token.text, token.normalized);
        // An address has no zone when no colon stands before its slash, as in "123/45". Until the
        // own node is known its line is noted, once however many such addresses it holds; the own
        // node itself is exempt.
        if (token.text.substr(0, token.text.find('/')).find(':') == std::string_view::npos &&
            !reading.own_node_seen && token.role != RoutingTokenRole::own_node &&
            (reading.zone_less_before_own_node.empty() ||
             reading.zone_less_before_own_node.back() != line.number))
            reading.zone_less_before_own_node.push_back(line.number);
        if (token.role == RoutingTokenRole::own_node) {
            reading.own_node_seen = true;
            if (trimmed(line.rest).substr(0, line.rest.find('/')).find(':') ==
                std::string_view::npos)
                warn_at(reading.teller, line.number,
                        "the own node " + quoted(without_line_end(token.text)) +
                            " has no zone: the zone of MyNode is read from its net, " +
                            std::to_string(my_zone));
        } else if (token.role == RoutingTokenRole::origin) {
            // A new origin also clears origin_told, so that a merge of this one can be told in its
            // turn.
            reading.origin_line = line.number;
            reading.origin_told = false;
        } else if (token.role == RoutingTokenRole::destination) {
            // The insert has to come before note_pair, which searches the tree to see where the
            // pair ended up.
            insert_route(reading.rules, line.origin, token.normalized);
            note_pair(reading, line, token);
            // An origin_line of 0 means that no From address has been read yet. The local flag
            // limits the warning to one for each line, however many destinations the line has.
            if (reading.origin_line == 0 && !warned_built_in) {
                warned_built_in = true;
                warn_at(reading.teller, line.number,
                        "a destination before the first From line: it is allowed from the "
                        "built-in origin " +
                            reading.built_in_origin);
            }
        }
    }
}

// Prints the line as read, with "+" after its number when it continues a longer one, and below it
// the roles found. One closing newline is cut off first, so that it is not shown as a control
// character.
void tell_line(const RulesReading& reading, const RoutingLine& line)
{
    if (!reading.teller.tell)
        return;
    std::printf(
        "%4d%c %s\n", line.number, line.continued ? '+' : ' ',
        visible_text(line.text.substr(0, line.text.size() - (line.text.ends_with('\n') ? 1 : 0)))
            .c_str());
    std::string roles = role_text(line);
    if (!roles.empty())
        std::printf("      = %s\n", roles.c_str());
}

// Handles one piece of a line. The flag belongs to the caller because it must outlive the call: it
// tells the next piece whether a comment was cut in two.
void check_line(RulesReading& reading, const RoutingLine& line, bool& comment_runs_on)
{
    tell_line(reading, line);
    if (line.continued) {
        std::string text = "the line is longer than 126 characters: the rest is read as a line "
                           "of its own";
        if (comment_runs_on)
            text += ", and the comment in its first 126 characters ends there, so its rest is "
                    "read as routing text";
        warn_at(reading.teller, line.number, text);
    }
    // Updated only after the warning above, which needs the state left by the piece before. If a
    // 200-character line has a ";" at character 100, its first piece sets the flag; the second is
    // warned about with it and, as it ends in a newline, clears it.
    comment_runs_on = !line.text.ends_with('\n') &&
                      (comment_runs_on || line.text.find(';') != std::string_view::npos);
    if (!line.keyword.empty()) {
        // The length tells the two keywords apart: "mynode" has six letters and "from" four.
        if (line.keyword.size() == 6)
            reading.keyword_seen = true;
        if (line.token_count == 0)
            warn_at(reading.teller, line.number,
                    quoted(line.keyword) +
                        " without an address: the first address of a later line takes its "
                        "role");
    }
    check_tokens(reading, line);
}

// Holds the checks that need the whole file: a keyword may find its address, and a MyNode line may
// come, as late as the last line.
void check_end(RulesReading& reading, const RoutingLineReader& reader)
{
    // Without a MyNode line the single file warning covers the addresses without a zone, so their
    // lines are not listed one by one.
    if (!reading.keyword_seen)
        warn_file(reading.teller, "no MyNode line: the zone of MyNode stays 0, so messages are "
                                  "matched as zone 00 and rules written with a zone (such as "
                                  "\"2:\") never match");
    else
        for (int line : reading.zone_less_before_own_node)
            warn_at(reading.teller, line,
                    "before the MyNode line: its addresses without a zone are read with zone 00 "
                    "here, and with the zone of MyNode once read back from the parameter file");
    if (reader.pending_origin || reader.pending_own_node)
        warn_file(reading.teller, std::string("the file ends while a \"") +
                                      (reader.pending_origin ? "from" : "mynode") +
                                      "\" still waits for its address: it is dropped");
    if (reading.rules.routing_root == nullptr)
        warn_file(reading.teller, "no route at all: nothing is forwarded");
}

// Gives the raw bytes, including the NULs, CRs and Ctrl-Z that check_encoding looks for. False
// when the file does not open or the stream goes bad while reading.
bool read_bytes(const std::string& host_path, std::string& bytes)
{
    std::ifstream in(host_path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Reads the rules of dos_path into the program's tree with veltmora's line
// reader, telling (or counting) the warnings; false when it cannot be read.
bool read_rules(const std::string& dos_path, RulesReading& reading)
{
    std::string bytes;
    TextReader input;
    // The text open first: it is the one that keeps the host's reason.
    if (!text_open_read(dos_path, input) || !read_bytes(resolve_host_path(dos_path), bytes)) {
        tell_error("cannot read " + dos_path + ": " + dos_error_text());
        return false;
    }
    check_encoding(reading.teller, bytes);
    RoutingLineReader reader = start_routing_lines();
    RoutingLine line;
    std::string raw_line;
    bool comment_runs_on = false;
    // Each piece is entered into the tree before the next is read, so the warnings about merged
    // and dropped rules compare a line with those before it, in file order. The reader carries the
    // current origin and waiting keywords between calls.
    while (text_read_line(input, raw_line, line_piece_chars)) {
        read_routing_line(reader, raw_line, line);
        check_line(reading, line, comment_runs_on);
    }
    check_end(reading, reader);
    return true;
}

int check_rules(const CommandLine& line)
{
    if (line.operands.size() > 1)
        return tell_usage_error(check_tool, "rules takes one FILE at most");
    std::string file;
    if (!line.operands.empty()) {
        // A named file is read without loading any settings, so no program has to be found for it.
        file = line.operands[0];
    } else {
        if (!read_program_settings(line.program))
            return status_error;
        // The routing file's name as the loader builds it.
        file = ascii_uppered(field_text(configuration, base_name_field)) + ".RTE";
    }
    RulesReading reading;
    reading.teller.file = file;
    if (!read_rules(file, reading))
        return status_error;
    std::printf("%s: %d warning(s)\n", visible_text(file).c_str(), reading.teller.warnings);
    return finish_output(reading.teller.warnings > 0 ? status_warnings : 0);
}

// ---- One route -------------------------------------------------------------

// The rules a run would use, read without compiling them.
bool read_program_rules(const std::optional<std::string>& program, RulesReading& reading)
{
    // The settings come first, as the base name that leads to the rules is taken from
    // configuration.
    if (!read_program_settings(program))
        return false;
    std::string file = routing_rules_file(field_text(configuration, base_name_field));
    if (file.empty()) {
        // A run names the directory it looked in: relative to where it starts.
        std::string leaf;
        std::string directory = host_absolute_path(
            resolve_host_directory(field_text(configuration, base_name_field), leaf));
        tell_error("neither the routing file nor the parameter file of base name " +
                   quoted(field_text(configuration, base_name_field)) + " can be opened in " +
                   quoted(directory) + ": a run started here forwards nothing");
        return false;
    }
    reading.teller.file = file;
    // The questions about routes and messages want just the number of warnings, so they are
    // counted without being printed; the row below names the command that shows them.
    reading.teller.tell = false;
    if (!read_rules(file, reading))
        return false;
    std::printf("rules: %s", visible_text(file).c_str());
    if (reading.teller.warnings > 0)
        std::printf(" (%d warning(s): see veltmora-check rules %s)", reading.teller.warnings,
                    visible_text(file).c_str());
    std::printf("\n");
    return true;
}

std::string lines_text(const std::vector<int>& lines)
{
    std::string text = lines.size() == 1 ? "line " : "lines ";
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i > 0 ? ", " : "") +
                (lines[i] == 0 ? "the built-in origin" : std::to_string(lines[i]));
    return text;
}

// Normalizes an address from the command line with my_zone as the zone for one written without it.
// The rules must have been read before, so that the argument is completed as the rules were.
bool normalize_argument(const std::string& text, const char* name, std::string& normalized)
{
    if (normalize_address(text, normalized, my_zone))
        return true;
    tell_error(std::string("the ") + name + " " + quoted(text) +
               " cannot be deciphered (no \"/\")");
    return false;
}

int check_why(const CommandLine& line)
{
    if (line.operands.size() != 2)
        return tell_usage_error(check_tool, "why takes ORIGIN and DESTINATION");
    RulesReading reading;
    if (!read_program_rules(line.program, reading))
        return status_error;
    std::string origin, destination;
    // The second address is not looked at when the first fails, so one error is told at a time.
    if (!normalize_argument(line.operands[0], "origin", origin) ||
        !normalize_argument(line.operands[1], "destination", destination))
        return status_error;
    std::printf("origin %s is %s\ndestination %s is %s\n", quoted(line.operands[0]).c_str(),
                visible_text(origin).c_str(), quoted(line.operands[1]).c_str(),
                visible_text(destination).c_str());
    // The decision has three outcomes, taken in turn below: no entry, an entry without a matching
    // link, and both. The first two end with status 1.
    RouteDecision decision = find_route(reading.rules, origin, destination);
    if (decision.entry == nullptr) {
        std::printf("not allowed: no origin of the rules matches %s\n",
                    visible_text(origin).c_str());
        return finish_output(status_warnings);
    }
    const std::vector<int>& origin_lines = reading.lines.entry_lines[decision.entry];
    OriginRoom room;
    std::string from = "the origin " +
                       visible_text(origin_text(reading.rules, *decision.entry, room)) + " (" +
                       lines_text(origin_lines) + ")";
    // The entry that matches first decides alone. Its lack of a fitting destination is the answer,
    // and no later origin is tried.
    if (decision.link == nullptr) {
        std::printf("not allowed: %s matches first, and none of its destinations matches %s\n",
                    from.c_str(), visible_text(destination).c_str());
        return finish_output(status_warnings);
    }
    auto link_line = reading.lines.link_line.find(decision.link);
    // A link for which no line was noted is shown with "?" in place of its number.
    std::printf(
        "allowed: %s matches, with its destination %s (%s)\n", from.c_str(),
        visible_text(without_line_end(destination_text(reading.rules, *decision.link))).c_str(),
        link_line == reading.lines.link_line.end()
            ? "?"
            : ("line " + std::to_string(link_line->second)).c_str());
    // The exit status is asked of route_allowed itself and not derived from the pointers printed
    // above; a result of 1 gives status 0.
    return finish_output(route_allowed(reading.rules, origin, destination) == 1 ? 0
                                                                                : status_warnings);
}

// ---- The message area ------------------------------------------------------

std::string verdict_text(const MessageVerdict& verdict)
{
    // Gives the row shown for each kind of verdict. Names missing from the file area follow on
    // indented rows of their own, under the same message.
    switch (verdict.kind) {
    case VerdictKind::passed_over:
        return "passed over: an empty file";
    case VerdictKind::not_candidate:
        return "not a candidate: " + verdict.reason;
    case VerdictKind::refused:
        return verdict.reason;
    case VerdictKind::already_reattached:
        return "already re-attached: its subject begins with the file-area path";
    case VerdictKind::reattach: {
        std::string text = "would be re-attached: the subject becomes " + quoted(verdict.subject);
        for (const std::string& name : verdict.missing)
            text += "\n    not in the file area: " + visible_text(name);
        return text;
    }
    case VerdictKind::notice:
        return "left with the notice: " + verdict.notice;
    }
    // Reached only by a value outside the cases above, since each of them returns.
    return {};
}

// What a run would do with the message file at path; told, never written.
bool tell_message(const DosSearch& search, const std::string& name, const std::string& path,
                  const ScanSettings& settings)
{
    // Answers true just for a message left with a notice, which check_area counts. The tests run
    // from the cheapest on: the name, then opening the file, then its contents, so a name that
    // does not qualify costs no file access.
    std::string text;
    bool notice = false;
    if (!begins_with_digit(name)) {
        text = "not a candidate: the name does not begin with a digit (not opened)";
    } else {
        // A link is read through, as the run reads it, and told only when
        // its message would be re-attached: the run never writes through it.
        bool link = dos_found_is_link(search, name);
        DosFile file = dos_open(path, DosAccess::read_only);
        if (!file.is_open()) {
            text = "passed over: it cannot be opened (" + dos_error_text() + ")";
        } else {
            // Both arguments are evaluated before message_verdict begins, so read_message has
            // finished by the time the verdict looks at message_buffer.
            MessageVerdict verdict =
                message_verdict(message_buffer.data(), read_message(file), settings);
            bool writes_or_tells =
                verdict.kind == VerdictKind::reattach || verdict.kind == VerdictKind::notice;
            // Being read-only matters only where the verdict would write or give a notice; the
            // others keep their own text. The test comes before the one for links, so a read-only
            // file reached through a link is passed over and not counted as a notice.
            if (writes_or_tells && dos_read_only(file)) {
                text = "passed over: it is read-only";
            } else if (link && verdict.kind == VerdictKind::reattach) {
                text = "left with the notice: a symbolic link; left as it is";
                notice = true;
            } else {
                text = verdict_text(verdict);
                notice = verdict.kind == VerdictKind::notice;
            }
        }
    }
    std::printf("%s: %s\n", visible_text(path).c_str(), text.c_str());
    return notice;
}

int check_area(const CommandLine& line)
{
    // The program may be given as the operand or with the option, but not both ways at once, as
    // neither would clearly win.
    if (line.operands.size() > 1 || (line.program && !line.operands.empty()))
        return tell_usage_error(check_tool, "area takes one PROGRAM at most");
    std::optional<std::string> program = line.program;
    if (!line.operands.empty())
        program = line.operands[0];
    RulesReading reading;
    if (!read_program_rules(program, reading))
        return status_error;
    ScanSettings settings;
    // Follows read_program_rules, which loads the program's settings and stops the check when it
    // cannot.
    read_scan_settings(settings);
    // A pointer, not a copy: reading is declared before settings in this function and so outlives
    // it.
    settings.rules = &reading.rules;
    // A fault of the file area does not stop the check yet. The message area is tried first, so
    // that one run tells both faults; the status is 2 either way.
    bool file_area_usable = settings.file_area_fault.empty();
    if (!file_area_usable)
        tell_error(settings.file_area_fault);
    DosSearch search;
    std::string name;
    // The pattern is joined on directly, so message_path has to end with its own separator.
    int found = dos_find_first(settings.message_path + "????????.MSG", search, name);
    // Finding nothing has two meanings. A failed search is an error, while an area without
    // messages goes on to report 0 of them and ends with status 0.
    if (!found && dos_search_failed(search)) {
        tell_error("the message area " + quoted(settings.message_path) +
                   " cannot be read: " + dos_error_text());
        return status_error;
    }
    if (!file_area_usable)
        return status_error;
    int messages = 0, notices = 0;
    // The first name is already in hand from the search above, so the next is fetched only after
    // the current message has been told.
    for (; found; found = dos_find_next(search, name)) {
        ++messages;
        if (tell_message(search, name, settings.message_path + name, settings))
            ++notices;
    }
    std::printf("%d message file(s), %d left with a notice\n", messages, notices);
    return finish_output(notices > 0 ? status_warnings : 0);
}

} // namespace

int run_check_tool(int argc, char** argv)
{
    start_process(); // a closed standard stream must not become a file's handle
    std::vector<std::string> words = argument_words(argc, argv);
    if (ToolRequest request = tool_request(words); request != ToolRequest::run)
        return show_tool_request(check_tool, request) ? 0 : status_error;
    // Has to pass before words[0] is read below, and leaves no command but the three named here.
    if (std::string wrong = command_fault(words, {"rules", "why", "area"}); !wrong.empty())
        return tell_usage_error(check_tool, wrong);
    CommandLine line;
    line.command = words[0];
    ReadLine read;
    // Gets the words after the command. An empty answer means that the operands and the value of
    // "program" can be taken from read.
    std::string wrong =
        read_command_line({words.begin() + 1, words.end()}, {{"program"}, {}}, line.command, read);
    if (!wrong.empty())
        return tell_usage_error(check_tool, wrong);
    line.operands = read.operands;
    line.program = option_value(read, "program");
    if (line.command == "rules")
        return check_rules(line);
    if (line.command == "why")
        return check_why(line);
    // What remains is "area", as command_fault has turned away all other words.
    return check_area(line);
}
