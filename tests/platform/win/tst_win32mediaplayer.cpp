// SPDX-License-Identifier: GPL-3.0-or-later
// The Win32 media player under Wine's MCI: a wave file played reaches the audio device (ALSA's
// default output written to a file, with-alsa-file-sink.sh); a MIDI file plays on the
// sequencer and ends within its length and the margin although Wine's sequencer, with no MIDI
// device, never sends its notice; the device follows the file's content, not its name; files
// that can't be opened close the player at once and give their German reason from the message
// loop; Stop and a second player end a playback without OnFinished.
#include "platform/core/Exception.h"
#include "platform/core/MediaText.h"
#include "platform/win/Application.h"
#include "platform/win/MediaPlayer.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/Win32Windows.h"

#include <mmsystem.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace win32test;

namespace {

void Le(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Be(std::string& out, std::uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// `ms` milliseconds of a 440 Hz sine, 16-bit mono at 22050 Hz.
std::string SineWave(int ms) {
    const std::uint32_t rate = 22050, samples = rate * static_cast<std::uint32_t>(ms) / 1000;
    std::string data;
    for (std::uint32_t i = 0; i < samples; ++i)
        Le(data,
           static_cast<std::uint16_t>(
               static_cast<std::int16_t>(12000 * std::sin(2 * 3.14159265 * 440 * i / rate))),
           2);
    std::string file = "RIFF";
    Le(file, 36 + static_cast<std::uint32_t>(data.size()), 4);
    file += "WAVEfmt ";
    Le(file, 16, 4);
    Le(file, 1, 2); // PCM
    Le(file, 1, 2); // mono
    Le(file, rate, 4);
    Le(file, rate * 2, 4);
    Le(file, 2, 2);
    Le(file, 16, 2);
    file += "data";
    Le(file, static_cast<std::uint32_t>(data.size()), 4);
    return file + data;
}

// A standard MIDI file: one note held for half a second (120 beats a minute, 480 ticks each).
std::string Melody() {
    std::string track;
    const auto event = [&](std::uint32_t delta, std::initializer_list<int> bytes) {
        track += static_cast<char>(delta > 127 ? 0x80 | (delta >> 7) : delta);
        if (delta > 127)
            track += static_cast<char>(delta & 0x7F);
        for (int b : bytes)
            track += static_cast<char>(b);
    };
    event(0, {0x90, 60, 100}); // note on
    event(480, {0x80, 60, 0}); // off after one beat
    event(0, {0xFF, 0x2F, 0x00});
    std::string file = "MThd";
    Be(file, 6, 4);
    Be(file, 0, 2);
    Be(file, 1, 2);
    Be(file, 480, 2);
    file += "MTrk";
    Be(file, static_cast<std::uint32_t>(track.size()), 4);
    return file + track;
}

class Win32MediaPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        folder = BytesFromWide(temp) + "kuvertix-media-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryW(WideFromBytes(folder).c_str(), nullptr);
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = folder + "\\" + name;
        const HANDLE h = CreateFileW(WideFromBytes(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(h);
        return path;
    }
    // The bytes that reached the audio device so far (the ALSA file sink), or -1 without one.
    static long long Played() {
        char unix[MAX_PATH] = {};
        if (!GetEnvironmentVariableA("KUVERTIX_TEST_SOUND_SINK", unix, MAX_PATH))
            return -1;
        WIN32_FILE_ATTRIBUTE_DATA data{};
        const std::wstring path = L"Z:" + WideFromBytes(unix);
        if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
            return 0;
        return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    Application app;
    BoxRecorder boxes;
    std::string folder;
};

TEST_F(Win32MediaPlayerTest, AWaveFileReachesTheAudioDeviceAndItsEndIsReported) {
    ASSERT_GE(Played(), 0) << "run under with-alsa-file-sink.sh";
    MediaPlayer player;
    player.FileName = Write("Post.wav", SineWave(400));
    player.Open();
    EXPECT_TRUE(player.IsOpen());
    EXPECT_EQ(player.DeviceType(), "waveaudio");
    int finished = 0;
    player.OnFinished = [&] { ++finished; };
    const long long before = Played();
    ASSERT_TRUE(player.Play());
    EXPECT_TRUE(player.Playing());
    ASSERT_TRUE(PumpUntil([&] { return finished > 0; }, 10000));
    EXPECT_FALSE(player.Playing());
    // 0.4 s of 16-bit mono at 22050 Hz is 17640 bytes; the device's format may be wider.
    EXPECT_GE(Played() - before, 17640);
    // Again, from the beginning.
    ASSERT_TRUE(player.Play());
    ASSERT_TRUE(PumpUntil([&] { return finished == 2; }, 10000));
    player.Close();
    EXPECT_FALSE(player.IsOpen());
    EXPECT_FALSE(player.Play());
}

TEST_F(Win32MediaPlayerTest, AMidiFilePlaysOnTheSequencerAndEndsWithinItsLengthAndTheMargin) {
    MediaPlayer player;
    // The content decides, not the name.
    player.FileName = Write("Melodie.wav", Melody());
    player.Open();
    ASSERT_EQ(player.DeviceType(), "sequencer");
    // What the sequencer read of the file: one beat at 120 a minute. (With no MIDI device,
    // Wine's sequencer stays at position 0 while "playing".)
    MCI_STATUS_PARMS length{};
    length.dwItem = MCI_STATUS_LENGTH;
    ASSERT_EQ(mciSendCommandW(player.DeviceForTests(), MCI_STATUS, MCI_STATUS_ITEM | MCI_WAIT,
                              reinterpret_cast<DWORD_PTR>(&length)),
              0u);
    EXPECT_NEAR(static_cast<double>(length.dwReturn), 500.0, 20.0);
    int finished = 0;
    player.OnFinished = [&] { ++finished; };
    const ULONGLONG start = GetTickCount64();
    ASSERT_TRUE(player.Play());
    // What the sequencer does with the file: it plays, its position moves on.
    MCI_STATUS_PARMS mode{};
    mode.dwItem = MCI_STATUS_MODE;
    mciSendCommandW(player.DeviceForTests(), MCI_STATUS, MCI_STATUS_ITEM | MCI_WAIT,
                    reinterpret_cast<DWORD_PTR>(&mode));
    EXPECT_EQ(mode.dwReturn, static_cast<DWORD_PTR>(MCI_MODE_PLAY));
    ASSERT_TRUE(PumpUntil([&] { return finished > 0; }, 10000));
    const ULONGLONG took = GetTickCount64() - start;
    EXPECT_GE(took, 450u); // not before its end
    EXPECT_LE(took, 500u + 2000u + 1000u);
    EXPECT_FALSE(player.Playing());
}

TEST_F(Win32MediaPlayerTest, AFileThatCantBeOpenedGivesItsReason) {
    const std::string wave = SineWave(100);
    const struct {
        const char* name;
        std::string bytes; // "\x01": no such file
        const char* why;
    } cases[] = {
        {"fehlt.wav", "\x01", mediatext::NotFound},
        {"text.wav", "Dies ist keine Audiodatei, nur Text.\n", mediatext::UnknownFormat},
        {"leer.mid", "", mediatext::UnknownFormat},
        {"kaputt.wav", wave.substr(0, 12) + std::string(40, '\x7f'), mediatext::Damaged},
    };
    for (const auto& c : cases) {
        MediaPlayer player;
        player.FileName = c.bytes == "\x01" ? folder + "\\" + c.name : Write(c.name, c.bytes);
        std::vector<std::string> failures;
        player.OnOpenFailed = [&](const std::string& message) { failures.push_back(message); };
        player.Open();
        // At once: closed, nothing to play; the reason comes from the message loop.
        EXPECT_FALSE(player.IsOpen()) << c.name;
        EXPECT_FALSE(player.Play());
        player.Close(); // as the check cycle does when nothing plays: the reason still comes
        EXPECT_TRUE(failures.empty());
        ASSERT_TRUE(PumpUntil([&] { return !failures.empty(); }, 5000)) << c.name;
        EXPECT_EQ(failures,
                  std::vector<std::string>{MediaPlayer::OpenErrorText(player.FileName, c.why)});
    }
    // Without a handler the reason goes to the error box.
    MediaPlayer player;
    player.FileName = folder + "\\fehlt.mid";
    player.Open();
    ASSERT_TRUE(PumpUntil([&] { return !boxes.Errors().empty(); }, 5000));
    EXPECT_EQ(boxes.Errors().front(),
              MediaPlayer::OpenErrorText(player.FileName, mediatext::NotFound) + ".");
}

TEST_F(Win32MediaPlayerTest, StopAndAnotherPlayerEndAPlaybackWithoutItsEnd) {
    MediaPlayer first, second;
    first.FileName = Write("lang.wav", SineWave(3000));
    second.FileName = Write("kurz.wav", SineWave(200));
    first.Open();
    second.Open();
    int firstDone = 0, secondDone = 0;
    first.OnFinished = [&] { ++firstDone; };
    second.OnFinished = [&] { ++secondDone; };
    ASSERT_TRUE(first.Play());
    first.Stop();
    EXPECT_FALSE(first.Playing());
    ASSERT_TRUE(first.Play());
    ASSERT_TRUE(second.Play()); // ends the first's
    EXPECT_FALSE(first.Playing());
    ASSERT_TRUE(PumpUntil([&] { return secondDone == 1; }, 10000));
    PumpUntil([] { return false; }, 500);
    EXPECT_EQ(firstDone, 0);
}

} // namespace
