// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/win/IconImage.h"

#include "platform/core/Exception.h"
#include "platform/win/WideText.h"

#include <windows.h>
#undef FormatMessage // ours, not the Win32 macro

namespace {
// Holds one icon handle in a shared_ptr whose deleter calls DestroyIcon, so assigned objects share
// a picture. Loading puts a new handle in place and leaves other holders with the old one; a null
// handle becomes an empty pointer without a deleter.
std::shared_ptr<HICON__> Own(HICON icon) {
    if (!icon)
        return {};
    return std::shared_ptr<HICON__>(icon, [](HICON h) { DestroyIcon(h); });
}
} // namespace

IconImage::IconImage(HICON__* icon) : icon_(Own(icon ? CopyIcon(icon) : nullptr)) {}

void IconImage::LoadFromFile(const std::string& fileName) {
    const HANDLE h = LoadImageW(nullptr, WideFromBytes(fileName).c_str(), IMAGE_ICON, 0, 0,
                                LR_LOADFROMFILE | LR_DEFAULTSIZE);
    if (!h) {
        icon_.reset();
        throw EFOpenError(FormatMessage("Datei %s kann nicht geöffnet werden", {fileName}));
    }
    icon_ = Own(static_cast<HICON>(h));
}
