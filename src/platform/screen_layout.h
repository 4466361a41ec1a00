// The size of the emulated PC text screen, shared by the video memory and
// the mirror that shows it on the terminal.
#pragma once

inline constexpr int screen_columns = 80;
inline constexpr int screen_rows = 25;
inline constexpr int video_memory_size = 4000;
