#pragma once

#include "platform/securestore.h"

#include <memory>

// Common set-up for tests: settings in a throw-away test location, nothing stored.
namespace testenv {

// Call from initTestCase(): test-mode paths and empty settings.
void init();

// Removes every stored setting.
void clearSettings();

// Installs an in-memory keychain for this process and returns it; the key cache is read from it
// again at once. Items put in with its set() reach the cache too while it answers at once.
std::shared_ptr<InMemorySecureStore> useInMemoryKeychain();

} // namespace testenv
