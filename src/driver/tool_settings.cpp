// The settings record of the program a tool serves.
#include "driver/tool_settings.h"

#include <filesystem>

#include "config/config_record.h"
#include "platform/dos_file.h"
#include "platform/own_file.h"

// Turns a program's name into the file it leads to and loads that file's settings record into the
// shared configuration. The checks run in order (name, open, record, whole program), and the first
// to fail gives its message.
std::string followed_path(const std::string& path)
{
    std::error_code failed;
    std::filesystem::path target = std::filesystem::canonical(path, failed);
    return failed ? path : target.string();
}

std::string read_settings_of(const std::string& program, std::string_view how_to_name)
{
    if (program.empty())
        return "no veltmora on PATH; name the program " + std::string(how_to_name);
    ProgramFile file;
    if (!open_program_file(followed_path(program), file, false))
        return "cannot read " + program + ": " + dos_error_text();
    if (!read_record_from(file, configuration.data()))
        return program + " holds no settings record; set them with veltmora-settings set";
    // The record is read before this check, so configuration may already be filled when this
    // message is returned.
    if (!is_veltmora_program(file))
        return program + " is not a VeltMora program, or not a whole one";
    return {};
}
