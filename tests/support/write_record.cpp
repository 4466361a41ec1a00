// Writes a given configuration record onto a copy of the executable, for the
// tests and the demo: over its last 220 bytes when they hold a record, else
// appended.
#include "config/config_record.h"
#include "platform/dos_file.h"
#include "platform/little_endian.h"

#include <cstdio>
#include <string_view>

namespace
{

void compose_record(char** argv)
{
    configuration.fill(0);
    set_field_text(signature_field, signature_text);
    set_field_text(message_path_field, argv[2]);
    set_field_text(file_path_field, argv[3]);
    set_field_text(base_name_field, argv[4]);
    set_kill_after_sending(std::string_view(argv[5]) == "1" ? 1 : 0);
    put_u16le(&configuration[checksum_offset], save_checksum(configuration.data()));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6 || (std::string_view(argv[5]) != "0" && std::string_view(argv[5]) != "1")) {
        std::fprintf(stderr,
                     "usage: write_record EXECUTABLE MESSAGE_PATH FILE_PATH BASE_NAME KILL(0|1)\n");
        return 1;
    }
    compose_record(argv);
    if (!store_record(argv[1], configuration.data())) {
        std::fprintf(stderr, "write_record: %s: %s\n", argv[1], dos_error_text().c_str());
        return 1;
    }
    return 0;
}
