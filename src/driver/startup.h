// Start-up and command dispatch.
#pragma once

/// The whole run: start-up, the configuration step, then one action. Ends
/// the process itself.
[[noreturn]] void run_veltmora(int argc, char** argv);
