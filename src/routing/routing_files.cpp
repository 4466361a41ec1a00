// Loading the routing rules: the choice between the routing file (.RTE) and
// the parameter file (.PRM) by date and time, the line parser that reads
// both, and the writer that compiles the tree into a new parameter file.
#include "routing/routing_files.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/dos_path.h"
#include "platform/name_lookup.h"
#include "platform/process.h"
#include "platform/system_log.h"
#include "routing/address.h"
#include "routing/routing_log.h"

std::int16_t my_zone = 0;

namespace
{

// The current origin until the first origin line (the sample VELTMORA.RTE
// tells the operator which address it is).
constexpr std::string_view built_in_origin = "01:00107/00000.*";

// Lines longer than this are read, and parsed, in pieces of this length.
constexpr std::size_t line_piece_chars = 126;
constexpr int tab_width = 8;

// The three files of one base name in its directory, kept open: each name
// is looked up there once and then opened, renamed and deleted by the name
// found (or, for a file still to be made, the name as built).
struct RoutingFiles {
    NameLookup lookup;
    std::string shown_directory; // as the host names it, with its "/"; "" for the current one
    std::string routing, parameter, backup;
};

// The loader's state for one load: the line reader, and the parameter file
// being written when rebuilding.
struct LineParser {
    RoutingRules& rules; // filled from the file
    RoutingLineReader lines = start_routing_lines();
    RoutingLine line{};                     // reused from one line to the next
    TextWriter* parameter_output = nullptr; // set only when rebuilding
    int undeciphered_lines = 0;
    std::vector<std::string_view> destinations{}; // the line's, reused
};

bool is_white_space(char c)
{
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

// The first position at or after from that holds no blank: eight at a time,
// for a parameter file's continuation lines begin with 25 of them.
std::size_t skip_blanks(std::string_view text, std::size_t from)
{
    constexpr std::uint64_t blanks = 0x2020202020202020;
    for (std::uint64_t word; from + sizeof word <= text.size(); from += sizeof word) {
        std::memcpy(&word, text.data() + from, sizeof word);
        if (word == blanks)
            continue;
        // The lowest byte that differs is the first of the text (little-endian).
        if constexpr (std::endian::native == std::endian::little)
            return from + std::size_t(std::countr_zero(word ^ blanks)) / 8;
        break;
    }
    while (from < text.size() && text[from] == ' ')
        ++from;
    return from;
}

std::string_view skip_white_space(std::string_view text)
{
    text.remove_prefix(skip_blanks(text, 0));
    while (!text.empty() && is_white_space(text.front()))
        text.remove_prefix(1);
    return text;
}

// The keyword in lower case. Its letters differ from their capitals in one
// bit only, which no other character sets them to.
bool begins_with_keyword(std::string_view text, std::string_view keyword)
{
    if (text.size() < keyword.size())
        return false;
    for (std::size_t i = 0; i < keyword.size(); ++i)
        if ((text[i] | 0x20) != keyword[i])
            return false;
    return true;
}

// The same test for "from" at position, its four letters at once.
bool begins_with_from(std::string_view text, std::size_t position)
{
    constexpr auto from = std::bit_cast<std::uint32_t>(std::array<char, 4>{'f', 'r', 'o', 'm'});
    constexpr auto case_bits = std::uint32_t(0x20202020);
    std::uint32_t word;
    if (text.size() - position < sizeof word)
        return false;
    std::memcpy(&word, text.data() + position, sizeof word);
    return (word | case_bits) == from;
}

RoutingFiles routing_files(const std::string& base_name)
{
    RoutingFiles files;
    std::string leaf;
    std::string directory = resolve_host_directory(base_name, leaf);
    open_name_lookup(directory, files.lookup);
    if (!files.lookup.directory.is_open())
        files.lookup.directory = dos_open_searchable_directory(directory);
    if (!directory.empty() && directory.back() != '/')
        directory += '/';
    files.shown_directory = directory;
    look_up_file(files.lookup, leaf + ".RTE", files.routing);
    look_up_file(files.lookup, leaf + ".PRM", files.parameter);
    look_up_file(files.lookup, leaf + ".BAK", files.backup);
    return files;
}

// A name as the host has it: the path that exists, or that will be created.
std::string shown(const RoutingFiles& files, const std::string& name)
{
    return files.shown_directory + name;
}

// Opens the file and reads its time; false (and the message) when it cannot be opened.
bool open_for_choice(const RoutingFiles& files, const std::string& name, DosFile& file,
                     std::timespec& modified)
{
    file = dos_open_at(files.lookup.directory, name, DosAccess::read_only);
    if (!file.is_open()) {
        std::printf("Error opening %s.  File may not exist.\n", shown(files, name).c_str());
        return false;
    }
    dos_file_modified(file, modified);
    return true;
}

// The names of the refusal say where they were looked for, also when the
// base name is relative.
[[noreturn]] void refuse_without_rules(const RoutingFiles& files)
{
    std::string routing = host_absolute_path(shown(files, files.routing));
    std::string parameter = host_absolute_path(shown(files, files.parameter));
    // After the "File may not exist" lines in a shared log.
    write_after_output("\n\tNeither " + routing + " nor " + parameter +
                       " can be found for routing\n");
    std::fputs("\tinformation.\n\n"
               "\tVeltMora will not continue without this information, as this\n"
               "\tcould be hazardous to your phone bill.\n\n"
               "\tConsult your documentation, and/or modify the sample VELTMORA.RTE\n"
               "\tfile to fit your needs.\n",
               stderr);
    log_routing_error("neither " + routing + " nor " + parameter +
                      " can be found for routing; nothing is forwarded");
    end_process(1);
}

// To the host's full precision, whatever the local time does; equal times
// keep the parameter file.
bool modified_later(const std::timespec& a, const std::timespec& b)
{
    if (a.tv_sec != b.tv_sec)
        return a.tv_sec > b.tv_sec;
    return a.tv_nsec > b.tv_nsec;
}

void report_undecipherable(std::string_view rest)
{
    std::printf("Cannot decipher line:\n%.*s", int(rest.size()), rest.data());
}

bool is_separator(char c)
{
    return c == ',' || c == ' ';
}

// The top bit of each byte of word that is c, and perhaps of bytes after
// such a byte: in word ^ c, a zero byte's borrow reaches its top bit.
std::uint64_t bytes_equal(std::uint64_t word, char c)
{
    constexpr std::uint64_t ones = 0x0101010101010101;
    std::uint64_t match = word ^ (ones * static_cast<unsigned char>(c));
    return (match - ones) & ~match & (ones << 7);
}

bool is_mark(char c, std::string_view marks)
{
    for (char mark : marks)
        if (c == mark)
            return true;
    return false;
}

// The first of the marks at or after from, or the size: eight characters at
// a time, for the marks sought are rare in a line.
std::size_t find_mark(std::string_view text, std::size_t from, std::string_view marks)
{
    for (std::uint64_t word; from + sizeof word <= text.size(); from += sizeof word) {
        std::memcpy(&word, text.data() + from, sizeof word);
        std::uint64_t found = 0;
        for (char mark : marks)
            found |= bytes_equal(word, mark);
        if (found == 0)
            continue;
        // The lowest byte found is the first of the text (little-endian).
        if constexpr (std::endian::native == std::endian::little)
            return from + std::size_t(std::countr_zero(found)) / 8;
        break;
    }
    while (from < text.size() && !is_mark(text[from], marks))
        ++from;
    return from;
}

// The marks in a line's text: a NUL ends it, a tab is expanded, a ";"
// begins a comment.
constexpr std::string_view line_marks("\0\t;", 3);
constexpr std::string_view token_ends_and_marks(", \0\t;", 5);

// The top bit of each byte of word that is below 10 or a ";", and perhaps
// of bytes after such a byte: each of line_marks has it.
std::uint64_t line_mark_candidates(std::uint64_t word)
{
    constexpr std::uint64_t ones = 0x0101010101010101;
    return (((word - ones * 10) & ~word) | bytes_equal(word, ';')) & (ones << 7);
}

// The first of line_marks among the candidates of the eight bytes at at, or npos.
std::size_t first_line_mark(std::string_view text, std::size_t at, std::uint64_t candidates)
{
    for (; candidates != 0; candidates &= candidates - 1) {
        std::size_t found = at + std::size_t(std::countr_zero(candidates)) / 8;
        if (is_mark(text[found], line_marks))
            return found;
    }
    return std::string_view::npos;
}

// The first of line_marks at or after from, or the size: eight characters
// at a time, the last eight for what is left.
std::size_t find_line_mark(std::string_view text, std::size_t from)
{
    std::uint64_t word;
    if (std::endian::native == std::endian::little && text.size() >= sizeof word) {
        for (; from + sizeof word <= text.size(); from += sizeof word) {
            std::memcpy(&word, text.data() + from, sizeof word);
            std::size_t found = first_line_mark(text, from, line_mark_candidates(word));
            if (found != std::string_view::npos)
                return found;
        }
        if (from == text.size())
            return from;
        // The bytes before from are left out.
        std::size_t last = text.size() - sizeof word;
        std::memcpy(&word, text.data() + last, sizeof word);
        std::uint64_t after_from = ~std::uint64_t(0) << (8 * (from - last));
        std::size_t found = first_line_mark(text, last, line_mark_candidates(word) & after_from);
        return found != std::string_view::npos ? found : text.size();
    }
    while (from < text.size() && !is_mark(text[from], line_marks))
        ++from;
    return from;
}

// Where a token ends: at a comma, a blank or the text's end.
bool ends_token(std::string_view text, std::size_t position)
{
    return position >= text.size() || is_separator(text[position]);
}

// The slot after the line's tokens, for the next one.
RoutingToken& spare_token(RoutingLine& line)
{
    if (line.token_count == line.tokens.size())
        line.tokens.emplace_back();
    return line.tokens[line.token_count];
}

// Made once for the longest line: kept out of the readers' loops.
[[gnu::noinline]] void add_normal_form(RoutingLine& line)
{
    line.normal_forms.push_back(std::make_unique<std::string>());
}

// The string after the line's normal forms, for the next one.
std::string& spare_normal_form(RoutingLine& line)
{
    if (line.normal_forms_used == line.normal_forms.size())
        add_normal_form(line);
    return *line.normal_forms[line.normal_forms_used];
}

// The first position at or after from that holds no separator.
std::size_t skip_separators(std::string_view text, std::size_t from)
{
    from = skip_blanks(text, from);
    while (from < text.size() && is_separator(text[from]))
        ++from;
    return from;
}

// An address in the normal form of a parameter file is its own normal form
// and ends after its "*" as a rule, else at the first of marks after its
// form: its end, or 0 for any other token.
std::size_t common_normal_end(std::string_view text, std::size_t start, std::string_view marks)
{
    std::string_view ahead = text.substr(start);
    if (!begins_as_common_normal(ahead))
        return 0;
    // Whatever the point, for the line holds no terminator.
    return ahead.size() >= 16 && ahead[15] == '*' && ends_token(ahead, 16)
               ? start + 16
               : find_mark(text, start + 15, marks);
}

// One in the short form of a routing file ends after its node and the white
// space of a line end, or after its point: its end, its normal form in
// storage; 0 for any other token.
std::size_t read_plain_token(std::string_view text, std::size_t start, std::string& storage)
{
    std::string_view ahead = text.substr(start);
    std::size_t length = read_plain_address(ahead, storage, my_zone);
    if (length == 0)
        return 0;
    if (length < ahead.size() && ahead[length] == '.') {
        std::size_t end = find_mark(text, start + length, ", ");
        std::string_view point = text.substr(start + length + 1, end - (start + length + 1));
        return put_plain_point(ahead.substr(0, length), point, storage) ? end : 0;
    }
    // Normalization drops the white space after the node.
    while (length < ahead.size() && is_white_space(ahead[length]) && !is_separator(ahead[length]))
        ++length;
    return ends_token(ahead, length) ? start + length : 0;
}

// The common tokens read in one pass. The token's end, its normal form in
// token, in storage unless in text; 0 for any other token.
std::size_t read_common_token(std::string_view text, std::size_t start, RoutingToken& token,
                              std::string& storage)
{
    std::size_t end = common_normal_end(text, start, ", ");
    if (end != 0) {
        token.normalized = text.substr(start, end - start);
        return end;
    }
    end = read_plain_token(text, start, storage);
    if (end != 0)
        token.normalized = storage;
    return end;
}

// The next token from position at commas and blanks into line, white space
// before it skipped, as a destination or undeciphered when it has no "/";
// false when none is left. A token of white space alone (a line end) is
// taken as the first only.
bool take_token(std::string_view text, std::size_t& position, RoutingLine& line, bool first)
{
    std::size_t start = skip_separators(text, position);
    position = start;
    if (start == text.size())
        return false;
    RoutingToken& token = spare_token(line);
    token.role = RoutingTokenRole::destination;
    std::string& storage = spare_normal_form(line);
    std::size_t end = read_common_token(text, start, token, storage);
    if (end != 0) {
        token.text = text.substr(start, end - start);
        position = end;
        ++line.token_count;
        line.normal_forms_used += token.normalized.data() == storage.data() ? 1 : 0;
        return true;
    }
    position = find_mark(text, start, ", ");
    token.text = skip_white_space(text.substr(start, position - start));
    if (token.text.empty() && !first)
        return true;
    if (!normalize_address_view(token.text, token.normalized, storage, my_zone)) {
        token.role = RoutingTokenRole::undeciphered;
        token.normalized = {};
    }
    ++line.token_count;
    ++line.normal_forms_used;
    return true;
}

// A line's first token that can be read serves a pending role, the origin's first.
void give_pending_role(RoutingLineReader& reader, RoutingToken& first)
{
    if (reader.pending_origin) {
        first.role = RoutingTokenRole::origin;
        reader.current_origin = first.normalized;
        if (reader.rules_to_fill != nullptr && !reader.origin_fetched)
            prefetch_origin(*reader.rules_to_fill, reader.current_origin);
        reader.pending_origin = false;
    } else if (reader.pending_own_node) {
        first.role = RoutingTokenRole::own_node;
        reader.pending_own_node = false;
    }
}

// A first token that cannot be read ends the line and leaves the pending
// roles; one that can serves a pending role.
void read_addresses(RoutingLineReader& reader, std::string_view rest, RoutingLine& line)
{
    line.rest = rest;
    std::size_t position = 0;
    if (!take_token(rest, position, line, true))
        return;
    RoutingToken& first = line.tokens[0];
    if (first.role == RoutingTokenRole::undeciphered)
        return;
    give_pending_role(reader, first);
    while (take_token(rest, position, line, false)) {
    }
}

// The text after a keyword: "mynode" also sets the zone of MyNode from it.
std::string_view take_keyword(RoutingLineReader& reader, std::string_view text, RoutingLine& line)
{
    if (begins_with_keyword(text, "mynode")) {
        reader.pending_own_node = true;
        line.keyword = text.substr(0, 6);
        text.remove_prefix(6);
        my_zone = read_zone_number(text);
    } else if (begins_with_keyword(text, "from")) {
        reader.pending_origin = true;
        line.keyword = text.substr(0, 4);
        text.remove_prefix(4);
    }
    return skip_white_space(text);
}

// A token in the short form of a routing file, into token: its end, or 0.
std::size_t read_plain_token_into(std::string_view text, std::size_t start, RoutingToken& token,
                                  RoutingLine& line)
{
    std::string& storage = spare_normal_form(line);
    std::size_t end = read_plain_token(text, start, storage);
    if (end == 0)
        return 0;
    token.text = text.substr(start, end - start);
    token.normalized = storage;
    ++line.normal_forms_used;
    return end;
}

// A line of common tokens only, as the parameter file writes them and most
// routing files hold them, read in one pass: blanks, perhaps "from" and
// blanks, then the tokens apart by separators. Each byte of it is checked on
// the way, so it holds none of line_marks and reads as the general way
// reads it. False, and reader untouched, for any other line.
bool read_common_line(RoutingLineReader& reader, std::string_view raw_line, RoutingLine& line)
{
    std::size_t position = skip_blanks(raw_line, 0);
    std::string_view keyword;
    if (begins_with_from(raw_line, position)) {
        keyword = raw_line.substr(position, 4);
        position = skip_blanks(raw_line, position + 4);
    }
    std::string_view rest = raw_line.substr(position);
    std::size_t count = 0;
    bool rest_checked = false; // no mark from the first short form on
    if (rest.empty() || rest == "\n") {
        // White space alone after the keyword is skipped as such.
        rest = keyword.empty() ? std::string_view() : raw_line.substr(raw_line.size());
    } else {
        for (;; ++count) {
            position = skip_separators(raw_line, position);
            // A line end after the first address is no token.
            if (position == raw_line.size() ||
                (count > 0 && position + 1 == raw_line.size() && raw_line[position] == '\n'))
                break;
            if (count == line.tokens.size())
                line.tokens.emplace_back();
            RoutingToken& token = line.tokens[count];
            // An address in normal form is checked by its form up to its
            // point; before the first in short form, the rest of the line.
            std::size_t end = common_normal_end(raw_line, position, token_ends_and_marks);
            if (end != 0) {
                if (!ends_token(raw_line, end))
                    return false;
                token.text = raw_line.substr(position, end - position);
                token.normalized = token.text;
            } else {
                if (!rest_checked && find_line_mark(raw_line, position) != raw_line.size())
                    return false;
                rest_checked = true;
                end = read_plain_token_into(raw_line, position, token, line);
                if (end == 0)
                    return false;
            }
            token.role = RoutingTokenRole::destination;
            position = end;
            // An origin's place is fetched before its destinations are read.
            if (count == 0 && !keyword.empty() && reader.rules_to_fill != nullptr &&
                !reader.origin_fetched)
                prefetch_origin(*reader.rules_to_fill, token.normalized);
        }
    }
    line.text = raw_line;
    line.keyword = keyword;
    line.rest = rest;
    line.token_count = count;
    if (!keyword.empty())
        reader.pending_origin = true;
    if (count > 0)
        give_pending_role(reader, line.tokens[0]);
    return true;
}

// The line's text, up to a NUL as in a C string, into line.text: the raw
// line itself unless a tab needs expanding. Gives the text before a ";".
std::string_view take_line_text(std::string_view raw_line, RoutingLine& line)
{
    std::size_t comment = std::string_view::npos;
    std::size_t end = find_line_mark(raw_line, 0);
    for (; end < raw_line.size() && raw_line[end] == ';'; end = find_line_mark(raw_line, end + 1))
        comment = std::min(comment, end);
    if (end < raw_line.size() && raw_line[end] == '\t') {
        expand_tabs(raw_line, line.expanded, tab_width);
        line.text = line.expanded;
        // What lies before the first tab keeps its place.
        if (comment == std::string_view::npos)
            comment = line.text.find(';');
    } else {
        line.text = raw_line.substr(0, end);
    }
    return line.text.substr(0, comment);
}

void parse_line(LineParser& parser, std::string_view raw_line)
{
    RoutingLine& line = parser.line;
    read_routing_line(parser.lines, raw_line, line);
    bool undeciphered = false;
    bool together = has_long_lists(parser.rules);
    for (std::size_t i = 0; i < line.token_count; ++i) {
        const RoutingToken& token = line.tokens[i];
        if (token.role == RoutingTokenRole::undeciphered) {
            report_undecipherable(line.rest);
            undeciphered = true;
        } else if (token.role == RoutingTokenRole::own_node) {
            if (parser.parameter_output != nullptr) {
                text_write(*parser.parameter_output, "MyNode ");
                text_write(*parser.parameter_output, token.normalized);
                text_write(*parser.parameter_output, "\n");
            }
        } else if (token.role == RoutingTokenRole::destination) {
            if (together)
                parser.destinations.push_back(token.normalized);
            else
                insert_route(parser.rules, line.origin, token.normalized);
        }
    }
    if (together) {
        insert_routes(parser.rules, line.origin, parser.destinations);
        parser.destinations.clear();
    }
    if (undeciphered)
        ++parser.undeciphered_lines;
}

// A parameter file's block begins "From  " and its origin; the origin of
// the next block, when it lies within the next few lines read ahead, has its
// place in the rules fetched from memory a block early.
constexpr std::string_view block_start = "From  ";
constexpr std::size_t lines_looked_ahead = 3;
constexpr std::size_t common_origin_size = 16; // "ZZ:NNNNN/NNNNN.*"

// Whether the next block's origin was fetched.
bool fetch_next_block_origin(LineParser& parser, std::string_view ahead)
{
    for (std::size_t line = 0; line < lines_looked_ahead; ++line) {
        if (ahead.starts_with(block_start))
            return fetch_origin_place(parser.rules,
                                      ahead.substr(block_start.size(), common_origin_size));
        std::size_t end = ahead.find('\n');
        if (end == std::string_view::npos)
            return false;
        ahead.remove_prefix(end + 1);
    }
    return false;
}

void parse_input(LineParser& parser, TextReader& input)
{
    std::string spill;
    std::string_view raw_line;
    bool next_block_fetched = false;
    while (text_read_line_view(input, raw_line, spill, line_piece_chars)) {
        bool block = raw_line.starts_with(block_start);
        parser.lines.origin_fetched = block && next_block_fetched;
        if (block)
            next_block_fetched = fetch_next_block_origin(parser, text_read_ahead(input));
        parse_line(parser, raw_line);
    }
}

// A parameter file cut short would be newer than the routing file and be
// read as if whole, so it is written as a draft of this run's own and takes
// its name only when every write and the close succeeded; the old one becomes
// the backup only then. The message names the draft, never a parameter file
// that another run may have put in place.
bool finish_draft(TextWriter& output, const RoutingFiles& files)
{
    std::string draft = shown(files, output.draft_name);
    if (text_finish_draft(output))
        return true;
    std::string reason = dos_error_text();
    std::printf("Error writing %s: %s.  The incomplete file was removed.\n", draft.c_str(),
                reason.c_str());
    log_routing_error(draft + " could not be written: " + reason +
                      "; the incomplete file was removed");
    return false;
}

// Rules read but kept from the parameter file: told with the reason, beside
// the routing step's message.
void tell_rules_for_this_run(const RoutingFiles& files, const std::string& reason)
{
    std::printf("   %s: the rules of %s are used for this run only.\n", reason.c_str(),
                shown(files, files.routing).c_str());
}

// A read that failed ends the text short: only the rules before it serve,
// and for this run only.
void tell_read_failure(const RoutingFiles& files, const std::string& name,
                       const std::string& reason)
{
    std::printf("Error reading %s: %s.  Only the rules before the error are used, for this run "
                "only.\n",
                shown(files, name).c_str(), reason.c_str());
    log_routing_error(shown(files, name) + " could not be read to its end: " + reason +
                      "; only the rules before the error are used");
}

// The old rules stay where they are, the draft goes: told with the reason.
void keep_old_rules(TextWriter& output, const RoutingFiles& files)
{
    std::string reason = dos_error_text();
    text_discard_draft(output);
    std::printf("   %s cannot take the old rules (%s): %s is kept as it was, and the rules "
                "of %s are used for this run only.\n",
                shown(files, files.backup).c_str(), reason.c_str(),
                shown(files, files.parameter).c_str(), shown(files, files.routing).c_str());
    log_routing_error(shown(files, files.backup) + " cannot take the old rules: " + reason + "; " +
                      shown(files, files.parameter) +
                      " is kept, the new rules are used for this run only");
}

// After the exchange the draft's name holds the old rules.
void old_rules_to_backup(TextWriter& output, const RoutingFiles& files)
{
    const DosFile& directory = files.lookup.directory;
    if (dos_replace_at(directory, output.draft_name, files.backup)) {
        output.draft_name.clear();
        return;
    }
    // Back as they were, the new rules under the draft's name again.
    if (dos_exchange_at(directory, output.draft_name, files.parameter) == 1) {
        keep_old_rules(output, files);
        return;
    }
    std::string old_rules = std::exchange(output.draft_name, std::string());
    std::string reason = dos_error_text();
    dos_remove_own_at(directory, old_rules);
    std::printf("   %s cannot take the old rules (%s): the new rules are in %s, the old ones "
                "are not kept.\n",
                shown(files, files.backup).c_str(), reason.c_str(),
                shown(files, files.parameter).c_str());
    log_routing_error(shown(files, files.backup) + " cannot take the old rules: " + reason +
                      "; the new rules are in " + shown(files, files.parameter));
}

// The old parameter file becomes the backup, the draft the parameter file.
// A backup that cannot be replaced (read-only, or not a file) keeps the old
// rules where they are: they are never dropped without a backup. Where the
// file system can, the draft and the old rules exchange names in one step,
// so that no failure leaves the parameter file missing.
void put_draft_in_place(TextWriter& output, const RoutingFiles& files)
{
    const DosFile& directory = files.lookup.directory;
    // Whether old rules are there must be known: they are never replaced
    // without a backup.
    int old_rules = dos_name_present_at(directory, files.parameter);
    if (old_rules < 0 || (old_rules == 1 && !dos_replaceable_at(directory, files.backup))) {
        keep_old_rules(output, files);
        return;
    }
    if (old_rules == 0)
        dos_delete_at(directory, files.backup); // gone all the same, as DOS's rebuild has it
    if (old_rules == 1) {
        int exchanged = dos_exchange_at(directory, output.draft_name, files.parameter);
        if (exchanged == 1) {
            old_rules_to_backup(output, files);
            return;
        }
        if (exchanged == 0 || !dos_replace_at(directory, files.parameter, files.backup)) {
            keep_old_rules(output, files);
            return;
        }
    }
    if (text_place_draft(output, files.parameter))
        return;
    std::string reason = dos_error_text();
    std::printf("Error writing %s: %s.  The incomplete file was removed.\n",
                shown(files, files.parameter).c_str(), reason.c_str());
    log_routing_error(shown(files, files.parameter) + " could not be put in place: " + reason);
}

[[noreturn]] void out_of_memory(RoutingRules& rules, TextWriter* output)
{
    rules = {}; // its memory lets the clean-up below allocate again
    if (output != nullptr)
        text_discard_draft(*output);
    tell_operator(LogPriority::error, "out of memory while reading the routing rules");
    end_process(cannot_work_status);
}

void parse_for_this_run(LineParser& parser, TextReader& input)
{
    try {
        parse_input(parser, input);
    } catch (const std::bad_alloc&) {
        out_of_memory(parser.rules, nullptr);
    }
}

void compile_routing_file(LineParser& parser, const RoutingFiles& files, TextReader& input)
{
    TextWriter output;
    if (!text_create_draft_at(files.lookup.directory, files.parameter, output)) {
        std::string reason = dos_error_text();
        std::printf("Error opening %s.  May be out of directory space.\n",
                    shown(files, files.parameter).c_str());
        tell_rules_for_this_run(files, reason);
        log_routing_error(shown(files, files.parameter) + " cannot be created: " + reason +
                          "; the rules of " + shown(files, files.routing) +
                          " are used for this run only");
        parse_for_this_run(parser, input);
        if (input.failed)
            tell_read_failure(files, files.routing, dos_error_text());
        return;
    }
    std::printf("Processing configuration file '%s'.\n", shown(files, files.routing).c_str());
    std::printf("   Writing new parameter file '%s'.\n", shown(files, files.parameter).c_str());

    std::string read_failure;
    try {
        parser.parameter_output = &output;
        parse_input(parser, input);
        read_failure = input.failed ? dos_error_text() : std::string();
        write_routing_rules(parser.rules, output);
    } catch (const std::bad_alloc&) {
        out_of_memory(parser.rules, &output);
    }
    parser.parameter_output = nullptr;
    if (input.failed) {
        // Rules cut short must not become a parameter file newer than the
        // routing file: later runs would trust them.
        text_discard_draft(output);
        tell_read_failure(files, files.routing, read_failure);
        std::printf("   %s is kept as it was.\n", shown(files, files.parameter).c_str());
        return;
    }
    log_routing_compiled(shown(files, files.routing), shown(files, files.parameter),
                         parser.undeciphered_lines);
    if (finish_draft(output, files))
        put_draft_in_place(output, files);
}

void rebuild_parameter_file(LineParser& parser, const RoutingFiles& files, TextReader& input)
{
    // A signal while the draft is written takes effect once it has taken its
    // place or is gone, so that none is left behind, and once the lines
    // printed so far are written out.
    SignalsHeldBack whole_draft;
    compile_routing_file(parser, files, input);
    take_held_ending_signal();
}

void read_parameter_file(LineParser& parser, const RoutingFiles& files, TextReader& input)
{
    std::printf("Processing parameter file '%s'\n", shown(files, files.parameter).c_str());
    parse_for_this_run(parser, input);
    if (input.failed)
        tell_read_failure(files, files.parameter, dos_error_text());
    log_routing_read(shown(files, files.parameter), parser.undeciphered_lines);
}

// The room an address takes at most: its line feeds doubled, the blanks before it.
std::size_t room_for(std::string_view text, std::size_t width)
{
    return 2 * text.size() + width;
}

// text as it goes to the file, each line feed as CR LF; most hold none.
char* put_text(char* out, std::string_view text)
{
    if (find_mark(text, 0, "\n") == text.size())
        return std::copy(text.begin(), text.end(), out);
    for (char c : text) {
        if (c == '\n')
            *out++ = '\r';
        *out++ = c;
    }
    return out;
}

// "%17s": right-aligned in width columns; a longer text is written whole.
char* put_right_aligned(char* out, std::string_view text, std::size_t width)
{
    if (text.size() < width)
        out = std::fill_n(out, width - text.size(), ' ');
    return put_text(out, text);
}

constexpr std::size_t column_width = 17;
constexpr std::string_view next_line = "\r\n                         "; // "\n%22s   "

// Where the blocks go in the output's buffer: next is the first free byte,
// end the end of the room there.
struct BlockOutput {
    TextWriter& writer;
    char* next;
    char* end;
};

BlockOutput start_block_output(TextWriter& writer)
{
    char* next = text_room(writer, 0);
    return {writer, next, text_room_end(writer)};
}

void end_block_output(BlockOutput& output)
{
    text_room_used(output.writer, output.next);
}

// The buffer written out when full: kept out of the loops that fill it.
[[gnu::noinline]] void make_room(BlockOutput& output, std::size_t count)
{
    text_room_used(output.writer, output.next);
    output.next = text_room(output.writer, count);
    output.end = text_room_end(output.writer);
}

// Room for count bytes at output.next.
char* room_at(BlockOutput& output, std::size_t count)
{
    if (std::size_t(output.end - output.next) < count)
        make_room(output, count);
    return output.next;
}

// A destination as its block shows it: right-aligned, its line feeds CR LF,
// a blank after it. The lists of many origins name the same few hubs, so
// each is formatted once into a slot chosen by its record's number and
// copied from there, always shown_room bytes of which size count.
constexpr std::size_t shown_room = 27;
struct alignas(32) ShownDestination {
    std::uint32_t record = 0;
    std::uint8_t size = 0; // 0: the slot holds none
    char bytes[shown_room] = {};
};
using ShownDestinations = std::vector<ShownDestination>;
constexpr std::size_t shown_slots = 4096;

// The slot of the link's record, formatted now if it held another; none
// when the destination is too long for a slot.
[[gnu::noinline]] const ShownDestination*
show_destination(const RoutingRules& rules, const DestinationLink& link, ShownDestination& slot)
{
    std::string_view address = destination_text(rules, link);
    if (address.size() + 1 > shown_room)
        return nullptr;
    char line[2 * shown_room + column_width];
    char* end = put_right_aligned(line, address, column_width);
    *end++ = ' ';
    if (std::size_t(end - line) > shown_room)
        return nullptr;
    slot.record = link.record;
    slot.size = std::uint8_t(end - line);
    std::copy(line, end, slot.bytes);
    return &slot;
}

void put_destination(const RoutingRules& rules, const DestinationLink& link,
                     ShownDestinations& shown, BlockOutput& output)
{
    ShownDestination& slot = shown[link.record % shown_slots];
    const ShownDestination* known =
        slot.size != 0 && slot.record == link.record ? &slot : show_destination(rules, link, slot);
    if (known != nullptr) {
        char* out = room_at(output, shown_room);
        std::memcpy(out, known->bytes, shown_room);
        output.next = out + known->size;
        return;
    }
    std::string_view address = destination_text(rules, link);
    char* out = room_at(output, room_for(address, column_width) + 1);
    out = put_right_aligned(out, address, column_width);
    *out++ = ' ';
    output.next = out;
}

// At most 32 bytes, in two copies of a fixed size that may overlap.
char* put_short(char* out, std::string_view text)
{
    std::size_t size = text.size();
    const char* from = text.data();
    if (size >= 16) {
        std::memcpy(out, from, 16);
        std::memcpy(out + size - 16, from + size - 16, 16);
    } else if (size >= 8) {
        std::memcpy(out, from, 8);
        std::memcpy(out + size - 8, from + size - 8, 8);
    } else {
        std::copy(from, from + size, out);
    }
    return out + size;
}

// "From %17s   ": the origins of most blocks fit their columns and hold no
// line feed, and are put after the blanks of a fixed start.
void put_origin(std::string_view origin, BlockOutput& output)
{
    constexpr std::string_view from = "From ";
    constexpr std::size_t start_size = from.size() + column_width + 3;
    constexpr std::string_view start = "From                            "; // and room to spare
    static_assert(start.size() == 32 && start.size() >= start_size);
    if (origin.size() <= column_width && find_mark(origin, 0, "\n") == origin.size()) {
        char* out = room_at(output, start.size());
        std::memcpy(out, start.data(), start.size());
        put_short(out + from.size() + column_width - origin.size(), origin);
        output.next = out + start_size;
        return;
    }
    char* out = room_at(output, from.size() + room_for(origin, column_width) + 3);
    out = std::copy(from.begin(), from.end(), out);
    out = put_right_aligned(out, origin, column_width);
    output.next = std::fill_n(out, 3, ' ');
}

// "From %17s   ", each destination "%17s " and three to a line, CR LF line
// ends. Gives the number of destinations.
int write_block(const RoutingRules& rules, const OriginEntry& entry, ShownDestinations& shown,
                BlockOutput& output)
{
    OriginRoom room;
    put_origin(origin_text(rules, entry, room), output);
    int count = 0;
    for (const DestinationLink* link = first_destination(rules, entry); link;
         link = next_destination(rules, *link)) {
        if (count > 0 && count % 3 == 0) {
            char* out = room_at(output, next_line.size());
            output.next = std::copy(next_line.begin(), next_line.end(), out);
        }
        put_destination(rules, *link, shown, output);
        ++count;
    }
    char* out = room_at(output, 2);
    *out++ = '\r';
    *out++ = '\n';
    output.next = out;
    return count;
}

// The cache lines the links of the block before took, at most four: the
// next block's links are likely as many, and one after the other.
std::size_t link_lines(int links)
{
    return std::min<std::size_t>(4, (std::size_t(links) * sizeof(DestinationLink) + 63) / 64);
}

// The lines may lie past the links' own: only fetched, never read.
void prefetch_links(const DestinationLink* first, std::size_t lines)
{
    if (first == nullptr)
        return;
    auto address = reinterpret_cast<std::uintptr_t>(first);
    for (std::size_t line = 0; line < lines; ++line)
        // NOLINTNEXTLINE(performance-no-int-to-ptr): an address only fetched, never read
        __builtin_prefetch(reinterpret_cast<const void*>(address + 64 * line));
}

// The entries of a tree made in random order lie anywhere in memory: each
// one, then its destinations, is fetched a few blocks before it is written.
void write_entries(const RoutingRules& rules, const std::vector<const OriginEntry*>& entries,
                   TextWriter& writer)
{
    constexpr std::size_t entries_ahead = 16, links_ahead = 8;
    ShownDestinations shown(shown_slots);
    BlockOutput output = start_block_output(writer);
    std::size_t lines = 1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i + entries_ahead < entries.size())
            __builtin_prefetch(entries[i + entries_ahead]);
        if (i + links_ahead < entries.size())
            prefetch_links(first_destination(rules, *entries[i + links_ahead]), lines);
        lines = link_lines(write_block(rules, *entries[i], shown, output));
    }
    end_block_output(output);
}

} // namespace

void load_routing(std::string& base_name, RoutingRules& rules)
{
    LineParser parser{rules};
    parser.lines.rules_to_fill = &rules;
    base_name = ascii_uppered(base_name);
    RoutingFiles files = routing_files(base_name);

    DosFile routing_file, parameter_file;
    std::timespec routing_time{}, parameter_time{};
    bool have_routing = open_for_choice(files, files.routing, routing_file, routing_time);
    bool have_parameter = open_for_choice(files, files.parameter, parameter_file, parameter_time);
    if (!have_routing && !have_parameter)
        refuse_without_rules(files);

    TextReader input;
    if (have_routing && (!have_parameter || modified_later(routing_time, parameter_time))) {
        parameter_file = DosFile();
        text_read_from(std::move(routing_file), input);
        rebuild_parameter_file(parser, files, input);
    } else {
        routing_file = DosFile();
        text_read_from(std::move(parameter_file), input);
        read_parameter_file(parser, files, input);
    }
}

RoutingLineReader start_routing_lines()
{
    return {std::string(built_in_origin)};
}

void read_routing_line(RoutingLineReader& reader, std::string_view raw_line, RoutingLine& line)
{
    line.number = reader.next_number;
    line.continued = !reader.at_line_start;
    reader.at_line_start = !raw_line.empty() && raw_line.back() == '\n';
    if (reader.at_line_start)
        ++reader.next_number;
    line.normal_forms_used = 0;
    if (read_common_line(reader, raw_line, line)) {
        line.origin = reader.current_origin;
        return;
    }
    line.token_count = 0;
    line.normal_forms_used = 0;
    line.rest = {};
    line.keyword = {};
    std::string_view code = take_line_text(raw_line, line);
    code = skip_white_space(code);
    if (!code.empty())
        read_addresses(reader, take_keyword(reader, code, line), line);
    line.origin = reader.current_origin;
}

std::string routing_rules_file(const std::string& base_name)
{
    RoutingFiles files = routing_files(ascii_uppered(base_name));
    DosFile routing_file = dos_open_at(files.lookup.directory, files.routing, DosAccess::read_only);
    DosFile parameter_file =
        dos_open_at(files.lookup.directory, files.parameter, DosAccess::read_only);
    std::timespec routing_time{}, parameter_time{};
    if (routing_file.is_open())
        dos_file_modified(routing_file, routing_time);
    if (parameter_file.is_open())
        dos_file_modified(parameter_file, parameter_time);
    if (routing_file.is_open() &&
        (!parameter_file.is_open() || modified_later(routing_time, parameter_time)))
        return shown(files, files.routing);
    return parameter_file.is_open() ? shown(files, files.parameter) : std::string();
}

void expand_tabs(std::string_view source, std::string& destination, int tab_width)
{
    // Most lines hold no tab: everything before the first one is copied whole.
    std::size_t plain = std::min(source.find('\t'), source.find('\0'));
    if (plain == std::string_view::npos)
        plain = source.size();
    destination.assign(source.substr(0, plain));
    if (plain == source.size())
        return;
    int column = int(plain % std::size_t(tab_width)) + 1;
    for (char c : source.substr(plain)) {
        if (c == '\0')
            break;
        if (c == '\t') {
            for (; column <= tab_width; ++column)
                destination += ' ';
            column = 1;
        } else {
            destination += c;
            if (++column > tab_width)
                column = 1;
        }
    }
}

void write_routing_tree(const RoutingRules& rules, const OriginEntry* subtree, TextWriter& output)
{
    write_entries(rules, entries_in_pre_order(rules, subtree), output);
}

void write_routing_rules(const RoutingRules& rules, TextWriter& output)
{
    write_entries(rules, entries_in_pre_order(rules), output);
}
