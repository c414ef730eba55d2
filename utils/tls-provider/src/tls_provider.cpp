/*
 * Performs the one-time OpenSSL set-up behind ensure_tls_crypto_provider. install first
 * initializes libssl and keeps any provider already active in the default library context.
 * Otherwise it loads the default provider, then checks that ECDSA, SHA-512, the P-521 curve and
 * the ecdsa_secp521r1_sha512 signature algorithm can all be obtained. std::call_once runs install
 * one time and stores its result in a function-local static that every call returns.
 */
#include "sarvik/tls_provider/tls_provider.h"

#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>

#include <memory>
#include <mutex>

namespace sarvik::tls_provider {

namespace {

bool any_provider_active() {
  bool found = false;
  OSSL_PROVIDER_do_all(
      nullptr,
      [](OSSL_PROVIDER*, void* found_flag) {
        *static_cast<bool*>(found_flag) = true;
        // Returning 0 ends OSSL_PROVIDER_do_all after the first provider; reaching the callback at
        // all means one is active.
        return 0;  // one is enough
      },
      &found);
  return found;
}

// What the TLS layer needs to accept a peer signing with ecdsa_secp521r1_sha512.
bool verifies_ecdsa_p521_sha512() {
  std::unique_ptr<EVP_SIGNATURE, decltype(&EVP_SIGNATURE_free)> ecdsa(
      EVP_SIGNATURE_fetch(nullptr, "ECDSA", nullptr), EVP_SIGNATURE_free);
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> sha512(EVP_MD_fetch(nullptr, "SHA512", nullptr),
                                                         EVP_MD_free);
  std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> p521(
      EC_GROUP_new_by_curve_name(NID_secp521r1), EC_GROUP_free);
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_method()), SSL_CTX_free);
  // Each object is released by its unique_ptr. All must be obtained, and the context must accept
  // the signature list by returning 1.
  return ecdsa && sha512 && p521 && ctx &&
         SSL_CTX_set1_sigalgs_list(ctx.get(), "ecdsa_secp521r1_sha512") == 1;
}

std::expected<void, TlsProviderError> install() {
  OPENSSL_init_ssl(0, nullptr);
  // Someone configured OpenSSL before us: their choice stands.
  if (any_provider_active()) return {};
  // Held until the process ends, as the process-wide default.
  if (OSSL_PROVIDER_load(nullptr, "default") == nullptr) {
    return std::unexpected(TlsProviderError::ProviderUnavailable);
  }
  // Reached only after loading the default provider; a provider found active earlier is not
  // checked.
  if (!verifies_ecdsa_p521_sha512()) {
    return std::unexpected(TlsProviderError::MissingEcdsaP521Sha512);
  }
  return {};
}

}  // namespace

std::string_view message(TlsProviderError e) {
  switch (e) {
    case TlsProviderError::ProviderUnavailable:
      return "failed to load the default OpenSSL provider";
    case TlsProviderError::MissingEcdsaP521Sha512:
      return "the default OpenSSL provider cannot verify ECDSA P-521 with SHA-512 signatures";
  }
  // Reached only for a value outside the enumerators.
  return "unknown TLS provider error";
}

std::expected<void, TlsProviderError> ensure_tls_crypto_provider() {
  static std::once_flag once;
  static std::expected<void, TlsProviderError> outcome;
  // Concurrent first callers block in call_once until install finishes, so outcome is written once
  // before any read.
  std::call_once(once, [] { outcome = install(); });
  return outcome;
}

}  // namespace sarvik::tls_provider
