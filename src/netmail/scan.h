// The scan of the message area that re-attaches the files of allowed
// in-transit messages.
#pragma once

#include "routing/routing_tree.h"

/// Walks the message area, forwarding what the rules allow; gives -1 when it
/// was read (whatever became of its messages), cannot_work_status
/// (platform/process.h) when it could not be, or when the file area cannot
/// hold the re-attached names (then no message is changed).
int scan_message_area(const RoutingRules& rules);
