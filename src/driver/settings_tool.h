// veltmora-settings: the settings record of a VeltMora executable, shown, set
// and copied from a script or a provisioning tool.
#pragma once

/// The whole command line; gives the exit status: 0, 1 for a failure, 2 for
/// a usage error.
int run_settings_tool(int argc, char** argv);
