#include "MediaPlayer.h"

#include "Application.h"
#include "Exception.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#ifndef _WIN32
#include <dlfcn.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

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
    static Shared& shared() {
        static Shared* s = new Shared; // never destroyed: the audio thread may outlive statics
        return *s;
    }

    static void Configure() {
        Shared& s = shared();
        if (s.configured)
            return;
        s.configured = true;
        // The program handles SIGINT and SIGTERM itself.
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
        Mix_HookMusicFinished(&Impl::MusicFinished);
#ifndef _WIN32
        // FluidSynth loads soundfont samples in an OpenMP loop, whose pool of one thread per
        // core would stay for the program's life; one thread loads a soundfont well enough.
        using SetThreads = void (*)(int);
        if (void* symbol = dlsym(RTLD_DEFAULT, "omp_set_num_threads"))
            reinterpret_cast<SetThreads>(symbol)(1);
#endif
    }

    // On SDL's audio thread (or inside Mix_HaltMusic): only posts to the GUI thread.
    static void MusicFinished() {
        Shared& s = shared();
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
            SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, driver, SDL_HINT_OVERRIDE);
        const bool up = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        if (driver)
            SDL_ResetHint(SDL_HINT_AUDIODRIVER);
        if (!up)
            return false;
        if (Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, MIX_DEFAULT_CHANNELS, 2048) !=
            0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
        return true;
    }

    static void CloseDevice() {
        Mix_CloseAudio();
        SDL_QuitSubSystem(SDL_INIT_AUDIO); // ends SDL's audio thread
#ifdef __GLIBC__
        // A MIDI synthesizer leaves some 10 MB of freed heap behind; give it back.
        malloc_trim(0);
#endif
    }

    // Ends the playback under way, of whichever player, and gives the device back.
    static void StopPlayback() {
        Shared& s = shared();
        {
            std::lock_guard lock(s.mutex);
            s.finishing = nullptr; // a halt is not an end: no report
        }
        if (s.music) {
            Mix_HaltMusic();
            Mix_FreeMusic(s.music);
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
        Shared& s = shared();
        const bool borrowed = !s.deviceOpen;
        if (borrowed && !OpenDevice("dummy"))
            return {}; // nothing to check with: Play will tell
        std::string error;
        SDL_RWseek(file, 0, RW_SEEK_SET);
        if (Mix_Music* music = Mix_LoadMUS_RW(file, 0)) {
            Mix_FreeMusic(music);
        } else {
            error = Mix_GetError();
            if (error.empty())
                error = "Unrecognized audio format";
        }
        if (borrowed)
            CloseDevice();
        return error;
    }

    void Finished(std::uint64_t round) {
        Shared& s = shared();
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
    SDL_RWops* file = SDL_RWFromFile(FileName.c_str(), "rb");
    if (!file)
        throw EMediaError(SDL_GetError());
    const std::string error = Impl::Check(file);
    if (!error.empty()) {
        SDL_RWclose(file);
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
    Impl::Shared& s = Impl::shared();
    Impl::StopPlayback();
    if (!Impl::OpenDevice(nullptr))
        return false;
    s.deviceOpen = true;
    SDL_RWseek(d->file, 0, RW_SEEK_SET);
    Mix_Music* music = Mix_LoadMUS_RW(d->file, 0);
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
    if (Mix_PlayMusic(music, 0) != 0) {
        Impl::StopPlayback();
        return false;
    }
    return true;
}

void MediaPlayer::Stop() {
    if (Impl::shared().playing == this)
        Impl::StopPlayback();
}

bool MediaPlayer::Playing() const {
    return Impl::shared().playing == this;
}

void MediaPlayer::Close() {
    Stop();
    if (d->file) {
        SDL_RWclose(d->file);
        d->file = nullptr;
    }
}
