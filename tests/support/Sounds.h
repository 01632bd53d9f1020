// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small sound files for tests: PCM wave files in memory or on disk.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>
#include <cmath>
#include <cstdint>

namespace sounds {

// A mono PCM wave file around the given samples (8 or 16 bits each).
inline QByteArray Wave(std::uint32_t rate, std::uint16_t bits, const QByteArray& samples) {
    const auto le32 = [](std::uint32_t v) {
        QByteArray b(4, 0);
        qToLittleEndian(v, b.data());
        return b;
    };
    const auto le16 = [](std::uint16_t v) {
        QByteArray b(2, 0);
        qToLittleEndian(v, b.data());
        return b;
    };
    const std::uint16_t frame = bits / 8;
    return "RIFF" + le32(36 + std::uint32_t(samples.size())) + "WAVE" + "fmt " + le32(16) +
           le16(1) /* PCM */ + le16(1) /* mono */ + le32(rate) + le32(rate * frame) + le16(frame) +
           le16(bits) + "data" + le32(std::uint32_t(samples.size())) + samples;
}

// A 440 Hz sine, 16-bit mono; 0.3 s unless told.
inline QByteArray SineWave(double seconds = 0.3) {
    const std::uint32_t rate = 22050, samples = std::uint32_t(rate * seconds);
    QByteArray data;
    for (std::uint32_t i = 0; i < samples; ++i) {
        const auto v = std::uint16_t(std::int16_t(16000 * std::sin(2 * M_PI * 440 * i / rate)));
        data.append(char(v & 0xff)).append(char(v >> 8));
    }
    return Wave(rate, 16, data);
}

// Half a second of an 8-bit square wave.
inline QByteArray SquareWave(int samples = 4000) {
    QByteArray data(samples, char(0x80));
    for (int i = 0; i < samples; ++i)
        data[i] = char((i / 20) % 2 ? 0xC0 : 0x40);
    return Wave(8000, 8, data);
}

inline bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace sounds
