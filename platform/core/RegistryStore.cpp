// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/RegistryStore.h"

namespace {
// Keeps the program's single store, built by the factory whenever none is held; setting another
// destroys the previous one, ending references obtained before.
std::unique_ptr<RegistryStore>& CurrentStore() {
    static std::unique_ptr<RegistryStore> store;
    return store;
}
} // namespace

RegistryStore& CurrentUserRegistry() {
    auto& store = CurrentStore();
    if (!store)
        store = CreateRegistryStore();
    return *store;
}

void SetCurrentUserRegistry(std::unique_ptr<RegistryStore> store) {
    CurrentStore() = std::move(store);
}
