// The node's lock: one at a time, the programs that change a node's message
// area (veltmora's processing run, veltmora-import) take their turns.
#pragma once

#include <string_view>

#include "platform/dos_file.h"

enum class NodeLock {
    taken,            // held until the process ends
    area_unavailable, // the message area cannot be opened (dos_error_text() says why)
    not_taken,        // the lock cannot be had; told, and the caller may go on without it
    wait_ran_out,     // another holder kept it past the wait; told, the caller ends
};

/// The lock file in the message area: only the node's account opens it.
inline constexpr const char* node_lock_file_name = "VELTMORA.LCK";

/// How long a run waits for the node's lock by default, in seconds. The
/// environment variable VELTMORA_LOCK_WAIT may give another number of
/// seconds (0: no wait).
inline constexpr int node_lock_wait_default = 600;

/// Takes the node's lock for the message area named by message_area (a DOS
/// path as the settings hold it; the area is the directory part, as the
/// scan's pattern has it). The area is opened once, and kept open: the lock
/// file VELTMORA.LCK is taken relative to it (created 0600 when missing, a
/// link never followed, refused unless a regular file of this account), and
/// node_lock_area() gives it to whoever reads the area next. The holder
/// writes its process id into the lock file. When another process holds it,
/// its process id is told on standard error and in the log ("PROGRAM: ...")
/// and the lock is waited for, at most the wait above. Where the area lets
/// no file be created (a read-only directory) the directory itself is
/// locked. The lock ends with the process, however it ends.
NodeLock take_node_lock(std::string_view message_area, std::string_view program);

/// When the message area cannot be opened: the same lock (bounded wait,
/// told as above) on the directory that holds the file named by dos_path
/// itself, which a run can open even where it may not write.
NodeLock take_fallback_lock(std::string_view dos_path, std::string_view program);

/// The message area that take_node_lock() opened; closed when it could not.
const DosFile& node_lock_area();
