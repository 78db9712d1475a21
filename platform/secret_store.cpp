#include "platform/secret_store.h"

#include <atomic>

#include "platform/file_secret_store.h"

namespace vorlyn::platform {

namespace {

std::atomic<SecretStore*> g_override{nullptr};

}  // namespace

SecretStore& DefaultSecretStore() {
    if (SecretStore* store = g_override.load(std::memory_order_acquire)) return *store;
    static FileSecretStore* user_store = new FileSecretStore();
    return *user_store;
}

ScopedDefaultSecretStore::ScopedDefaultSecretStore(SecretStore& store)
    : previous_(g_override.exchange(&store, std::memory_order_acq_rel)) {}

ScopedDefaultSecretStore::~ScopedDefaultSecretStore() { g_override.store(previous_, std::memory_order_release); }

}  // namespace vorlyn::platform
