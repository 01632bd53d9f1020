// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An icon object: empty, or a picture loaded from an .ico file (all its sizes) or copied.
#include <QIcon>
#include <cstdint>
#include <string>

class IconImage {
public:
    IconImage() = default;
    explicit IconImage(const QIcon& icon) : icon_(icon) {}
    // Throws EFOpenError "Datei %s kann nicht geöffnet werden" (the name as given) when the
    // file is missing or not a valid icon; the object stays empty then.
    void LoadFromFile(const std::string& fileName);
    void Assign(const IconImage& other) { icon_ = other.icon_; }
    bool Empty() const { return icon_.isNull(); }
    const QIcon& ToQIcon() const { return icon_; }
    // Identifies the picture held (changes with every load or assignment).
    std::uintptr_t Handle() const { return static_cast<std::uintptr_t>(icon_.cacheKey()); }

private:
    QIcon icon_;
};
