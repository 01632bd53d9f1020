// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Settings store backend for systems without the Windows registry: one typed text file in
// the registry's export format (see RegFileFormat.h), per user, at
// $XDG_CONFIG_HOME/Lindenhaus/Kuvertix.reg (default ~/.config/Lindenhaus/Kuvertix.reg).
// Every call reads the file afresh; every change saves it atomically, owner-only.
// A file that is not in the format raises ERegistryException rather than being overwritten.
#include "RegistryStore.h"

#include <map>

class RegFileStore : public RegistryStore {
public:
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
    std::map<reg::Key, std::string> keys_; // open handle -> section path
    reg::Key nextKey_ = 1;
};
