// Loading the routing rules: the choice between the routing file (.RTE) and
// the parameter file (.PRM) by date and time, the line parser that reads
// both, and the writer that compiles the tree into a new parameter file.
#include "routing/routing_files.h"

#include <cstdio>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/ascii_case.h"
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

struct RoutingFileNames {
    std::string routing;
    std::string parameter;
    std::string backup;
};

// The loader's state for one load: what the keywords have left pending, and
// the parameter file being written when rebuilding.
struct LineParser {
    std::string current_origin{built_in_origin};
    bool pending_origin = false;
    bool pending_own_node = false;
    TextWriter* parameter_output = nullptr; // set only when rebuilding
    std::string expanded_line;
    std::string work;
    bool line_undeciphered = false; // some token of the current line had no "/"
    int undeciphered_lines = 0;
};

bool is_white_space(char c)
{
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

std::string_view skip_white_space(std::string_view text)
{
    while (!text.empty() && is_white_space(text.front()))
        text.remove_prefix(1);
    return text;
}

bool begins_with_keyword(std::string_view text, std::string_view keyword)
{
    return text.size() >= keyword.size() &&
           equal_ignoring_case(text.substr(0, keyword.size()), keyword);
}

RoutingFileNames routing_file_names(const std::string& base_name)
{
    return {base_name + ".RTE", base_name + ".PRM", base_name + ".BAK"};
}

// Opens the file only to read its date and time; false when it cannot be opened.
bool read_file_stamp(const std::string& name, std::uint32_t& date_word, std::uint32_t& time_word)
{
    DosFile file = dos_open(name, DosAccess::read_only);
    if (!file.is_open()) {
        std::printf("Error opening %s.  File may not exist.\n", name.c_str());
        return false;
    }
    file_date_time(file, date_word, time_word);
    dos_close(file);
    return true;
}

[[noreturn]] void refuse_without_rules(const RoutingFileNames& names)
{
    // After the "File may not exist" lines in a shared log.
    write_after_output("\n\tNeither " + names.routing + " nor " + names.parameter +
                       " can be found for routing\n");
    std::fputs("\tinformation.\n\n"
               "\tVeltMora will not continue without this information, as this\n"
               "\tcould be hazardous to your phone bill.\n\n"
               "\tConsult your documentation, and/or modify the sample VELTMORA.RTE\n"
               "\tfile to fit your needs.\n",
               stderr);
    log_routing_error("neither " + names.routing + " nor " + names.parameter +
                      " can be found for routing; nothing is forwarded");
    end_process(1);
}

// Chronological at two-second resolution; equal stamps keep the parameter file.
bool routing_file_is_newer(std::uint32_t routing_date, std::uint32_t routing_time,
                           std::uint32_t parameter_date, std::uint32_t parameter_time)
{
    std::uint16_t rd = std::uint16_t(routing_date), pd = std::uint16_t(parameter_date);
    if (rd != pd)
        return rd > pd;
    return std::uint16_t(routing_time) > std::uint16_t(parameter_time);
}

void report_undecipherable(std::string_view rest)
{
    std::printf("Cannot decipher line:\n%.*s", int(rest.size()), rest.data());
}

// Normalizes a token into the work buffer; false (and the message) when it has no "/".
bool normalize_token(LineParser& parser, std::string_view token, std::string_view rest)
{
    parser.work.assign(token);
    if (normalize_address(parser.work, parser.work, my_zone))
        return true;
    report_undecipherable(rest);
    parser.line_undeciphered = true;
    return false;
}

void add_to_current_origin(LineParser& parser)
{
    routing_root = insert_route(routing_root, parser.current_origin, parser.work);
}

// The first token serves a pending keyword role, the origin's first.
void take_first_token(LineParser& parser)
{
    if (parser.pending_origin) {
        parser.current_origin = parser.work;
        parser.pending_origin = false;
    } else if (parser.pending_own_node) {
        parser.pending_own_node = false;
        if (parser.parameter_output != nullptr)
            text_write(*parser.parameter_output, "MyNode " + parser.work + "\n");
    } else {
        add_to_current_origin(parser);
    }
}

bool is_separator(char c)
{
    return c == ',' || c == ' ';
}

// The next token at commas and blanks, or an empty view when none is left.
std::string_view next_token(std::string_view& text)
{
    std::size_t start = 0;
    while (start < text.size() && is_separator(text[start]))
        ++start;
    std::size_t end = start;
    while (end < text.size() && !is_separator(text[end]))
        ++end;
    std::string_view token = text.substr(start, end - start);
    text.remove_prefix(end);
    return token;
}

void parse_addresses(LineParser& parser, std::string_view rest)
{
    std::string_view remaining = rest;
    std::string_view token = next_token(remaining);
    if (token.empty())
        return;
    if (!normalize_token(parser, skip_white_space(token), rest))
        return;
    take_first_token(parser);

    while (!(token = next_token(remaining)).empty()) {
        token = skip_white_space(token);
        if (token.empty())
            continue; // the line end standing alone
        if (normalize_token(parser, token, rest))
            add_to_current_origin(parser);
    }
}

// The text after a keyword: "mynode" also sets the zone of MyNode from it.
std::string_view take_keyword(LineParser& parser, std::string_view text)
{
    if (begins_with_keyword(text, "mynode")) {
        parser.pending_own_node = true;
        text.remove_prefix(6);
        my_zone = read_zone_number(text);
    } else if (begins_with_keyword(text, "from")) {
        parser.pending_origin = true;
        text.remove_prefix(4);
    }
    return skip_white_space(text);
}

void parse_line(LineParser& parser, std::string_view raw_line)
{
    // A NUL ends the line's text, as it would a C string.
    raw_line = raw_line.substr(0, raw_line.find('\0'));
    expand_tabs(raw_line, parser.expanded_line, tab_width);
    std::string_view text = parser.expanded_line;
    text = skip_white_space(text.substr(0, text.find(';')));
    if (text.empty())
        return;
    parse_addresses(parser, take_keyword(parser, text));
    if (std::exchange(parser.line_undeciphered, false))
        ++parser.undeciphered_lines;
}

void parse_input(LineParser& parser, TextReader& input)
{
    std::string raw_line;
    while (text_read_line(input, raw_line, line_piece_chars))
        parse_line(parser, raw_line);
}

// A parameter file cut short would be newer than the routing file and be
// read as if whole, so it is written as a draft of this run's own and takes
// its name only when every write and the close succeeded. Otherwise the next
// run finds no parameter file and rebuilds. The message names the draft,
// never a parameter file that another run may have put in place.
void finish_parameter_file(TextWriter& output, const RoutingFileNames& names)
{
    std::string draft = names.parameter + output.draft_path.substr(output.draft_path.rfind('.'));
    if (text_commit_draft(output, names.parameter))
        return;
    std::string reason = dos_error_text();
    std::printf("Error writing %s: %s.  The incomplete file was removed.\n", draft.c_str(),
                reason.c_str());
    log_routing_error(draft + " could not be written: " + reason +
                      "; the incomplete file was removed");
}

[[noreturn]] void out_of_memory(TextWriter* output)
{
    reset_routing_tree(); // its memory lets the clean-up below allocate again
    if (output != nullptr)
        text_discard_draft(*output);
    write_after_output("veltmora: out of memory while reading the routing rules\n");
    log_routing_error("out of memory while reading the routing rules");
    end_process(cannot_work_status);
}

void rebuild_parameter_file(LineParser& parser, const RoutingFileNames& names)
{
    dos_delete(names.backup);
    dos_rename(names.parameter, names.backup);

    TextReader input;
    if (!text_open_read(names.routing, input)) {
        std::printf("Error opening %s.  File may not exist.\n", names.routing.c_str());
        log_routing_error(names.routing + " cannot be opened; no routing rules for this run");
        return;
    }
    // The new file takes the parameter file's name only when it is whole; a
    // read-only parameter file refuses it as a create would, and so does a
    // directory, FIFO, device or socket of that name.
    // A signal while the draft is written takes effect once it has taken its
    // place or is gone, so that none is left behind.
    SignalsHeldBack whole_draft;
    TextWriter output;
    if (dos_path_read_only(names.parameter) || dos_path_special(names.parameter) ||
        !text_create_draft(names.parameter, output)) {
        std::printf("Error opening %s.  May be out of directory space.\n", names.parameter.c_str());
        log_routing_error(names.parameter + " cannot be created; no routing rules for this run");
        return;
    }
    std::printf("Processing configuration file '%s'.\n", names.routing.c_str());
    std::printf("   Writing new parameter file '%s'.\n", names.parameter.c_str());

    try {
        parser.parameter_output = &output;
        parse_input(parser, input);
        write_routing_tree(routing_root, output);
    } catch (const std::bad_alloc&) {
        out_of_memory(&output);
    }
    parser.parameter_output = nullptr;
    log_routing_compiled(names.routing, names.parameter, parser.undeciphered_lines);
    finish_parameter_file(output, names);
}

void read_parameter_file(LineParser& parser, const RoutingFileNames& names)
{
    TextReader input;
    if (!text_open_read(names.parameter, input)) {
        std::printf("Error opening %s.  File may not exist.\n", names.parameter.c_str());
        log_routing_error(names.parameter + " cannot be opened; no routing rules for this run");
        return;
    }
    std::printf("Processing parameter file '%s'\n", names.parameter.c_str());
    try {
        parse_input(parser, input);
    } catch (const std::bad_alloc&) {
        out_of_memory(nullptr);
    }
    log_routing_read(names.parameter, parser.undeciphered_lines);
}

// "%17s": right-aligned in width columns; a longer text is written whole.
void append_right_aligned(std::string& block, std::string_view text, std::size_t width)
{
    if (text.size() < width)
        block.append(width - text.size(), ' ');
    block += text;
}

// block: storage reused from one entry to the next.
void write_block(const OriginEntry& entry, std::string& block, TextWriter& output)
{
    block.assign("From ");
    append_right_aligned(block, entry.origin, 17);
    block += "   ";
    int count = 0;
    for (const DestinationLink* link = entry.destinations; link; link = link->next) {
        if (count > 0 && count % 3 == 0)
            block.append("\n").append(25, ' '); // "\n%22s   " with two blanks
        append_right_aligned(block, link->address, 17);
        block += ' ';
        ++count;
    }
    block += '\n';
    text_write(output, block);
}

} // namespace

void load_routing(std::string& base_name)
{
    LineParser parser;
    base_name = ascii_uppered(base_name);
    RoutingFileNames names = routing_file_names(base_name);

    std::uint32_t routing_date = 0, routing_time = 0, parameter_date = 0, parameter_time = 0;
    bool have_routing = read_file_stamp(names.routing, routing_date, routing_time);
    bool have_parameter = read_file_stamp(names.parameter, parameter_date, parameter_time);
    if (!have_routing && !have_parameter)
        refuse_without_rules(names);

    bool rebuild =
        have_routing && (!have_parameter || routing_file_is_newer(routing_date, routing_time,
                                                                  parameter_date, parameter_time));
    if (rebuild)
        rebuild_parameter_file(parser, names);
    else
        read_parameter_file(parser, names);
}

int file_date_time(DosFile& file, std::uint32_t& date_word, std::uint32_t& time_word)
{
    return dos_file_date_time(file, date_word, time_word);
}

void expand_tabs(std::string_view source, std::string& destination, int tab_width)
{
    // Most lines hold no tab: everything before the first one is copied whole.
    std::size_t plain = 0;
    while (plain < source.size() && source[plain] != '\t' && source[plain] != '\0')
        ++plain;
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

void write_routing_tree(const OriginEntry* subtree, TextWriter& output)
{
    // Pre-order: an entry, then its lower subtree, then its higher one.
    std::vector<const OriginEntry*> pending;
    std::string block;
    if (subtree != nullptr)
        pending.push_back(subtree);
    while (!pending.empty()) {
        const OriginEntry* entry = pending.back();
        pending.pop_back();
        write_block(*entry, block, output);
        if (entry->higher != nullptr)
            pending.push_back(entry->higher);
        if (entry->lower != nullptr)
            pending.push_back(entry->lower);
    }
}
