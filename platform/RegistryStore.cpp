#include "RegistryStore.h"

// Each system's backend sits beside the others; only this factory knows which one is built.
// A Windows build adds its class over the Reg* API here, under _WIN32.
#include "RegFileStore.h"

namespace {
std::unique_ptr<RegistryStore>& CurrentStore() {
    static std::unique_ptr<RegistryStore> store;
    return store;
}
} // namespace

std::unique_ptr<RegistryStore> CreateRegistryStore() {
    return std::make_unique<RegFileStore>();
}

RegistryStore& CurrentUserRegistry() {
    auto& store = CurrentStore();
    if (!store)
        store = CreateRegistryStore();
    return *store;
}

void SetCurrentUserRegistry(std::unique_ptr<RegistryStore> store) {
    CurrentStore() = std::move(store);
}
