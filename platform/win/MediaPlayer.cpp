// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>
// after windows.h
#include <mmsystem.h>

#include "platform/win/MediaPlayer.h"

#include "platform/core/Exception.h"
#include "platform/core/MediaText.h"
#include "platform/win/Application.h"
#include "platform/win/WideText.h"

#include <cstring>

namespace {

// Plays a file through an MCI device, with a message-only window for each player that receives
// what comes back later: end notices, the fallback timer and posted open failures. Open fills in
// the device and its length, Play starts the device and arms the timer, and notice and timer both
// lead to Finished. Whichever comes first clears playing_, so the other finds nothing left to do.
// The variable current is shared by the players without a lock, so they belong on the one thread
// that runs the message loop.
constexpr wchar_t ClassName[] = L"KuvertixMedia";
constexpr UINT_PTR EndTimer = 1;
constexpr UINT OpenFailedMessage = WM_APP + 1;
// A sequencer without a device sends no notice: the playback ends this long after the length.
constexpr unsigned long EndMarginMs = 2000;

MediaPlayer* current = nullptr; // the player whose playback is under way

// The file's first bytes: RIFF/WAVE for waveaudio, a standard MIDI file or RIFF/RMID for the
// sequencer. Throws the German reason when the file can't be read or is neither.
const wchar_t* DeviceTypeOf(const std::string& file) {
    // Sharing read, write and delete lets the probe succeed while another program has the file
    // open on compatible terms.
    const HANDLE h = CreateFileW(WideFromBytes(file).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Read before anything else runs, since building the message could overwrite the thread's
        // last error.
        const DWORD error = GetLastError();
        const char* why = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                                  error == ERROR_INVALID_NAME
                              ? mediatext::NotFound
                          : error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION
                              ? mediatext::AccessDenied
                              : mediatext::Unreadable;
        throw EMediaError(mediatext::OpenErrorText(file, why));
    }
    // Twelve bytes reach just far enough: "RIFF" at 0, a four-byte size at 4 and the form type at
    // 8.
    char head[12] = {};
    DWORD got = 0;
    // A short file still reads successfully; got then tells how much of head is real. An empty
    // file gives 0 and ends as an unknown format.
    const bool read = ReadFile(h, head, sizeof head, &got, nullptr) != FALSE;
    CloseHandle(h);
    if (!read)
        throw EMediaError(mediatext::OpenErrorText(file, mediatext::Unreadable));
    if (got >= 4 && std::memcmp(head, "MThd", 4) == 0)
        return L"sequencer";
    if (got == 12 && std::memcmp(head, "RIFF", 4) == 0) {
        if (std::memcmp(head + 8, "WAVE", 4) == 0)
            return L"waveaudio";
        if (std::memcmp(head + 8, "RMID", 4) == 0)
            return L"sequencer";
    }
    throw EMediaError(mediatext::OpenErrorText(file, mediatext::UnknownFormat));
}

// MCI's errors that say there is nothing to play on: not the file's fault.
bool NoDevice(MCIERROR error) {
    // Open treats these codes as a file that is fine: open_ becomes true while device_ stays 0,
    // which makes Play return false.
    switch (error) {
    case MCIERR_CANNOT_LOAD_DRIVER:
    case MCIERR_DEVICE_NOT_INSTALLED:
    case MCIERR_DEVICE_OPEN:
    case MCIERR_WAVE_OUTPUTSINUSE:
    case MCIERR_WAVE_OUTPUTSUNSUITABLE:
    case MCIERR_WAVE_OUTPUTUNSPECIFIED:
    case MCIERR_SEQ_NOMIDIPRESENT:
    case MCIERR_SEQ_PORT_INUSE:
    case MCIERR_SEQ_PORT_MAPNODEVICE:
    case MCIERR_SEQ_PORT_MISCERROR:
    case MCIERR_SEQ_PORT_NONEXISTENT:
    case MCIERR_SEQ_PORTUNSPECIFIED:
        return true;
    default:
        return false;
    }
}

// The German reason for an error of MCI's open; the system's own text (in its language) for
// the rare rest.
std::string Reason(MCIERROR error, bool midi) {
    switch (error) {
    case MCIERR_FILE_NOT_FOUND:
        return mediatext::NotFound;
    case MCIERR_INVALID_FILE:
    case MCIERR_FILE_READ:
        // The same MCI code gets a different text for each device, because the sequencer refuses a
        // broken MIDI file with it and waveaudio a broken wave.
        return midi ? mediatext::NoMidi : mediatext::Damaged;
    case MCIERR_UNSUPPORTED_FUNCTION:
    case MCIERR_UNRECOGNIZED_KEYWORD:
    case MCIERR_INVALID_DEVICE_NAME:
    case MCIERR_EXTENSION_NOT_FOUND:
        return mediatext::UnknownFormat;
    default:
        break;
    }
    wchar_t text[256] = {};
    // If the system has no text for the code, the number itself goes into the message.
    if (mciGetErrorStringW(error, text, 256) && text[0])
        return BytesFromWide(text);
    return "MCI-Fehler " + std::to_string(error);
}

} // namespace

struct MediaWindow {
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // Null while the window is being created and again once the destructor has cleared it;
        // such messages take the default path below.
        auto* self = reinterpret_cast<MediaPlayer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self) {
            if (message == OpenFailedMessage) {
                self->ReportOpenFailure();
                return 0;
            }
            if (message == MM_MCINOTIFY) {
                self->Notified(wParam, lParam);
                return 0;
            }
            if (message == WM_TIMER && wParam == EndTimer) {
                // The length has passed with no notice (a sequencer without a device).
                if (self->playing_ && self->device_)
                    mciSendCommandW(self->device_, MCI_STOP, MCI_WAIT, 0);
                // playing_ is still true here, because the device was stopped directly and not
                // through Stop; otherwise Finished would return without calling the handler.
                self->Finished();
                return 0;
            }
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
};

MediaPlayer::MediaPlayer(ToolkitComponent* owner) : ToolkitComponent(owner) {
    // Registers the class once per process, with the first player. A failure is remembered too:
    // later players then have no window and their Play returns false.
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &MediaWindow::Procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = ClassName;
        return RegisterClassExW(&windowClass) != 0;
    }();
    if (registered)
        window_ = CreateWindowExW(0, ClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (window_)
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

MediaPlayer::~MediaPlayer() {
    // Comes first because stopping needs the window to kill its timer.
    Close();
    if (window_) {
        // DestroyWindow sends further messages to the procedure, which must no longer find this
        // object.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
}

std::string MediaPlayer::OpenErrorText(const std::string& fileName, const std::string& why) {
    return mediatext::OpenErrorText(fileName, why);
}

void MediaPlayer::Open() {
    Close();
    openFailure_.clear(); // an earlier file's failure not told yet: that file is given up
    // A copy, so that the probe, the open call and the error text agree on one name.
    const std::string file = FileName;
    try {
        const wchar_t* type = DeviceTypeOf(file);
        // Must outlive the MCI call, which gets a bare pointer to its characters.
        const std::wstring element = WideFromBytes(file);
        MCI_OPEN_PARMSW open{};
        open.lpstrDeviceType = type;
        open.lpstrElementName = element.c_str();
        const MCIERROR error =
            mciSendCommandW(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT | MCI_WAIT,
                            reinterpret_cast<DWORD_PTR>(&open));
        const bool midi = std::wstring_view(type) == L"sequencer";
        if (error && !NoDevice(error))
            throw EMediaError(mediatext::OpenErrorText(file, Reason(error, midi)));
        // Set before the check for an error, so a file without a usable device also counts as
        // open.
        open_ = true;
        if (error)
            return; // nothing to play on: the playback will not start
        device_ = open.wDeviceID;
        deviceType_ = BytesFromWide(type);
    } catch (const EMediaError& e) {
        // Told from the message loop, as the Linux player tells it.
        openFailure_ = e.what();
        if (window_)
            PostMessageW(window_, OpenFailedMessage, 0, 0);
        return;
    }
    MCI_SET_PARMS format{};
    // Set before the length is asked for, so that the length comes back in the unit SetTimer
    // takes.
    format.dwTimeFormat = MCI_FORMAT_MILLISECONDS;
    mciSendCommandW(device_, MCI_SET, MCI_SET_TIME_FORMAT | MCI_WAIT,
                    reinterpret_cast<DWORD_PTR>(&format));
    MCI_STATUS_PARMS length{};
    length.dwItem = MCI_STATUS_LENGTH;
    if (mciSendCommandW(device_, MCI_STATUS, MCI_STATUS_ITEM | MCI_WAIT,
                        reinterpret_cast<DWORD_PTR>(&length)) == 0)
        lengthMs_ = static_cast<unsigned long>(length.dwReturn);
}

void MediaPlayer::ReportOpenFailure() {
    // A later Open clears the text, so a message posted for an earlier file can arrive with
    // nothing to report.
    if (openFailure_.empty())
        return;
    // Taken out of the member before the handler runs, since the handler may call Open and set a
    // new failure.
    const std::string message = std::move(openFailure_);
    openFailure_.clear();
    const auto handler = OnOpenFailed;
    // Without a handler the error is thrown inside the guarded call, so that the guard deals with
    // it and it does not escape into the window procedure.
    Dispatch([&] {
        if (!handler)
            throw EMediaError(message);
        handler(message);
    });
}

bool MediaPlayer::IsOpen() const {
    return open_;
}

bool MediaPlayer::Play() {
    if (!device_ || !window_)
        return false;
    // The other player's Stop also clears current, and it does so before this player sets it.
    if (current && current != this)
        current->Stop();
    // Ends this player's own earlier playback and its timer, so Play during playback starts again
    // from the beginning.
    Stop();
    MCI_PLAY_PARMS play{};
    play.dwCallback = reinterpret_cast<DWORD_PTR>(window_);
    play.dwFrom = 0;
    // playing_, current and the timer are set after the device has accepted the command, so a
    // refusal leaves the player stopped.
    if (mciSendCommandW(device_, MCI_PLAY, MCI_NOTIFY | MCI_FROM,
                        reinterpret_cast<DWORD_PTR>(&play)) != 0)
        return false;
    playing_ = true;
    current = this;
    // A length of 3000 ms gives a timer of 5000 ms, which a normal end notice beats; Finished then
    // kills it.
    SetTimer(window_, EndTimer, lengthMs_ + EndMarginMs, nullptr);
    return true;
}

void MediaPlayer::Notified(unsigned long long flags, long long device) {
    // lParam of the notice carries the device ID. A notice that arrives after Stop, or for a
    // device closed since, is dropped here.
    if (!playing_ || static_cast<MCIDEVICEID>(device) != device_)
        return;
    // Aborted and superseded notices match neither branch: they follow from the player's own Stop
    // or a new Play, which have already set the state.
    if (flags == MCI_NOTIFY_SUCCESSFUL) {
        // A notice of an earlier playback that was still queued when this one began.
        MCI_STATUS_PARMS mode{};
        mode.dwItem = MCI_STATUS_MODE;
        if (mciSendCommandW(device_, MCI_STATUS, MCI_STATUS_ITEM | MCI_WAIT,
                            reinterpret_cast<DWORD_PTR>(&mode)) == 0 &&
            mode.dwReturn == MCI_MODE_PLAY)
            return;
        Finished();
    } else if (flags == MCI_NOTIFY_FAILURE) {
        // The device gave up (its output went away): ended, but not reached its end.
        playing_ = false;
        KillTimer(window_, EndTimer);
        if (current == this)
            current = nullptr;
    }
}

void MediaPlayer::Finished() {
    if (!playing_)
        return;
    // All state is reset before the handler is called, so that the handler can start the next
    // playback with Play without it being undone afterwards.
    playing_ = false;
    KillTimer(window_, EndTimer);
    if (current == this)
        current = nullptr;
    if (const auto handler = OnFinished)
        Dispatch(handler);
}

void MediaPlayer::Stop() {
    if (!playing_)
        return;
    // Cleared before the device is told to stop, so a notice that this causes finds no playback
    // and OnFinished stays silent.
    playing_ = false;
    KillTimer(window_, EndTimer);
    if (current == this)
        current = nullptr;
    if (device_)
        mciSendCommandW(device_, MCI_STOP, MCI_WAIT, 0);
}

bool MediaPlayer::Playing() const {
    return playing_;
}

void MediaPlayer::Close() {
    // Runs while device_ is still valid, as it sends the stop command to that device.
    Stop();
    if (device_)
        mciSendCommandW(device_, MCI_CLOSE, MCI_WAIT, 0);
    device_ = 0;
    deviceType_.clear();
    lengthMs_ = 0;
    open_ = false;
}
