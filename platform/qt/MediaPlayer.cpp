// SPDX-License-Identifier: GPL-3.0-or-later
#include "MediaPlayer.h"

#include "Application.h"
#include "Exception.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#ifdef _WIN32
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// SDL_mixer, with the libraries it brings (FluidSynth, PulseAudio, JACK, GLib: some fifty),
// costs an idle process about 4.6 MB when linked; it is loaded at the first Open instead.
#define KUVERTIX_SDL_FUNCTIONS(X)                                                                  \
    X(SDL_SetHint)                                                                                 \
    X(SDL_SetHintWithPriority)                                                                     \
    X(SDL_ResetHint)                                                                               \
    X(SDL_InitSubSystem)                                                                           \
    X(SDL_QuitSubSystem)                                                                           \
    X(SDL_GetError)                                                                                \
    X(SDL_RWFromFile)                                                                              \
    X(SDL_RWseek)                                                                                  \
    X(SDL_RWclose)                                                                                 \
    X(Mix_SetSoundFonts)                                                                           \
    X(Mix_HookMusicFinished)                                                                       \
    X(Mix_OpenAudio)                                                                               \
    X(Mix_CloseAudio)                                                                              \
    X(Mix_HaltMusic)                                                                               \
    X(Mix_FreeMusic)                                                                               \
    X(Mix_LoadMUS_RW)                                                                              \
    X(Mix_PlayMusic)

struct SdlMixer {
#define KUVERTIX_SDL_POINTER(name) decltype(&::name) name = nullptr;
    KUVERTIX_SDL_FUNCTIONS(KUVERTIX_SDL_POINTER)
#undef KUVERTIX_SDL_POINTER
};

#ifdef _WIN32
HMODULE mixerModule = nullptr;
void* MixerSymbol(const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(mixerModule, name));
}
#else
void* mixerHandle = nullptr;
void* MixerSymbol(const char* name) {
    return dlsym(mixerHandle, name);
}
#endif

// GUI thread only. Loaded once and kept: its audio thread may call back at any time.
// Throws EMediaError when the library or one of its functions is missing.
const SdlMixer& Mixer() {
    static SdlMixer mixer;
    static bool loaded = false;
    if (loaded)
        return mixer;
#ifdef _WIN32
    if (!mixerModule)
        mixerModule = LoadLibraryA("SDL2_mixer.dll");
    if (!mixerModule)
        throw EMediaError("SDL2_mixer.dll kann nicht geladen werden");
#else
    if (!mixerHandle)
        mixerHandle = dlopen("libSDL2_mixer-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!mixerHandle) {
        const char* why = dlerror();
        throw EMediaError(std::string("libSDL2_mixer-2.0.so.0 kann nicht geladen werden") +
                          (why ? std::string(": ") + why : std::string()));
    }
#endif
#define KUVERTIX_SDL_RESOLVE(name)                                                                 \
    mixer.name = reinterpret_cast<decltype(mixer.name)>(MixerSymbol(#name));                       \
    if (!mixer.name)                                                                               \
        throw EMediaError(std::string("SDL2_mixer: Funktion fehlt: ") + #name);
    KUVERTIX_SDL_FUNCTIONS(KUVERTIX_SDL_RESOLVE)
#undef KUVERTIX_SDL_RESOLVE
    loaded = true;
    return mixer;
}

} // namespace

// SDL_mixer has one music stream and one device for the whole process; every player shares
// them, and a playback started by one player ends the playback of another.
struct MediaPlayer::Impl {
    MediaPlayer* q;
    SDL_RWops* file = nullptr; // held from Open to Close; each playback decodes from it
    std::uint64_t playback = 0;

    explicit Impl(MediaPlayer* owner) : q(owner) {}

    struct Shared {
        std::mutex mutex;                 // guards finishing and round with the audio thread
        MediaPlayer* finishing = nullptr; // whose playback the finished hook reports
        std::uint64_t round = 0;
        MediaPlayer* playing = nullptr; // GUI thread only
        Mix_Music* music = nullptr;     // GUI thread only
        bool deviceOpen = false;        // GUI thread only
        bool configured = false;
    };
    static Shared& TheShared() {
        static Shared* s = new Shared; // never destroyed: the audio thread may outlive statics
        return *s;
    }

    static void Configure() {
        Mixer(); // throws when the library can't be loaded: the next Open tries again
        Shared& s = TheShared();
        if (s.configured)
            return;
        s.configured = true;
        // The program handles SIGINT and SIGTERM itself.
        Mixer().SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // FluidSynth's memory is the soundfont's size: take the small General MIDI one.
        if (!std::getenv("SDL_SOUNDFONTS")) {
            for (const char* font :
                 {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/default-GM.sf2"}) {
                std::error_code error;
                if (std::filesystem::is_regular_file(font, error)) {
                    Mixer().Mix_SetSoundFonts(font);
                    break;
                }
            }
        }
        Mixer().Mix_HookMusicFinished(&Impl::MusicFinished);
#ifndef _WIN32
        // FluidSynth loads soundfont samples in an OpenMP loop, whose pool of one thread per
        // core would stay for the program's life; one thread loads a soundfont well enough.
        using SetThreads = void (*)(int);
        if (void* symbol = MixerSymbol("omp_set_num_threads"))
            reinterpret_cast<SetThreads>(symbol)(1);
#endif
    }

    // On SDL's audio thread (or inside Mix_HaltMusic): only posts to the GUI thread.
    static void MusicFinished() {
        Shared& s = TheShared();
        std::lock_guard lock(s.mutex);
        MediaPlayer* player = s.finishing;
        if (!player)
            return;
        s.finishing = nullptr;
        const std::uint64_t round = s.round;
        QMetaObject::invokeMethod(
            player, [player, round] { player->d->Finished(round); }, Qt::QueuedConnection);
    }

    // driver: nullptr for the configured one.
    static bool OpenDevice(const char* driver) {
        if (driver)
            Mixer().SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, driver, SDL_HINT_OVERRIDE);
        const bool up = Mixer().SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        if (driver)
            Mixer().SDL_ResetHint(SDL_HINT_AUDIODRIVER);
        if (!up)
            return false;
        if (Mixer().Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, MIX_DEFAULT_CHANNELS,
                                  2048) != 0) {
            Mixer().SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
        return true;
    }

    static void CloseDevice() {
        Mixer().Mix_CloseAudio();
        Mixer().SDL_QuitSubSystem(SDL_INIT_AUDIO); // ends SDL's audio thread
#ifdef __GLIBC__
        // A MIDI synthesizer leaves some 10 MB of freed heap behind; give it back.
        malloc_trim(0);
#endif
    }

    // Ends the playback under way, of whichever player, and gives the device back.
    static void StopPlayback() {
        Shared& s = TheShared();
        {
            std::lock_guard lock(s.mutex);
            s.finishing = nullptr; // a halt is not an end: no report
        }
        if (s.music) {
            Mixer().Mix_HaltMusic();
            Mixer().Mix_FreeMusic(s.music);
            s.music = nullptr;
        }
        s.playing = nullptr;
        if (s.deviceOpen) {
            CloseDevice();
            s.deviceOpen = false;
        }
    }

    // Decoding needs the mixer's output format, which exists only while a device is open; with
    // no playback under way a silent device stands in for the moment. Empty: the file plays.
    static std::string Check(SDL_RWops* file) {
        Shared& s = TheShared();
        const bool borrowed = !s.deviceOpen;
        if (borrowed && !OpenDevice("dummy"))
            return {}; // nothing to check with: Play will tell
        std::string error;
        Mixer().SDL_RWseek(file, 0, RW_SEEK_SET);
        if (Mix_Music* music = Mixer().Mix_LoadMUS_RW(file, 0)) {
            Mixer().Mix_FreeMusic(music);
        } else {
            error = Mixer().SDL_GetError();
            if (error.empty())
                error = "Unrecognized audio format";
        }
        if (borrowed)
            CloseDevice();
        return error;
    }

    void Finished(std::uint64_t round) {
        Shared& s = TheShared();
        if (s.playing != q || round != playback)
            return;
        StopPlayback();
        const std::function<void()> handler = q->OnFinished;
        if (handler)
            Dispatch(handler);
    }
};

MediaPlayer::MediaPlayer(QObject* parent) : QObject(parent), d(new Impl(this)) {}

MediaPlayer::~MediaPlayer() {
    Close();
    delete d;
}

void MediaPlayer::Open() {
    Close();
    Impl::Configure();
    SDL_RWops* file = Mixer().SDL_RWFromFile(FileName.c_str(), "rb");
    if (!file)
        throw EMediaError(Mixer().SDL_GetError());
    const std::string error = Impl::Check(file);
    if (!error.empty()) {
        Mixer().SDL_RWclose(file);
        throw EMediaError(error);
    }
    d->file = file;
}

bool MediaPlayer::IsOpen() const {
    return d->file != nullptr;
}

bool MediaPlayer::Play() {
    if (!d->file)
        return false;
    Impl::Shared& s = Impl::TheShared();
    Impl::StopPlayback();
    if (!Impl::OpenDevice(nullptr))
        return false;
    s.deviceOpen = true;
    Mixer().SDL_RWseek(d->file, 0, RW_SEEK_SET);
    Mix_Music* music = Mixer().Mix_LoadMUS_RW(d->file, 0);
    if (!music) {
        Impl::StopPlayback();
        return false;
    }
    s.music = music;
    s.playing = this;
    {
        std::lock_guard lock(s.mutex);
        s.finishing = this;
        d->playback = ++s.round;
    }
    if (Mixer().Mix_PlayMusic(music, 0) != 0) {
        Impl::StopPlayback();
        return false;
    }
    return true;
}

void MediaPlayer::Stop() {
    if (Impl::TheShared().playing == this)
        Impl::StopPlayback();
}

bool MediaPlayer::Playing() const {
    return Impl::TheShared().playing == this;
}

void MediaPlayer::Close() {
    Stop();
    if (d->file) {
        Mixer().SDL_RWclose(d->file);
        d->file = nullptr;
    }
}
