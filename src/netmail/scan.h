// The scan of the message area that re-attaches the files of allowed
// in-transit messages.
#pragma once

/// Walks the message area; gives -1 when it was read (whatever became of its
/// messages), cannot_work_status (platform/process.h) when it could not be,
/// or when the file area cannot hold the re-attached names (then the area is
/// not walked).
int scan_message_area();
