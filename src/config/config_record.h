// The configuration record: 220 bytes of settings kept as the last 220 bytes
// of the program's own executable file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/own_file.h"
#include "platform/text_field.h"

inline constexpr std::size_t record_size = 220;

inline constexpr TextField signature_field{0, 56};
inline constexpr TextField message_path_field{58, 53};
inline constexpr TextField file_path_field{111, 53};
inline constexpr TextField base_name_field{164, 54};
inline constexpr std::size_t checksum_offset = 56;
inline constexpr std::size_t kill_after_sending_offset = 218;

/// The 220 bytes of a record, as in the file.
using ConfigRecord = std::array<std::uint8_t, record_size>;

extern ConfigRecord configuration; // the one copy in memory
extern std::uint16_t first_run;    // 1 when this run created the record
extern std::string program_path;   // the executable that holds the record
extern bool program_file_read;     // the record was read from program_path's file...
extern FileIdentity program_file;  // ...which is this one: only it is ever written

/// The text of a field: up to its zero byte, or its whole width without one.
std::string field_text(const ConfigRecord& record, TextField field);

/// Stores text and its terminator at the field (cut to width - 1); the bytes
/// behind the terminator stay as they are.
void set_field_text(ConfigRecord& record, TextField field, std::string_view text);

/// The kill-after-sending word; any nonzero value means kill.
std::uint16_t kill_after_sending(const ConfigRecord& record);
void set_kill_after_sending(ConfigRecord& record, std::uint16_t value);

inline constexpr std::string_view signature_text =
    "VeltMora defaults record, appended to the program file";

/// The section in which the program's own file carries the signature text,
/// the mark of a VeltMora program that has no record yet.
inline constexpr std::string_view program_mark_section = ".veltmora.mark";

/// Whether the record starts with the signature text and its zero byte.
bool signature_present(const std::uint8_t* record);

/// The first-run checksum, stored into the record's checksum word: the
/// negated sum of the 81 words behind it (the words before it do not count).
std::uint16_t first_run_checksum(std::uint8_t* record);

/// The save checksum: the negated sum of all 110 words as they stand.
std::uint16_t save_checksum(const std::uint8_t* record);

/// The defaults of a first run into the record, with the first-run checksum;
/// the bytes no field covers stay as they are.
void put_default_record(ConfigRecord& record);

/// Reads the record at the end of the open program file into record: 1 when
/// the file's last 220 bytes hold one (the signature and its zero byte).
int read_record_from(const ProgramFile& program, std::uint8_t* record);

/// Like read_record_from, but -1 when the last 220 bytes cannot be read
/// (dos_error_text() tells why), so that a failed read is not taken for a
/// program without a record.
int find_record(const ProgramFile& program, std::uint8_t* record);

/// Reads the record of the program file at path (not through a link): 1 when
/// it holds one, else 0 with the error recorded (none when the file is there
/// but holds no record).
int read_program_record(const std::string& path, std::uint8_t* record);

/// Whether the open file is a whole VeltMora program: an ELF file no shorter
/// than its image (the headers, sections and segments it declares), with a
/// record at its end or the program mark in its section.
bool is_veltmora_program(const ProgramFile& program);

/// Appends the 220 bytes to the open program file by an atomic replace; 1 on
/// success.
int append_record(ProgramFile& program, const std::uint8_t* record);

/// Writes the 220 bytes over the file's last 220 when they hold a record,
/// else appends them; by an atomic replace, 1 on success.
int store_record(ProgramFile& program, const std::uint8_t* record);

/// The record stored as the setup screen's save stores it: the save
/// checksum into the record's checksum word, then store_record. 1 on success.
int save_record(ProgramFile& program, std::uint8_t* record);

/// Fills the record in memory from the program file, or on a first run puts
/// the defaults there and appends them to the file when the account may
/// write it. Gives why the first run's record was not appended when that is
/// worth telling (the path was given to another file), else empty.
std::string read_configuration();

/// Whether the setup screen's save changes the checksum word (it then shows
/// that the defaults have been changed).
bool save_changes_checksum();

/// The setup screen's save: the record in memory, with its save checksum,
/// into the file it was read from, under that file's lock. 1 on success,
/// else 0 with the reason recorded (dos_error_text).
int save_configuration();

/// Why the record in memory cannot be stored in the program file, or empty
/// when it can.
std::string why_configuration_cannot_be_stored();
