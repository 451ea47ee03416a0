/*
 * Builds a throwaway certificate authority with OpenSSL and issues server certificates under it.
 * new_key and new_certificate produce an unsigned P-256 certificate with subject, serial and
 * validity set. TestCa's constructor makes that certificate self-issued, adds CA extensions and
 * signs it with its own key; issue builds a leaf, names the CA as issuer and signs it with the
 * CA's stored key. Every OpenSSL step goes through check, which turns a failure into
 * std::runtime_error. TlsIdentity owns a certificate and its key through unique_ptr deleters, and
 * the raw pointers it hands out live only as long as it does.
 */
#include "support/test_ca.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "kestrel/util/json.h"

namespace kestrel::test {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

std::unique_ptr<EVP_PKEY, PkeyFree> new_key() {
  // EVP_EC_gen returns null on failure, which check turns into an exception.
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Passing the issuer lets an authority key identifier extension read the issuer's subject key
  // identifier; for the CA, subject and issuer are the same certificate.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  // X509_add_ext keeps its own copy, so the extension is freed here before check can throw,
  // whether or not adding succeeded.
  const int added = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  check(added == 1, "adding an extension");
}

// A certificate for `key` named `common_name`, with a random serial and a validity from
// an hour ago for a day; the caller adds extensions and signs.
std::unique_ptr<X509, X509Free> new_certificate(EVP_PKEY* key, const std::string& common_name) {
  std::unique_ptr<X509, X509Free> cert(X509_new());
  check(cert != nullptr, "X509_new");
  // Version value 2 means X.509 v3, which extensions require.
  check(X509_set_version(cert.get(), 2) == 1, "version");
  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), &BN_free);
  // 64 random bits with neither the top nor the bottom bit forced, so serials of one CA differ
  // with high likelihood but are not checked for uniqueness.
  check(serial && BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1, "serial");
  check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr, "serial");
  // notBefore lies an hour in the past, so a certificate is valid at once even when a clock reads
  // slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  // Length -1 makes OpenSSL measure the string, location -1 appends, and set 0 starts a new RDN.
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                   -1, 0) == 1,
        "subject");
  return cert;
}

bool is_ip_address(const std::string& text) {
  // a2i_IPADDRESS accepts IPv4 and IPv6 literals; only whether it succeeds matters, so its result
  // is freed at once.
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(text.c_str());
  if (!ip) return false;
  ASN1_OCTET_STRING_free(ip);
  return true;
}

}  // namespace

TlsIdentity::TlsIdentity(std::unique_ptr<X509, X509Free> cert,
                         std::unique_ptr<EVP_PKEY, PkeyFree> key)
    : cert_(std::move(cert)), key_(std::move(key)) {}

std::string TlsIdentity::certificate_pem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  check(bio && PEM_write_bio_X509(bio.get(), cert_.get()) == 1, "PEM output");
  char* data = nullptr;
  // The memory BIO's data is not NUL-terminated, so its size is needed, and the copy must happen
  // before bio is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

TestCa::TestCa(const std::string& common_name)
    : identity_([&] {
        auto key = new_key();
        auto cert = new_certificate(key.get(), common_name);
        check(X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())) == 1, "issuer");
        add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
        // "hash" derives the identifier from the public key; issue's keyid:always authority key
        // identifier needs it.
        add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
        check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing the CA");
        return TlsIdentity(std::move(cert), std::move(key));
      }()) {}

TlsIdentity TestCa::issue(const std::vector<std::string>& names) const {
  auto key = new_key();
  // The first name becomes the common name, or "server" when no names are given.
  auto cert = new_certificate(key.get(), names.empty() ? "server" : names.front());
  X509* ca = identity_.certificate();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(ca)) == 1, "issuer");
  std::string alt;
  for (const auto& n : names) {
    if (!alt.empty()) alt += ",";
    alt += (is_ip_address(n) ? "IP:" : "DNS:") + n;
  }
  add_extension(cert.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), ca, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_extension(cert.get(), ca, NID_ext_key_usage, "serverAuth");
  if (!alt.empty()) add_extension(cert.get(), ca, NID_subject_alt_name, alt);
  add_extension(cert.get(), ca, NID_authority_key_identifier, "keyid:always");
  // The leaf is signed with the CA's key, while the leaf's own key is returned with it for the
  // server to present.
  check(X509_sign(cert.get(), identity_.key(), EVP_sha256()) > 0, "signing the certificate");
  return TlsIdentity(std::move(cert), std::move(key));
}

void TestCa::write_pem(const std::filesystem::path& file) const {
  write_text_file(file, pem());
}

}  // namespace kestrel::test
