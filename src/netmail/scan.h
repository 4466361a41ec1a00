// The scan of the message area that re-attaches the files of allowed
// in-transit messages.
#pragma once

/// The status of a run that cannot do its work (a message area that cannot
/// be read).
inline constexpr int cannot_work_status = 3;

/// Walks the message area; gives -1 when it was read (whatever became of its
/// messages), cannot_work_status when it could not be.
int scan_message_area();
