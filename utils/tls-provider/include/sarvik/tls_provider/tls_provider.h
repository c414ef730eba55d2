#pragma once

#include <expected>
#include <string_view>

namespace sarvik::tls_provider {

enum class TlsProviderError {
  // OpenSSL's default provider could not be loaded.
  ProviderUnavailable,
  // The provider loaded but cannot verify ECDSA P-521 / SHA-512 signatures.
  MissingEcdsaP521Sha512,
};
std::string_view message(TlsProviderError e);

// Sets up OpenSSL once per process before any TLS object is built: loads its default
// provider into the default library context, unless a provider is already active there (then
// that one is kept and nothing else is done), and checks that the loaded provider can verify
// ECDSA P-521 with SHA-512. Safe from any thread; concurrent first calls wait for the one that
// runs, and every call returns the outcome of that first run.
std::expected<void, TlsProviderError> ensure_tls_crypto_provider();

}  // namespace sarvik::tls_provider
