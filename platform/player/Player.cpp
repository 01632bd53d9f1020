// SPDX-License-Identifier: GPL-3.0-or-later
// kuvertix-play: the player process of the media player. It checks or plays one wave or MIDI
// file with SDL2_mixer (MIDI through FluidSynth) and reports on its standard output; see
// PlayerProtocol.h. The program in the tray starts it for each check and each sound (one
// process checks and plays it), so the sound libraries live only as long as a sound.
#define SDL_MAIN_HANDLED
#include "platform/core/MediaText.h"
#include "platform/core/PlayerProtocol.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define close _close
#define dup _dup
#define dup2 _dup2
#define open _open
#define read _read
#define write _write
#else
#include <unistd.h>
#endif

namespace {

namespace protocol = player_protocol;

int reportFd = -1;

// One line to the media player; a line break inside a library's text would end the line early.
void Report(std::string_view what, std::string_view text = {}) {
    std::string line(what);
    for (char c : text)
        line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    const char* at = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const auto n = write(reportFd, at, static_cast<unsigned>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the program is gone: nobody to tell
        at += n;
        left -= static_cast<std::size_t>(n);
    }
}

bool StartsWith(std::string_view text, std::initializer_list<std::string_view> starts) {
    for (std::string_view start : starts)
        if (text.substr(0, start.size()) == start)
            return true;
    return false;
}

// Why the file can't be opened: German for the common reasons, else the library's own text.
std::string Reason(const std::string& file, std::string_view library) {
    if (StartsWith(library, {"Couldn't open '", "Couldn't open "})) {
        // The library names the file but not the cause: ask the system.
        const int fd = open(file.c_str(), O_RDONLY);
        const int cause = errno;
        if (fd >= 0)
            close(fd);
        if (fd < 0 && (cause == ENOENT || cause == ENOTDIR))
            return mediatext::NotFound;
        if (fd < 0 && (cause == EACCES || cause == EPERM))
            return mediatext::AccessDenied;
        return mediatext::Unreadable;
    }
    if (StartsWith(library, {"Unknown WAVE", "Unknown PCM", "Unknown samplesize", "Unrecognized",
                             "Unsupported audio", "Unsupported AIFF", "Not an Ogg", "Not an Opus"}))
        return mediatext::UnknownFormat;
    if (StartsWith(library, {"Bad WAV", "Bad AIFF", "Bad 8SVX", "Couldn't read", "No audio data",
                             "VOC with unknown", "VOC data had no", "music_mpg123: corrupt"}))
        return mediatext::Damaged;
    if (StartsWith(library, {"MIDI support not available", "No SoundFonts", "Timidity",
                             "FluidSynth", "fluidsynth"}))
        return mediatext::NoMidi;
    if (StartsWith(library, {"Audio target", "No available audio device", "Audio device",
                             "Couldn't open audio device", "Audio subsystem is not initialized"}))
        return mediatext::NoDevice;
    if (library.empty())
        return mediatext::UnknownFormat;
    return std::string(library);
}

void ReportOpenError(const std::string& file) {
    const char* why = SDL_GetError();
    Report(protocol::ErrorPrefix, Reason(file, why ? why : ""));
}

// The file name: its bytes up to a NUL byte. False when the input ends before it.
bool ReadFileName(std::string& name) {
    char c;
    for (;;) {
        const auto n = read(0, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (c == '\0')
            return true;
        name += c;
    }
}

// What ends a playback: its end (SDL's audio thread) or the end of the input (the watcher).
struct Ending {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    bool stopped = false;
};
// Never destroyed: the watcher thread may still wake while the process ends.
Ending& ending = *new Ending;

void MusicFinished() {
    std::lock_guard lock(ending.mutex);
    ending.finished = true;
    ending.changed.notify_all();
}

void WatchInput() {
    char c;
    for (;;) {
        const auto n = read(0, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
    }
    std::lock_guard lock(ending.mutex);
    ending.stopped = true;
    ending.changed.notify_all();
}

void Configure() {
    // Termination signals end the process as they come; SDL would only queue them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // FluidSynth's memory is the soundfont's size: take the small General MIDI one.
    if (!std::getenv("SDL_SOUNDFONTS")) {
        for (const char* font :
             {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/default-GM.sf2"}) {
            std::error_code error;
            if (std::filesystem::is_regular_file(font, error)) {
                Mix_SetSoundFonts(font);
                break;
            }
        }
    }
}

// driver: nullptr for the configured one.
bool OpenDevice(const char* driver) {
    if (driver)
        SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, driver, SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return false;
    if (Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, MIX_DEFAULT_CHANNELS, 2048) != 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    return true;
}

void CloseDevice() {
    Mix_CloseAudio();
    SDL_Quit();
}

// Decoding needs the mixer's output format, which exists only while a device is open: a silent
// device stands in, so a check never sounds nor writes a test's sample file.
int Check(const std::string& file) {
    if (!OpenDevice("dummy")) {
        Report(protocol::Ok); // nothing to check with: the playback will tell
        return 0;
    }
    if (Mix_Music* music = Mix_LoadMUS(file.c_str())) {
        Mix_FreeMusic(music);
        Report(protocol::Ok);
    } else {
        ReportOpenError(file);
    }
    CloseDevice();
    return 0;
}

// The file is checked by the playback itself: its first report says whether it opened.
int Play(const std::string& file) {
    // Without a device the file is still checked, on a silent one; no sound is no error.
    const bool device = OpenDevice(nullptr);
    if (!device && !OpenDevice("dummy")) {
        Report(protocol::Silent);
        return 0;
    }
    Mix_Music* music = Mix_LoadMUS(file.c_str());
    if (!music) {
        ReportOpenError(file);
        CloseDevice();
        return 1;
    }
    if (!device) {
        Mix_FreeMusic(music);
        CloseDevice();
        Report(protocol::Silent);
        return 0;
    }
    Mix_HookMusicFinished(&MusicFinished);
    std::thread(WatchInput).detach();
    if (Mix_PlayMusic(music, 0) != 0) {
        Mix_FreeMusic(music);
        CloseDevice();
        Report(protocol::Silent);
        return 0;
    }
    Report(protocol::Playing);
    bool finished;
    {
        std::unique_lock lock(ending.mutex);
        ending.changed.wait(lock, [] { return ending.finished || ending.stopped; });
        finished = ending.finished && !ending.stopped;
    }
    Mix_HookMusicFinished(nullptr);
    Mix_HaltMusic();
    Mix_FreeMusic(music);
    CloseDevice(); // the samples are all written once the device is closed
    if (finished)
        Report(protocol::End);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Reports go to the original standard output alone; whatever a library prints there goes
    // to standard error instead.
    reportFd = dup(1);
    dup2(2, 1);
#ifdef _WIN32
    _setmode(0, _O_BINARY);
    _setmode(reportFd, _O_BINARY);
#endif
    const std::string_view mode = argc == 2 ? argv[1] : "";
    if (mode != protocol::CheckMode && mode != protocol::PlayMode)
        return 2;
    std::string file;
    if (!ReadFileName(file))
        return 2;
    Configure();
    return mode == protocol::CheckMode ? Check(file) : Play(file);
}
