// The size of the emulated PC text screen, shared by the video memory and
// the mirror that shows it on the terminal, and the codes the console's
// users compare with.
#pragma once

#include <cstdint>

inline constexpr int screen_columns = 80;
inline constexpr int screen_rows = 25;
inline constexpr int video_memory_size = 4000;

/// Light grey on black: the attribute of every text the program shows.
inline constexpr std::uint8_t normal_attribute = 7;

/// The character code of Enter (CR).
inline constexpr int enter_key = 13;
