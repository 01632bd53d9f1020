// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings store on Windows: the registry itself, under HKEY_CURRENT_USER, through the
// UTF-16 calls. It answers as the 8-bit calls would with UTF-8 as their code page: names and
// the data of text values (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) cross as byte strings (see
// WideText.h), their sizes count those bytes; other types pass unchanged. REG_EXPAND_SZ is
// read literally. The results are the registry's own error codes, the numbers reg:: names.
#include "platform/core/RegistryStore.h"

class Win32RegistryStore : public RegistryStore {
public:
    reg::Result OpenKey(const std::string& path, reg::Key* key) override;
    reg::Result CreateKey(const std::string& path, reg::Key* key) override;
    reg::Result QueryValue(reg::Key key, const std::string& name, reg::Type* type,
                           std::uint32_t* size) override;
    reg::Result ReadValue(reg::Key key, const std::string& name, reg::Type* type, void* data,
                          std::uint32_t* size) override;
    reg::Result SetValue(reg::Key key, const std::string& name, reg::Type type, const void* data,
                         std::uint32_t size) override;
    reg::Result CloseKey(reg::Key key) override;
};
