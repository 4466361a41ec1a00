// veltmora-check: the routing file, one route and the message area as
// veltmora reads them, told without changing any file.
#pragma once

/// The whole command line; gives the exit status: 0 when there is nothing
/// to say, 1 for warnings (or a route not allowed), 2 for an error or a
/// usage error.
int run_check_tool(int argc, char** argv);
