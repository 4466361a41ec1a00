// The FTS-0001 stored message header, the one message buffer, and the two
// accesses to a message file (read the start, write the subject through the
// attribute word).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos_file.h"
#include "platform/text_field.h"

inline constexpr std::size_t header_size = 190;
inline constexpr std::size_t message_buffer_size = 10430;

inline constexpr std::size_t from_user_name_offset = 0; // 36 bytes
inline constexpr std::size_t to_user_name_offset = 36;  // 36 bytes
inline constexpr std::size_t subject_offset = 72;       // 72 bytes
inline constexpr std::size_t subject_width = 72;
inline constexpr std::size_t date_time_offset = 144; // 20 bytes
inline constexpr std::size_t dest_node_offset = 166;
inline constexpr std::size_t orig_node_offset = 168;
inline constexpr std::size_t orig_net_offset = 172;
inline constexpr std::size_t dest_net_offset = 174;
inline constexpr std::size_t attribute_offset = 186;

inline constexpr std::uint16_t attribute_private = 0x0001;
inline constexpr std::uint16_t attribute_crash = 0x0002;
inline constexpr std::uint16_t attribute_recd = 0x0004;
inline constexpr std::uint16_t attribute_sent = 0x0008;
inline constexpr std::uint16_t attribute_file_attached = 0x0010;
inline constexpr std::uint16_t attribute_in_transit = 0x0020;
inline constexpr std::uint16_t attribute_orphan = 0x0040;
inline constexpr std::uint16_t attribute_kill_sent = 0x0080;
inline constexpr std::uint16_t attribute_local = 0x0100;
inline constexpr std::uint16_t attribute_hold_for_pickup = 0x0200;
inline constexpr std::uint16_t attribute_file_request = 0x0800;
inline constexpr std::uint16_t attribute_return_receipt_request = 0x1000;
inline constexpr std::uint16_t attribute_is_return_receipt = 0x2000;
inline constexpr std::uint16_t attribute_audit_request = 0x4000;
inline constexpr std::uint16_t attribute_file_update_req = 0x8000;

extern std::array<std::uint8_t, message_buffer_size> message_buffer; // serves every message in turn

inline constexpr TextField from_user_name_field{from_user_name_offset, 36};
inline constexpr TextField to_user_name_field{to_user_name_offset, 36};
inline constexpr TextField subject_field{subject_offset, subject_width};
inline constexpr TextField date_time_field{date_time_offset, 20};

/// The longest subject text that still leaves room for its zero byte.
inline constexpr std::size_t subject_capacity = subject_width - 1;

/// A text field of a header: up to its zero byte, or its whole width without one.
std::string_view header_text(const std::uint8_t* header, TextField field);

/// A 16-bit word of a header, least significant byte first.
std::uint16_t header_word(const std::uint8_t* header, std::size_t offset);

/// Recd and Sent clear, InTransit and FileAttached set: a message still on
/// its way that carries files this node may have to send on.
bool is_in_transit_file_attach(std::uint16_t attribute);

/// A net and node as the address text "%05u/%05u" (unsigned, net first).
std::string address_text(std::uint16_t net, std::uint16_t node);

/// The attribute word of a re-attached message: Local set, KillSent set when
/// kill is on and cleared when it is off, every other bit as it was.
std::uint16_t reattached_attribute(std::uint16_t attribute, bool kill);

/// Reads up to message_buffer_size bytes from the start of the file into the
/// message buffer; gives the number read, -1 on error.
long read_message(DosFile& file);

/// The bytes that write_subject_and_attribute() covers: the subject field
/// through the attribute word.
inline constexpr std::size_t written_span_size = attribute_offset + 2 - subject_offset;

/// Reads the bytes of the file that the write covers into span (written_span_size
/// bytes); 1 when all were read.
int read_written_span(DosFile& file, std::uint8_t* span);

/// Writes the subject field through the attribute word (116 bytes from
/// offset 72: the subject, the attribute word and the bytes between them as
/// the buffer holds them) with one positioned write, so that the file never
/// holds the new subject beside the old attribute word; 1 when all were
/// written.
int write_subject_and_attribute(DosFile& file, const std::uint8_t* header);
