// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The per-user settings store, shaped like the Windows registry calls the settings code needs:
// open an existing key, create a key with its parents, query a value's type and size, read a
// value into a buffer, write a value, close the key. Results are Windows error codes.
// Key paths are relative to HKEY_CURRENT_USER ("\Software\Lindenhaus\Kuvertix"; a leading
// backslash is allowed). Key and value names are matched without regard to case.
#include "platform/core/Exception.h"

#include <cstdint>
#include <memory>
#include <string>

namespace reg {

using Result = long;
constexpr Result Success = 0;           // ERROR_SUCCESS
constexpr Result FileNotFound = 2;      // ERROR_FILE_NOT_FOUND: no such key or value
constexpr Result AccessDenied = 5;      // ERROR_ACCESS_DENIED
constexpr Result InvalidHandle = 6;     // ERROR_INVALID_HANDLE
constexpr Result WriteFault = 29;       // ERROR_WRITE_FAULT: the store could not be saved
constexpr Result InvalidParameter = 87; // ERROR_INVALID_PARAMETER
constexpr Result MoreData = 234;        // ERROR_MORE_DATA: the buffer is too small

using Type = std::uint32_t;
constexpr Type None = 0;
constexpr Type Sz = 1;
constexpr Type ExpandSz = 2;
constexpr Type Binary = 3;
constexpr Type Dword = 4;

using Key = std::uintptr_t; // 0 is never a valid key

} // namespace reg

class RegistryStore {
public:
    virtual ~RegistryStore() = default;

    // Opens an existing key with read and write access.
    virtual reg::Result OpenKey(const std::string& path, reg::Key* key) = 0;
    // Opens a key, creating it and any missing key above it.
    virtual reg::Result CreateKey(const std::string& path, reg::Key* key) = 0;
    // Type and size in bytes of a value, without its data. Either pointer may be null.
    virtual reg::Result QueryValue(reg::Key key, const std::string& name, reg::Type* type,
                                   std::uint32_t* size) = 0;
    // Type and data of a value. *size is the buffer's size on entry and the data's size on
    // return; a buffer too small gives MoreData (nothing is copied) with the size needed.
    virtual reg::Result ReadValue(reg::Key key, const std::string& name, reg::Type* type,
                                  void* data, std::uint32_t* size) = 0;
    // Writes a value, replacing any value of that name whatever its type.
    virtual reg::Result SetValue(reg::Key key, const std::string& name, reg::Type type,
                                 const void* data, std::uint32_t size) = 0;
    // Closes the key. A store that gathers the writes made through a key saves them here, so
    // the result says whether they reached the store.
    virtual reg::Result CloseKey(reg::Key key) = 0;

    // One use of the store (a start, a poll, a save) may open several keys one after another:
    // within it a store may read its backing once. Keys opened inside belong to the use.
    virtual void BeginUse() {}
    virtual void EndUse() {}
};

// A use of the store for the scope's lifetime.
class StoreUse {
public:
    explicit StoreUse(RegistryStore& store) : store_(store) { store_.BeginUse(); }
    StoreUse(const StoreUse&) = delete;
    StoreUse& operator=(const StoreUse&) = delete;
    ~StoreUse() { store_.EndUse(); }

private:
    RegistryStore& store_;
};

// A store whose backing is too large to be settings: refused unread. Its values cannot be
// read, so a configuration value takes its default, as when it is absent.
class ERegistryFileTooLarge : public ERegistryException {
public:
    using ERegistryException::ERegistryException;
};

// The backend of this system, defined by the backend that CMake builds for it (on Linux the
// typed .reg text file of RegFileStore).
std::unique_ptr<RegistryStore> CreateRegistryStore();

// The store the program uses (created by the factory on first use). A test may put another in
// its place; null goes back to the factory's one.
RegistryStore& CurrentUserRegistry();
void SetCurrentUserRegistry(std::unique_ptr<RegistryStore> store);
