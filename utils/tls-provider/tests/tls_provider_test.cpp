/*
 * Runs ensure_tls_crypto_provider inside EXPECT_EXIT child processes, since its set-up happens
 * once per process. One scenario checks that concurrent calls all succeed and leave only the
 * default provider active. The other checks that a provider loaded beforehand is kept and no
 * default is added.
 */
#include "sarvik/tls_provider/tls_provider.h"

#include <gtest/gtest.h>
#include <openssl/provider.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace sarvik::tls_provider {
namespace {

std::vector<std::string> active_providers() {
  std::vector<std::string> names;
  OSSL_PROVIDER_do_all(
      nullptr,
      [](OSSL_PROVIDER* p, void* out) {
        static_cast<std::vector<std::string>*>(out)->push_back(OSSL_PROVIDER_get0_name(p));
        // Returning 1 continues the walk, so every active provider is listed.
        return 1;
      },
      &names);
  return names;
}

// The set-up is once per process, so each scenario runs in a child process of its own.
TEST(TlsProvider, ConcurrentCallsInstallTheDefaultProviderOnce) {
  EXPECT_EXIT(
      {
        std::vector<std::thread> threads;
        std::atomic<int> ok = 0;
        for (int i = 0; i < 8; ++i) {
          // Each of the eight threads adds 1 only on success, so all eight must succeed.
          threads.emplace_back([&] { ok += ensure_tls_crypto_provider().has_value(); });
        }
        for (auto& t : threads) t.join();
        const bool again = ensure_tls_crypto_provider().has_value();
        std::exit(ok == 8 && again && active_providers() == std::vector<std::string>{"default"}
                      ? 0
                      : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(TlsProvider, KeepsAProviderInstalledEarlier) {
  EXPECT_EXIT(
      {
        OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "base");
        if (base == nullptr) std::exit(2);
        const bool ok = ensure_tls_crypto_provider().has_value();
        const bool kept = active_providers() == std::vector<std::string>{"base"};
        OSSL_PROVIDER_unload(base);
        std::exit(ok && kept ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sarvik::tls_provider
