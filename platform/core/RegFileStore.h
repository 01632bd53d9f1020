// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Settings store backend for systems without the Windows registry: one typed text file in
// the registry's export format (see RegFileFormat.h), per user, at
// $XDG_CONFIG_HOME/Lindenhaus/Kuvertix.reg (default ~/.config/Lindenhaus/Kuvertix.reg).
// The file is read again only when it has changed (another inode, size, or time stamps), so a
// start, a poll or a save reads it at most once, and a change by hand is seen at the next call;
// every change saves it atomically, owner-only. A file that is not in the format, or larger
// than a settings file can be (1 MB), raises ERegistryException rather than being overwritten.
#include "platform/core/RegistryStore.h"

#include <map>
#include <memory>

class RegFileStore : public RegistryStore {
public:
    static constexpr std::size_t MaxFileSize = 1 << 20;

    RegFileStore();
    ~RegFileStore() override;

    // The file's path, from the environment as it is now.
    static std::string FilePath();

    reg::Result OpenKey(const std::string& path, reg::Key* key) override;
    reg::Result CreateKey(const std::string& path, reg::Key* key) override;
    reg::Result QueryValue(reg::Key key, const std::string& name, reg::Type* type,
                           std::uint32_t* size) override;
    reg::Result ReadValue(reg::Key key, const std::string& name, reg::Type* type, void* data,
                          std::uint32_t* size) override;
    reg::Result SetValue(reg::Key key, const std::string& name, reg::Type type, const void* data,
                         std::uint32_t size) override;
    reg::Result CloseKey(reg::Key key) override;

private:
    struct Cache;
    int Load(); // the file's content into cache_->doc; an errno or 0
    int Save(); // cache_->doc into the file
    std::unique_ptr<Cache> cache_;
    std::map<reg::Key, std::string> keys_; // open handle -> section path
    reg::Key nextKey_ = 1;
};
