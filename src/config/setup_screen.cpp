// The setup screen: each setting shown in turn with a chance to correct it,
// then the offer to keep the result in the executable's tail.
// On a first run the configuration step shows it at once.
#include "config/setup_screen.h"

#include "config/config_record.h"
#include "console/screen.h"
#include "platform/dos_file.h"

#include <cstdio>
#include <string>

namespace
{

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

} // namespace

// A backslash as under DOS, but a path written with slashes only (a host
// path) gets a slash.
std::string path_with_separator(std::string path)
{
    if (!path.empty() && is_separator(path.back()))
        return path;
    bool slashes_only = path.find('/') != std::string::npos && path.find('\\') == std::string::npos;
    return path + (slashes_only ? '/' : '\\');
}

std::string name_before_full_stop(const std::string& name)
{
    return name.substr(0, name.find('.'));
}

namespace
{

// The line is stored as typed first, so the bytes behind the final text are
// those the typed line left there. The entry takes no more than the field
// holds, with room for a separator where one is added.
std::string read_entry(TextField field, std::size_t room_kept)
{
    std::string line = field_text(configuration, field);
    read_line(line, field.width - 1 - room_kept);
    set_field_text(configuration, field, line);
    return line;
}

// A field's text as the screen can show it.
void put_field(int row, TextField field)
{
    put_utf8_text(9, row, normal_attribute, field_text(configuration, field));
}

void tell_if_terminal_is_small()
{
    int columns = 0, rows = 0;
    if (terminal_smaller_than_screen(columns, rows))
        std::fprintf(stderr,
                     "The terminal has %d columns and %d rows, fewer than the %d x %d of the "
                     "setup screen: it may not show whole.\n",
                     columns, rows, screen_columns, screen_rows);
}

void correct_path(TextField field, int top_row, const char* header)
{
    for (;;) {
        put_text(1, top_row, normal_attribute, header);
        put_field(top_row + 1, field);
        put_text(1, top_row + 2, normal_attribute, "Correct drive and path");
        if (ask_yes_no(24, top_row + 2, normal_attribute, 'y'))
            return;
        put_text(3, top_row + 3, normal_attribute, "Enter the new drive and path below:");
        set_cursor(9, top_row + 4);
        std::string entry = read_entry(field, 1);
        std::string path = path_with_separator(entry);
        if (path.size() > field.width - 1)
            path = path_with_separator(entry.substr(0, field.width - 2));
        set_field_text(configuration, field, path);
        clear_screen();
    }
}

void correct_base_name()
{
    for (;;) {
        put_text(1, 13, normal_attribute,
                 "The VeltMora configuration file name (w/o extension) is now set to:");
        put_field(14, base_name_field);
        put_text(1, 15, normal_attribute, "Correct filename");
        if (ask_yes_no(18, 15, normal_attribute, 'y'))
            return;
        put_text(3, 16, normal_attribute, "Enter the new filename below:");
        set_cursor(9, 17);
        set_field_text(configuration, base_name_field,
                       name_before_full_stop(read_entry(base_name_field, 0)));
        clear_screen();
    }
}

void ask_kill_after_sending()
{
    put_text(1, 19, normal_attribute, "Should the messages be killed after sending");
    set_kill_after_sending(configuration, ask_yes_no(45, 19, normal_attribute, 'n') ? 1 : 0);
}

void offer_to_retain()
{
    put_text(1, 21, normal_attribute, "Retain present options as defaults");
    if (ask_yes_no(36, 21, normal_attribute, 'n'))
        retain_options();
}

int read_answer_key()
{
    for (;;) {
        int code = read_key();
        if (code >= 'A' && code <= 'Z')
            code += 'a' - 'A';
        code &= 0xFF;
        if (code == 'y' || code == 'n' || code == enter_key)
            return code;
    }
}

} // namespace

// The reason goes on the bottom row, so that a pause prompt that may follow
// starts on row 23.
void retain_options()
{
    if (save_changes_checksum())
        put_text(47, 21, normal_attribute, "Defaults have been changed.");
    set_cursor(0, 22);
    if (!save_configuration())
        put_text(0, 24, normal_attribute,
                 ("Defaults could not be saved: " + dos_error_text()).substr(0, 80));
}

void load_configuration()
{
    first_run = 0;
    std::string not_stored = read_configuration();
    if (!not_stored.empty())
        std::fprintf(stderr, "veltmora: settings not written to %s: %s\n", program_path.c_str(),
                     not_stored.c_str());
    if (first_run == 1)
        run_setup();
}

void run_setup()
{
    tell_if_terminal_is_small();
    wait_for_enter();
    clear_screen();
    correct_path(message_path_field, 1,
                 "The network (matrix) mail MESSAGE area path is now set to:");
    correct_path(file_path_field, 7, "The network (matrix) mail FILE area path is now set to:");
    correct_base_name();
    ask_kill_after_sending();
    offer_to_retain();
    leave_screen_on_fresh_line();
}

int ask_yes_no(int column, int row, std::uint8_t attribute, char default_answer)
{
    put_text(column, row, attribute, "(y/n) ?");
    set_cursor(column + 8, row);
    put_char(default_answer);
    set_cursor(column + 8, row);
    int code = read_answer_key();
    char answer = code == enter_key ? default_answer : char(code);
    put_char(answer);
    return answer == 'y' ? 1 : 0;
}
