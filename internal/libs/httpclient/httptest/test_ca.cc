/*
 * Builds X.509 certificates in memory with OpenSSL: a self-signed authority, and server
 * certificates signed by it. Both come from one builder that fills in the fields, adds the
 * extensions and signs last. The authority is held as PEM text, so issuing parses its certificate
 * and key again, then makes a fresh key for the server.
 */
#include "internal/libs/httpclient/httptest/test_ca.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace kolvarine::httptest {
namespace {

using errutil::Err;
using errutil::Fail;

// The free function is part of the type, so the deleter holds no state and the aliases below need
// no argument beyond the raw pointer.
template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

PKey NewKey() { return PKey(EVP_EC_gen("P-256")); }

std::string BioText(BIO* bio) {
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the text is copied out before the caller frees the
  // BIO.
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

errutil::Result<std::string> CertPem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return Fail(Err("writing certificate"));
  return BioText(bio.get());
}

errutil::Result<std::string> KeyPem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return Fail(Err("writing key"));
  return BioText(bio.get());
}

// `value` is in OpenSSL's configuration syntax, such as "critical,CA:TRUE". The context supplies
// the certificates that some values refer to: "hash" for the subject key identifier digests the
// public key of `cert`, which must therefore be set already.
bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy, so this one is freed whether or not adding succeeded.
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for `key`, valid from an hour ago for a day, signed by
// `issuer_key` (itself when `issuer` is null).
errutil::Result<Cert> NewCert(EVP_PKEY* key, const std::string& common_name, X509* issuer,
                              EVP_PKEY* issuer_key, const std::vector<std::string>& extensions) {
  Cert cert(X509_new());
  if (!cert) return Fail(Err("allocating certificate"));
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the serial within 16 bytes in DER, with no leading zero byte: a
  // first byte of 0xf3 becomes 0x73.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Version numbers count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  // The subject must be complete by now, since a self-signed certificate copies it as its issuer.
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  // The list is flat, name then value: six strings give the pairs at 0, 2 and 4. A name left
  // without a value at the end is ignored.
  for (size_t i = 0; i + 1 < extensions.size(); i += 2) {
    int nid = OBJ_txt2nid(extensions[i].c_str());
    if (!AddExtension(cert.get(), signer, nid, extensions[i + 1])) {
      return Fail(Err("adding extension " + extensions[i]));
    }
  }
  // Signing comes last because the signature covers every field set above; a change afterwards
  // would invalidate it. The call returns the signature's size, and 0 on failure.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) return Fail(Err("signing certificate"));
  return cert;
}

}  // namespace

errutil::Result<TestCA> TestCA::Create(const std::string& name) {
  PKey key = NewKey();
  if (!key) return Fail(Err("generating CA key"));
  // With no issuer and its own key as the signing key, the certificate is self-signed. CA:TRUE and
  // keyCertSign let verifiers accept it as the signer of others.
  auto cert = NewCert(key.get(), name, nullptr, key.get(),
                      {"basicConstraints", "critical,CA:TRUE", "keyUsage",
                       "critical,keyCertSign,cRLSign", "subjectKeyIdentifier", "hash"});
  if (!cert) return Fail(cert.error());
  TestCA ca;
  ca.name_ = name;
  auto cert_pem = CertPem(cert->get());
  auto key_pem = KeyPem(key.get());
  if (!cert_pem || !key_pem) return Fail(Err("writing CA"));
  ca.ca_ = {*cert_pem, *key_pem};
  return ca;
}

errutil::Result<KeyPair> TestCA::Issue(const std::vector<std::string>& names) const {
  Bio cert_bio(BIO_new_mem_buf(ca_.cert_pem.data(), static_cast<int>(ca_.cert_pem.size())));
  Cert ca_cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  Bio key_bio(BIO_new_mem_buf(ca_.key_pem.data(), static_cast<int>(ca_.key_pem.size())));
  PKey ca_key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  // Covers both parses, as each gives null when its PEM text cannot be read.
  if (!ca_cert || !ca_key) return Fail(Err("reading CA"));

  std::string san;
  for (const std::string& n : names) {
    if (!san.empty()) san += ",";
    san += n.starts_with("IP:") ? n : "DNS:" + n;
  }
  PKey key = NewKey();
  if (!key) return Fail(Err("generating server key"));
  auto cert =
      NewCert(key.get(), names.empty() ? "server" : names.front(), ca_cert.get(), ca_key.get(),
              {"basicConstraints", "critical,CA:FALSE", "keyUsage", "critical,digitalSignature",
               "extendedKeyUsage", "serverAuth", "subjectAltName", san});
  if (!cert) return Fail(cert.error());
  auto cert_pem = CertPem(cert->get());
  auto key_pem = KeyPem(key.get());
  if (!cert_pem || !key_pem) return Fail(Err("writing server certificate"));
  return KeyPair{*cert_pem, *key_pem};
}

}  // namespace kolvarine::httptest
