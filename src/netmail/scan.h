// The scan of the message area that re-attaches the files of allowed
// in-transit messages.
#pragma once

/// Walks the message area; gives -1 in every case.
int scan_message_area();
