// The configuration record: its fields, the two checksums, and reading and
// storing it as the last 220 bytes of the program's own executable file.
#include "config/config_record.h"

#include "platform/dos_file.h"
#include "platform/little_endian.h"
#include "platform/own_file.h"
#include "platform/process.h"

#include <algorithm>
#include <cstring>

// The settings live in memory as one raw record and on disk as the tail of the executable.
// read_configuration must run first: it loads that tail, or puts defaults when there is no
// signature, and remembers which file it read. save_configuration later writes the record back
// only if the file is still that one. The ELF functions serve is_veltmora_program, which tells
// whether a given executable is this program, by a record behind its image or by a mark in a
// section.
ConfigRecord configuration{};
// Becomes 1 when read_configuration finds no signature and puts the defaults.
std::uint16_t first_run = 0;
std::string program_path;
// Says whether program_file holds the identity of a file that was read; save_configuration
// compares identities only then.
bool program_file_read = false;
FileIdentity program_file;

std::string field_text(const ConfigRecord& record, TextField field)
{
    const std::uint8_t* start = record.data() + field.offset;
    // Without a zero byte the text is the whole width of the field.
    const std::uint8_t* end = std::find(start, start + field.width, 0);
    return std::string(start, end);
}

void set_field_text(ConfigRecord& record, TextField field, std::string_view text)
{
    // A longer text is cut to leave room for the closing zero. Bytes behind that zero keep their
    // old values and still count in the checksums if they lie in words that are summed.
    std::size_t length = std::min(text.size(), field.width - 1);
    std::memcpy(record.data() + field.offset, text.data(), length);
    record[field.offset + length] = 0;
}

std::uint16_t kill_after_sending(const ConfigRecord& record)
{
    return get_u16le(&record[kill_after_sending_offset]);
}

void set_kill_after_sending(ConfigRecord& record, std::uint16_t value)
{
    put_u16le(&record[kill_after_sending_offset], value);
}

// The zero behind the text is part of the signature, so a longer text that begins alike does not
// match. The caller must provide signature_text.size() + 1 bytes.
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

// Writes the checksum into the record as well as returning it. The result is the negated 16-bit
// sum of words 29 to 109: if these hold only a 5 and a 7, it is 0xFFF4.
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

// Counts all 110 words, the present checksum word included, and leaves the record alone. The
// result thus depends on the checksum already there: other words summing to 10 give 0xFFF6 over a
// 0, but 0 once 0xFFF6 is stored.
std::uint16_t save_checksum(const std::uint8_t* record)
{
    std::uint16_t sum = 0;
    for (std::size_t k = 0; k < record_size / 2; ++k)
        sum = std::uint16_t(sum + record_word(record, k));
    return std::uint16_t(-sum);
}

// Sets these fields only and leaves other bytes as they are. The checksum comes last because it is
// taken over the finished record.
void put_default_record(ConfigRecord& record)
{
    set_kill_after_sending(record, 0);
    set_field_text(record, signature_field, signature_text);
    set_field_text(record, message_path_field, "C:\\Msg\\Net\\");
    set_field_text(record, file_path_field, "C:\\File\\Net\\");
    set_field_text(record, base_name_field, "VELTMORA");
    first_run_checksum(record.data());
}

// Gives 1 for a record, 0 for a file that is too short or has no signature at its end, and -1 when
// the tail cannot be read. The buffer may be overwritten even when the answer is not 1.
int find_record(const ProgramFile& program, std::uint8_t* record)
{
    // Keeps the subtraction below from wrapping around. A file of 1000 bytes is read from 780.
    if (program.identity.size < std::int64_t(record_size))
        return 0;
    std::uint64_t at = std::uint64_t(program.identity.size) - record_size;
    if (read_program_at(program, record, record_size, at) != record_size)
        return -1;
    return signature_present(record) ? 1 : 0;
}

// Treats an unreadable tail like a missing record; store_record must tell the two apart and calls
// find_record itself.
int read_record_from(const ProgramFile& program, std::uint8_t* record)
{
    return find_record(program, record) == 1 ? 1 : 0;
}

int read_program_record(const std::string& path, std::uint8_t* record)
{
    ProgramFile program;
    return open_program_file(path, program, false) && read_record_from(program, record) ? 1 : 0;
}

int append_record(ProgramFile& program, const std::uint8_t* record)
{
    return replace_program_tail(program, std::uint64_t(program.identity.size), record, record_size);
}

int store_record(ProgramFile& program, const std::uint8_t* record)
{
    std::uint8_t tail[record_size];
    // Only a record is ever written over: the executable's own bytes stay.
    // A tail that cannot be read is not taken for one without a record.
    int found = find_record(program, tail);
    if (found < 0)
        return 0;
    if (found == 0)
        return append_record(program, record);
    // A record already there is replaced in place: in a file of 1000 bytes writing starts at 780,
    // where append_record would start at 1000.
    return replace_program_tail(program, std::uint64_t(program.identity.size) - record_size, record,
                                record_size);
}

// The new checksum stays in the caller's record even when storing fails.
int save_record(ProgramFile& program, std::uint8_t* record)
{
    put_u16le(record + checksum_offset, save_checksum(record));
    return store_record(program, record);
}

namespace
{

std::uint64_t get_le(const std::uint8_t* p, int bytes)
{
    // Starts at the last byte, the most significant one: 0x34 0x12 gives 0x1234. At most 8 bytes
    // fit.
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

// The little-endian 64-bit ELF header's fields that place its tables.
struct ElfLayout {
    std::uint64_t program_headers, section_headers;
    std::uint64_t program_header_size, program_header_count;
    std::uint64_t section_header_size, section_header_count, names_section;
};

constexpr std::size_t elf_header_size = 64;
constexpr std::uint32_t section_without_bytes = 8; // SHT_NOBITS

bool read_elf_layout(const ProgramFile& program, ElfLayout& layout)
{
    std::uint8_t header[elf_header_size];
    // Accepts only the ELF magic with class 2 (64-bit) and data encoding 1 (little-endian), which
    // the fixed offsets below rely on. The magic is split in two literals because the E would
    // otherwise be taken as another hex digit of the escape.
    if (read_program_at(program, header, sizeof header, 0) != sizeof header ||
        std::memcmp(header,
                    "\x7f"
                    "ELF",
                    4) != 0 ||
        header[4] != 2 || header[5] != 1)
        return false;
    layout = {get_le(header + 0x20, 8), get_le(header + 0x28, 8), get_le(header + 0x36, 2),
              get_le(header + 0x38, 2), get_le(header + 0x3A, 2), get_le(header + 0x3C, 2),
              get_le(header + 0x3E, 2)};
    // read_section reads 64 bytes of an entry and image_end 56, so smaller entries are refused.
    // Larger ones work, as the declared size is used as the step.
    return layout.section_header_size >= 64 && layout.program_header_size >= 56;
}

// One section's header: its name's place in the names section, its kind,
// and where its bytes lie.
struct ElfSection {
    std::uint32_t name = 0, kind = 0;
    std::uint64_t offset = 0, size = 0;
};

// The index is not compared with the section count; only a failed read gives false.
bool read_section(const ProgramFile& program, const ElfLayout& layout, std::uint64_t index,
                  ElfSection& section)
{
    std::uint8_t entry[64];
    if (read_program_at(program, entry, sizeof entry,
                        layout.section_headers + index * layout.section_header_size) !=
        sizeof entry)
        return false;
    section = {std::uint32_t(get_le(entry, 4)), std::uint32_t(get_le(entry + 4, 4)),
               get_le(entry + 0x18, 8), get_le(entry + 0x20, 8)};
    return true;
}

// The end of what the ELF headers declare: tables, sections and segments.
bool image_end(const ProgramFile& program, const ElfLayout& layout, std::uint64_t& end)
{
    // Starts with the end of whichever header table lies later; the loops below can only move it
    // further.
    end =
        std::max(layout.program_headers + layout.program_header_count * layout.program_header_size,
                 layout.section_headers + layout.section_header_count * layout.section_header_size);
    for (std::uint64_t i = 0; i < layout.section_header_count; ++i) {
        ElfSection section;
        if (!read_section(program, layout, i, section))
            return false;
        // Such a section has a size but takes no bytes in the file, so counting it could put the
        // end past the real one.
        if (section.kind != section_without_bytes)
            end = std::max(end, section.offset + section.size);
    }
    for (std::uint64_t i = 0; i < layout.program_header_count; ++i) {
        std::uint8_t entry[56];
        if (read_program_at(program, entry, sizeof entry,
                            layout.program_headers + i * layout.program_header_size) !=
            sizeof entry)
            return false;
        // Adds the segment's size in the file to its offset, not its size in memory, which may be
        // larger.
        end = std::max(end, get_le(entry + 8, 8) + get_le(entry + 0x20, 8));
    }
    return true;
}

// Finds the section by name and compares its first bytes with the signature. This recognises a
// program that has no record yet.
bool holds_program_mark(const ProgramFile& program, const ElfLayout& layout)
{
    ElfSection names;
    if (!read_section(program, layout, layout.names_section, names))
        return false;
    for (std::uint64_t i = 0; i < layout.section_header_count; ++i) {
        ElfSection section;
        if (!read_section(program, layout, i, section) || section.name >= names.size)
            continue;
        // One character more than the name is read, so that the closing zero is compared too and a
        // longer name with the same beginning does not match. A failed read leaves zeros, which do
        // not match either.
        std::string name(program_mark_section.size() + 1, '\0');
        read_program_at(program, reinterpret_cast<std::uint8_t*>(name.data()), name.size(),
                        names.offset + section.name);
        if (name != std::string(program_mark_section) + '\0' ||
            section.size < signature_text.size() + 1)
            continue;
        std::uint8_t mark[signature_text.size() + 1];
        // The first section with the right name and enough bytes decides; later ones are not
        // tried.
        return read_program_at(program, mark, sizeof mark, section.offset) == sizeof mark &&
               signature_present(mark);
    }
    return false;
}

// The first run's record into the file it was read from, unless another run
// stored one there meanwhile. Silent but for a path given to another file.
std::string append_first_run_record()
{
    ProgramFile program;
    std::uint8_t tail[record_size];
    // The record is looked for before the identities are compared, so a record stored by another
    // run ends this quietly instead of as a replaced file.
    if (!open_program_file(program_path, program, true) || read_record_from(program, tail))
        return {};
    if (!same_file(program.identity, program_file))
        return file_replaced_text;
    // The remembered identity follows the program's own write, so that a later save_configuration
    // compares against the file as it is now.
    if (append_record(program, configuration.data()))
        program_file = program.identity;
    return {};
}

} // namespace

bool is_veltmora_program(const ProgramFile& program)
{
    ElfLayout layout;
    std::uint64_t end = 0;
    // A file shorter than its headers declare is incomplete and is refused whatever its tail
    // holds.
    if (!read_elf_layout(program, layout) || !image_end(program, layout, end) ||
        std::uint64_t(program.identity.size) < end)
        return false;
    std::uint8_t tail[record_size];
    // A record counts only when it lies wholly behind the image: with an end of 5000 the file
    // needs at least 5220 bytes. Otherwise the mark decides.
    return (std::uint64_t(program.identity.size) >= end + record_size &&
            read_record_from(program, tail)) ||
           holds_program_mark(program, layout);
}

std::string read_configuration()
{
    // Reading needs no more than read access: a program file the account
    // may not write still runs on the settings stored in it.
    ProgramFile program;
    // The size is tested before the subtraction, which would wrap around for a shorter file. If
    // any step fails, the record is zeroed below, so no partly read bytes remain and the defaults
    // are put.
    bool file_read =
        open_program_file(program_path, program, false) &&
        program.identity.size >= std::int64_t(record_size) &&
        read_program_at(program, configuration.data(), record_size,
                        std::uint64_t(program.identity.size) - record_size) == record_size;
    program_file_read = file_read;
    if (file_read)
        program_file = program.identity;
    else
        configuration.fill(0);
    if (signature_present(configuration.data()))
        return {};
    first_run = 1;
    put_default_record(configuration);
    // A file the account may not write, or the system's, stores nothing;
    // start-up says what to do instead.
    if (file_read && why_program_file_unwritable(program).empty())
        return append_first_run_record();
    return {};
}

// Tells whether save_configuration would put a checksum word other than the present one.
bool save_changes_checksum()
{
    return save_checksum(configuration.data()) != get_u16le(&configuration[checksum_offset]);
}

// Returns 1 once the record is stored and 0 otherwise. The checksum in memory is renewed first, so
// it changes even when the save is then refused.
int save_configuration()
{
    put_u16le(&configuration[checksum_offset], save_checksum(configuration.data()));
    ProgramFile program;
    if (!open_program_file(program_path, program, true))
        return 0;
    std::string why = why_program_file_unwritable(program);
    if (!why.empty()) {
        // The reason is recorded as the error text, since the return value says only that the save
        // failed.
        record_dos_error_text(why.c_str());
        return 0;
    }
    // Only the file that was read takes the record: a change made meanwhile
    // (by veltmora-settings, another setup) is not undone.
    if (program_file_read && !same_file(program.identity, program_file)) {
        std::uint8_t tail[record_size];
        record_dos_error_text(read_record_from(program, tail)
                                  ? "the settings were changed by another program"
                                  : file_replaced_text);
        return 0;
    }
    if (!store_record(program, configuration.data()))
        return 0;
    // Without the new identity the next save would compare against the file as it was before this
    // write. Setting the flag also turns on that comparison when nothing could be read at the
    // start.
    program_file = program.identity;
    program_file_read = true;
    return 1;
}

// An empty text means that nothing stands in the way. The file is opened for reading only, so
// asking does not change it.
std::string why_configuration_cannot_be_stored()
{
    ProgramFile program;
    if (!open_program_file(program_path, program, false))
        return dos_error_text();
    return why_program_file_unwritable(program);
}
