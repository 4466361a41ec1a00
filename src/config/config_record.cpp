// The configuration record: its fields, the two checksums, and reading and
// storing it as the last 220 bytes of the program's own executable file.
#include "config/config_record.h"

#include "console/screen.h"
#include "platform/dos_file.h"
#include "platform/little_endian.h"
#include "platform/own_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

std::array<std::uint8_t, record_size> configuration{};
std::uint16_t first_run = 0;
std::string program_path;
bool program_file_read = false;
FileIdentity program_file;

std::string field_text(TextField field)
{
    const std::uint8_t* start = configuration.data() + field.offset;
    const std::uint8_t* end = std::find(start, start + field.width, 0);
    return std::string(start, end);
}

void set_field_text(TextField field, std::string_view text)
{
    std::size_t length = std::min(text.size(), field.width - 1);
    std::memcpy(configuration.data() + field.offset, text.data(), length);
    configuration[field.offset + length] = 0;
}

std::uint16_t kill_after_sending()
{
    return get_u16le(&configuration[kill_after_sending_offset]);
}

void set_kill_after_sending(std::uint16_t value)
{
    put_u16le(&configuration[kill_after_sending_offset], value);
}

bool signature_present(const std::uint8_t* record)
{
    return std::memcmp(record, signature_text.data(), signature_text.size()) == 0 &&
           record[signature_text.size()] == 0;
}

namespace
{

std::uint16_t record_word(const std::uint8_t* record, std::size_t k)
{
    return get_u16le(record + 2 * k);
}

} // namespace

std::uint16_t first_run_checksum(std::uint8_t* record)
{
    std::uint8_t* checksum_word = record + checksum_offset;
    put_u16le(checksum_word, 0);
    // The running result is itself word 28, so it drops back to 0 there and
    // the words before the checksum do not count.
    for (std::size_t k = 0; k < record_size / 2; ++k)
        put_u16le(checksum_word, std::uint16_t(get_u16le(checksum_word) - record_word(record, k)));
    return get_u16le(checksum_word);
}

std::uint16_t save_checksum(const std::uint8_t* record)
{
    std::uint16_t sum = 0;
    for (std::size_t k = 0; k < record_size / 2; ++k)
        sum = std::uint16_t(sum + record_word(record, k));
    return std::uint16_t(-sum);
}

void put_default_record()
{
    set_kill_after_sending(0);
    set_field_text(signature_field, signature_text);
    set_field_text(message_path_field, "C:\\Msg\\Net\\");
    set_field_text(file_path_field, "C:\\File\\Net\\");
    set_field_text(base_name_field, "VELTMORA");
    first_run_checksum(configuration.data());
}

int append_record(const std::string& path, const std::uint8_t* record, FileIdentity* only_file)
{
    long long size = own_file_size(path);
    if (size < 0)
        return 0;
    return replace_file_tail(path, std::uint64_t(size), record, record_size, only_file);
}

int store_record(const std::string& path, const std::uint8_t* record, FileIdentity* only_file)
{
    long long size = own_file_size(path);
    std::uint8_t tail[record_size];
    // Only a record is ever written over: the executable's own bytes stay.
    if (size < 0 || read_file_tail(path, tail, record_size) != record_size ||
        !signature_present(tail))
        return append_record(path, record, only_file);
    return replace_file_tail(path, std::uint64_t(size) - record_size, record, record_size,
                             only_file);
}

int save_record(const std::string& path, std::uint8_t* record, FileIdentity* only_file)
{
    put_u16le(record + checksum_offset, save_checksum(record));
    return store_record(path, record, only_file);
}

void read_configuration()
{
    // An executable marked read-only counts as one that failed to open: its
    // record is not read, so every run is a first run.
    bool file_read = !dos_path_read_only(program_path) &&
                     read_file_tail(program_path, configuration.data(), record_size,
                                    &program_file) == record_size;
    program_file_read = file_read;
    if (!file_read)
        configuration.fill(0);
    if (signature_present(configuration.data()))
        return;
    first_run = 1;
    put_default_record();
    if (!file_read)
        return;
    // Only the file that was read takes the record. A failed append stays
    // silent (every run is then a first run), but for this one: the path has
    // been given to another file.
    if (!append_record(program_path, configuration.data(), &program_file) &&
        !path_names_file(program_path, program_file))
        std::fprintf(stderr, "veltmora: settings not written to %s: %s\n", program_path.c_str(),
                     file_replaced_text);
}

void save_configuration()
{
    std::uint16_t checksum = save_checksum(configuration.data());
    if (checksum != get_u16le(&configuration[checksum_offset]))
        put_text(47, 21, normal_attribute, "Defaults have been changed.");
    set_cursor(0, 22);
    // On the bottom row, the pause prompt that may follow starts on row 23.
    if (!save_record(program_path, configuration.data(),
                     program_file_read ? &program_file : nullptr))
        put_text(0, 24, normal_attribute,
                 ("Defaults could not be saved: " + dos_error_text()).substr(0, 80));
}
