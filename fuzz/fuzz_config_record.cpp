// The configuration record reader on an executable with an arbitrary tail,
// then a save over it. A tail that holds a record is read as it stands and
// the file is left alone; any other tail gets a default record appended
// behind the file's own bytes (nothing when the file is shorter than a
// record); a save rewrites only a record, never the file's own bytes.
//
// Input: the bytes of the executable file.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "config/config_record.h"
#include "fuzz_support.h"

namespace
{

bool holds_record(const std::string& file)
{
    return file.size() >= record_size &&
           signature_present(reinterpret_cast<const std::uint8_t*>(file.data()) + file.size() -
                             record_size);
}

std::string record_bytes()
{
    return std::string(reinterpret_cast<const char*>(configuration.data()), record_size);
}

void check_defaults()
{
    if (field_text(configuration, message_path_field) != "C:\\Msg\\Net\\" ||
        field_text(configuration, file_path_field) != "C:\\File\\Net\\" ||
        field_text(configuration, base_name_field) != "VELTMORA" ||
        kill_after_sending(configuration) != 0 || !signature_present(configuration.data()))
        property_failed("a first run did not put the default settings in memory");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string path = fuzz_scratch_directory() + "veltmora";
    write_whole_file(path, data, size);
    chmod(path.c_str(), 0755);
    std::string original(reinterpret_cast<const char*>(data), size);

    program_path = path;
    configuration.fill(0xEE); // what an earlier run would have left
    first_run = 0;
    read_configuration();
    std::string after_read = read_whole_file(path);

    if (holds_record(original)) {
        if (first_run != 0)
            property_failed("a present record was taken for a first run");
        if (record_bytes() != original.substr(size - record_size))
            property_failed("the record in memory is not the file's last 220 bytes");
        if (after_read != original)
            property_failed("reading a present record changed the file");
    } else {
        if (first_run != 1)
            property_failed("a missing record was not a first run");
        check_defaults();
        std::string expected = size >= record_size ? original + record_bytes() : original;
        if (after_read != expected)
            property_failed("a first run did not append exactly the default record");
    }

    // A save after a change of setting: only the record at the end changes.
    set_kill_after_sending(configuration, kill_after_sending(configuration) == 0 ? 1 : 0);
    set_field_text(configuration, base_name_field, "ROUTES");
    ProgramFile program;
    bool stored = open_program_file(path, program, true) == 1 &&
                  store_record(program, configuration.data()) == 1;
    std::string after_save = read_whole_file(path);
    if (!stored) {
        if (after_save != after_read)
            property_failed("a failed save changed the file");
        return 0;
    }
    std::string kept = holds_record(after_read)
                           ? after_read.substr(0, after_read.size() - record_size)
                           : after_read;
    if (after_save != kept + record_bytes())
        property_failed("a save changed more than the record at the end");

    first_run = 0;
    configuration.fill(0);
    read_configuration();
    if (first_run != 0 || field_text(configuration, base_name_field) != "ROUTES")
        property_failed("the saved record is not read back");
    if (read_whole_file(path) != after_save)
        property_failed("reading the saved record changed the file");
    return 0;
}
