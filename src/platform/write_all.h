// Writing every byte to a descriptor: write() and pwrite() may take only part
// of what they are given, and a signal may interrupt them. Async-signal-safe.
#pragma once

#include <cstddef>
#include <cstdint>

/// 1 when every byte was written; else 0, with errno telling why (ENOSPC
/// when the system took nothing without saying why).
int write_all(int fd, const void* bytes, std::size_t count);

/// The same at a position of the file, which the descriptor's own offset
/// does not follow.
int write_all_at(int fd, const void* bytes, std::size_t count, std::uint64_t offset);
