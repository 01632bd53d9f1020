// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the media player (platform/qt/MediaPlayer) and its player process (kuvertix-play,
// platform/player) say to each other. The player runs in a process of its own, so that the
// program that stays in the tray never maps the sound libraries.
//
//   kuvertix-play check   tells whether a file can be played; ends at once
//   kuvertix-play play    checks the file and plays it to its end; ends at the end, or when
//                         its standard input ends (Stop, Close, or the program gone)
//
// Standard input: the file name's bytes, then one NUL byte (no conversion of the name).
// Standard output: one report per line, below. What the libraries print goes to stderr.
// A playback's first report says whether the file could be opened: "playing", "silent" or
// "error ...", so one process both checks and plays a sound.
#include <string_view>

namespace player_protocol {

inline constexpr std::string_view CheckMode = "check";
inline constexpr std::string_view PlayMode = "play";

inline constexpr std::string_view Ok = "ok";           // check: the file can be played
inline constexpr std::string_view Playing = "playing"; // play: the sound has started
inline constexpr std::string_view Silent = "silent";   // play: the file is fine, no device
inline constexpr std::string_view End = "end";         // play: the sound reached its end
// The file can't be opened; then the reason, in German for the common ones, else the library's
// own text.
inline constexpr std::string_view ErrorPrefix = "error ";

} // namespace player_protocol
