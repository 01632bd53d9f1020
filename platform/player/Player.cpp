// SPDX-License-Identifier: GPL-3.0-or-later
// kuvertix-play: the player process of the media player. It checks or plays one wave or MIDI
// file with SDL2_mixer (MIDI through FluidSynth) and reports on its standard output; see
// PlayerProtocol.h. The program in the tray starts it for each check and each playback, so the
// sound libraries live only as long as a sound.
#define SDL_MAIN_HANDLED
#include "platform/core/PlayerProtocol.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define dup _dup
#define dup2 _dup2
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

void ReportLibraryError(const char* fallback) {
    const char* why = SDL_GetError();
    Report(protocol::ErrorPrefix, (why && *why) ? why : fallback);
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
        ReportLibraryError("Unrecognized audio format");
    }
    CloseDevice();
    return 0;
}

int Play(const std::string& file) {
    if (!OpenDevice(nullptr)) {
        ReportLibraryError("No audio device");
        return 1;
    }
    Mix_Music* music = Mix_LoadMUS(file.c_str());
    if (!music) {
        ReportLibraryError("Unrecognized audio format");
        CloseDevice();
        return 1;
    }
    Mix_HookMusicFinished(&MusicFinished);
    std::thread(WatchInput).detach();
    if (Mix_PlayMusic(music, 0) != 0) {
        ReportLibraryError("Mix_PlayMusic failed");
        Mix_FreeMusic(music);
        CloseDevice();
        return 1;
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
