// The fixed texts: banner, maker's notice, usage, the three help pages and
// the trademark notice.
#pragma once

void show_banner();
void show_notice();
void show_trademarks();

/// Pause, usage text, trademark notice.
void show_usage();

/// Four pauses with the three pages and the usage between them; ends the run
/// with exit status 0.
[[noreturn]] void show_help();
