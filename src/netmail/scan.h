// The scan of the message area that re-attaches the files of allowed
// in-transit messages.
#pragma once

/// Walks the message area; gives -1 when it was read (whatever became of its
/// messages), cannot_work_status (platform/process.h) when it could not be.
int scan_message_area();
