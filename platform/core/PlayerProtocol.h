// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the media player (platform/qt/MediaPlayer) and its player process (kuvertix-play,
// platform/player) say to each other. The player runs in a process of its own, so that the
// program that stays in the tray never maps the sound libraries.
//
//   kuvertix-play check   tells whether a file can be played; ends at once
//   kuvertix-play play    plays a file to its end; ends at the end, or when its standard
//                         input ends (Stop, Close, or the program gone)
//
// Standard input: the file name's bytes, then one NUL byte (no conversion of the name).
// Standard output: one report per line, below. What the libraries print goes to stderr.
#include <string_view>

namespace player_protocol {

inline constexpr std::string_view CheckMode = "check";
inline constexpr std::string_view PlayMode = "play";

inline constexpr std::string_view Ok = "ok";              // check: the file can be played
inline constexpr std::string_view Playing = "playing";    // play: the sound has started
inline constexpr std::string_view End = "end";            // play: the sound reached its end
inline constexpr std::string_view ErrorPrefix = "error "; // then the library's text

} // namespace player_protocol
