// An exclusive advisory lock on a directory, held until the process ends, so
// that runs working on the same files there take their turns.
#pragma once

#include <string>
#include <string_view>

enum class LockResult { taken, busy, unavailable };

/// Tries, without waiting, to take the exclusive lock on the directory that
/// holds the file named by dos_path; its host path goes into directory. The
/// lock is held until the process ends; the kernel drops it when the process
/// dies, however it ends, so it never outlives its holder. When unavailable,
/// dos_error_text() tells why.
LockResult lock_directory_of(std::string_view dos_path, std::string& directory);

/// Waits, blocked, for the lock that lock_directory_of found busy; 1 once it
/// is held, 0 when the wait failed (dos_error_text() tells why).
int wait_for_directory_lock();
