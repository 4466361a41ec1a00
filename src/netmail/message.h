// The FTS-0001 stored message header and the one message buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr std::size_t header_size = 190;
inline constexpr std::size_t message_buffer_size = 10430;

inline constexpr std::size_t from_user_name_offset = 0;  // 36 bytes
inline constexpr std::size_t to_user_name_offset = 36;   // 36 bytes
inline constexpr std::size_t subject_offset = 72;        // 72 bytes
inline constexpr std::size_t subject_width = 72;
inline constexpr std::size_t date_time_offset = 144;  // 20 bytes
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

extern std::array<std::uint8_t, message_buffer_size> message_buffer;  // serves every message in turn
