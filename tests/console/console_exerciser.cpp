// A small program that drives the console primitives on a real terminal, for
// the tests that run it under tmux.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "console/code_page.h"
#include "console/console_input.h"
#include "console/screen.h"
#include "console/video.h"
#include "platform/process.h"

namespace
{

// The screen model as the terminal should show it: 25 lines, then the cursor.
void write_model(const char* path)
{
    std::string text;
    for (int row = 0; row < screen_rows; ++row) {
        for (int column = 0; column < screen_columns; ++column)
            append_cp437_utf8(text, video_load(std::uint16_t(row * 160 + column * 2)));
        text += '\n';
    }
    int column = 0, row = 0;
    bios_get_cursor(column, row);
    text += "cursor " + std::to_string(column) + " " + std::to_string(row) + "\n";
    std::string temporary = std::string(path) + ".tmp";
    std::ofstream(temporary, std::ios::binary) << text;
    std::rename(temporary.c_str(), path);
}

void draw_screen()
{
    clear_screen();
    put_text(0, 0, 7, "This row scrolls off the top");
    put_text(0, 1, 7, "VeltMora console check");
    put_text(75, 3, 7, "0123456789");
    put_text(3, 10, 0x70, "\x01\x03\xb3\xc4\xdb\x82");
    set_cursor(5, 12);
    for (char c : std::string("AB\b\rC\nD\a"))
        put_char(c);
    set_cursor(79, 24);
    put_char('Z'); // wraps at the last cell and scrolls
    set_cursor(20, 15);
}

// Prints the code of every key until q, then ends through end_process.
void show_keys(const char* pid_file)
{
    if (pid_file != nullptr)
        std::ofstream(pid_file) << getpid() << "\n";
    for (;;) {
        int key = read_key();
        std::printf("key %d\n", key);
        std::fflush(stdout);
        if (key == 'q')
            end_process(0);
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "pause") {
        wait_for_enter();
        std::printf("after pause\n");
        std::printf("key %d\n", read_key());
        return 0;
    }
    if (mode == "screen" && argc > 2) {
        draw_screen();
        write_model(argv[2]);
        read_key();
        return 0;
    }
    if (mode == "keys") {
        show_keys(argc > 2 ? argv[2] : nullptr);
    }
    if (mode == "line") {
        set_cursor(9, 5);
        std::string line = "unchanged";
        int result = dos_read_line(line);
        put_text(0, 7, 7, "line " + std::to_string(result) + " [" + line + "]");
        return 0;
    }
    std::fprintf(stderr, "usage: console_exerciser pause|screen MODEL|keys [PIDFILE]|line\n");
    return 2;
}
