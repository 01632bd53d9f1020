// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Settings store backend for systems without the Windows registry: one typed text file in
// the registry's export format (see RegFileFormat.h), per user, at
// $XDG_CONFIG_HOME/Lindenhaus/Kuvertix.reg (default ~/.config/Lindenhaus/Kuvertix.reg).
// The file is read at most once per use (a start, a poll, a save: from the first key opened,
// or BeginUse, to the last close), and again only when it may have changed: another inode,
// size or time stamps, or, while its stamp is too recent to tell a later change apart, other
// bytes. The writes made through an open key are gathered and saved at its close, in one
// atomic replace, owner-only; what they do not change stays as it was in the file. A file that
// is not in the format, or larger than a settings file can be (1 MB, refused unread), raises
// ERegistryException rather than being overwritten.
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
    void BeginUse() override;
    void EndUse() override;

private:
    struct Cache;
    int Enter(); // a key of the use opens: the file's content, read if needed; an errno or 0
    void Leave();
    int Load();
    int Save();
    std::unique_ptr<Cache> cache_;
    std::map<reg::Key, std::string> keys_; // open handle -> section path
    reg::Key nextKey_ = 1;
    int uses_ = 0;         // open keys and BeginUse calls
    bool current_ = false; // the cache is this use's view of the file
    bool dirty_ = false;   // writes not saved yet
};
