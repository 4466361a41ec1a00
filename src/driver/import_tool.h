// veltmora-import: stores a message that the tosser hands over in the node's
// message area, where a processing run finds it in transit.
#pragma once

/// The whole command line; gives the exit status: 0 when the message is
/// stored (the tosser drops its own copy), 20 on any failure (the tosser
/// keeps the message).
int run_import_tool(int argc, char** argv);
