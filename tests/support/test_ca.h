#pragma once
// A certificate authority made at test time, and the server identities it signs, so a
// loopback HTTPS server can present a certificate that a client trusts only through an
// explicitly named CA file.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace kestrel::test {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// A certificate with its private key.
class TlsIdentity {
 public:
  TlsIdentity(std::unique_ptr<X509, X509Free> cert, std::unique_ptr<EVP_PKEY, PkeyFree> key);
  X509* certificate() const { return cert_.get(); }
  EVP_PKEY* key() const { return key_.get(); }
  std::string certificate_pem() const;

 private:
  std::unique_ptr<X509, X509Free> cert_;
  std::unique_ptr<EVP_PKEY, PkeyFree> key_;
};

class TestCa {
 public:
  // A fresh self-signed CA (P-256 key), valid from an hour ago for a day.
  explicit TestCa(const std::string& common_name);

  // A server certificate signed by this CA for the given names; an entry that parses as
  // an IP address becomes an IP name, anything else a DNS name.
  TlsIdentity issue(const std::vector<std::string>& names) const;

  // The CA certificate in PEM, as a CA bundle file holds it.
  std::string pem() const { return identity_.certificate_pem(); }
  void write_pem(const std::filesystem::path& file) const;

 private:
  TlsIdentity identity_;
};

}  // namespace kestrel::test
