// Node addresses in normalized text form ZZ:NNNNN/NNNNN.P and their
// wildcard-aware comparison.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// Normalizes an address text; 1 with the result in output, or 0 (output
/// untouched) when the text holds no "/". text may view output's own storage.
int normalize_address(std::string_view text, std::string& output, std::int16_t default_zone);

/// The same normalization as a view: into text when text, after its white
/// space, is in normal form already (the common case of a parameter file),
/// else into storage. 0 (both untouched) when the text holds no "/".
int normalize_address_view(std::string_view text, std::string_view& normalized,
                           std::string& storage, std::int16_t default_zone);

/// Whether text begins "ZZ:NNNNN/NNNNN." with a two-digit zone other than
/// 00 and each N a digit or "?", as a parameter file's addresses do as a
/// rule: such a text without a terminator is its own normal form, whatever
/// follows.
bool begins_as_common_normal(std::string_view text);

/// The length of the address "Z:N/N" or "N/N", Z one to five digits and
/// each N one to five digits and "?", that begins text, with its normal form in output; 0 (output
/// unspecified) when text begins otherwise. normalize_address gives the
/// same for that text followed by white space only.
std::size_t read_plain_address(std::string_view text, std::string& output,
                               std::int16_t default_zone);

/// The normal form read_plain_address gave in output for address, given
/// the point that follows address after a "." in its text, up to the text's
/// end; false (output unspecified) when the general way reads that text
/// otherwise. The point holds no terminator.
bool put_plain_point(std::string_view address, std::string_view point, std::string& output);

/// normalize_address without its shortcuts for the common forms: what they
/// are checked against.
int normalize_address_general(std::string_view text, std::string& output,
                              std::int16_t default_zone);

/// -1, 0 or +1; 0 when the texts match under the "?" and "*" wildcards. The
/// relation is not symmetric: the argument order of each caller matters.
int compare_addresses(std::string_view first, std::string_view second);

/// ZZ:NNNNN/NNNNN.* with digits only and the zone as "%02d" writes a 16-bit
/// value (of any width, 00 included): the form of a message's address.
/// Between two such texts compare_addresses is their byte order, and 0 only
/// for equal texts.
bool is_plain_address(std::string_view text);

/// The number that begins text, as atoi reads it (white space, a sign,
/// digits; none gives 0), kept as a 16-bit signed value (modulo 65536).
std::int16_t read_zone_number(std::string_view text);
