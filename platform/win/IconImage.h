// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An icon object on Win32: empty, or an icon handle loaded from an .ico file or shared with
// a copy (the handle is destroyed with its last holder).
#include <cstdint>
#include <memory>
#include <string>

struct HICON__;

class IconImage {
public:
    IconImage() = default;
    // Takes a copy of the icon behind `icon` (CopyIcon); null gives an empty object.
    explicit IconImage(HICON__* icon);
    // Throws EFOpenError "Datei %s kann nicht geöffnet werden" (the name as given) when the
    // file is missing or not a valid icon; the object stays empty then.
    void LoadFromFile(const std::string& fileName);
    void Assign(const IconImage& other) { icon_ = other.icon_; }
    bool Empty() const { return !icon_; }
    HICON__* ToHICON() const { return icon_.get(); }
    // Identifies the picture held (changes with every load or assignment of another picture).
    std::uintptr_t Handle() const { return reinterpret_cast<std::uintptr_t>(icon_.get()); }

private:
    std::shared_ptr<HICON__> icon_;
};
