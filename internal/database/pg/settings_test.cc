/*
 * Checks the options built from URIs, certificates and separate settings without contacting a
 * server. The certificate cases encode a PEM generated in the process, pass it through
 * BuildPoolOptions, and look at both the resulting keywords and the file that sslrootcert names.
 * That file exists only while the options do, so tests that stat it must keep the result in scope.
 */
#include "internal/database/pg/settings.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "internal/database/pg/pgtest/pgtest.h"

namespace kolvarine::pg {
namespace {

// A fresh self-signed certificate in PEM text (only parsed here, never used to
// connect).
std::string SelfSignedPem() {
  // One key both provides the public key and signs, and the issuer is set to the subject name,
  // which makes the certificate self-signed. It is valid for 3600 seconds from now.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("test root"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  X509_sign(cert, key, EVP_sha256());
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // data points into the BIO's own memory, so the string has to be copied out before BIO_free.
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  return pem;
}

const std::string& Pem() {
  // Generated on first use and shared by the later calls; it is never deleted, so the reference
  // stays valid until exit.
  static const std::string* pem = new std::string(SelfSignedPem());
  return *pem;
}

std::map<std::string, std::string> Keywords(const PoolOptions& o) {
  std::map<std::string, std::string> m;
  // If a keyword appeared twice, the later value would win here.
  for (const auto& [k, v] : o.conn.keywords) m[k] = v;
  return m;
}

TEST(BuildPoolOptionsTest, RootCertificateErrors) {
  Settings s;
  // Without its space the text has 13 characters, not a multiple of 4, so the length test already
  // rejects it.
  auto bad = BuildPoolOptions("postgres://u@h/db", "!!not base64!!", s);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "decoding DB_ROOT_CERT base64: illegal base64 data");
  // Valid base64 this time, so the failure comes from the certificate check instead.
  auto empty = BuildPoolOptions("postgres://u@h/db", pgtest::Base64("no certificate here"), s);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Text(), "failed to parse DB root certificate PEM");
}

TEST(BuildPoolOptionsTest, UnparsableUriHidesItsPassword) {
  // The unknown parameter "bogus" makes libpq refuse the URI, although the user part is well
  // formed.
  auto r = BuildPoolOptions("postgres://u:s3cret-pw@h:5432/db?bogus=1", "", Settings{});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text().rfind("parsing connection URI: ", 0), 0u) << r.error().Text();
  EXPECT_EQ(r.error().Text().find("s3cret-pw"), std::string::npos) << r.error().Text();
}

TEST(BuildPoolOptionsTest, TlsModes) {
  struct Case {
    std::string uri;
    bool with_cert;
    std::string want_mode;  // "" when none is set
  };
  // Without a certificate only "no-verify" is rewritten, in any letter case. With one, every mode
  // becomes "verify-ca" except "verify-full", even "disable".
  const Case cases[] = {
      {"postgres://u@h/db", false, ""},
      {"postgres://u@h/db?sslmode=require", false, "require"},
      {"postgres://u@h/db?sslmode=NO-VERIFY", false, "require"},
      {"postgres://u@h/db?sslmode=disable", false, "disable"},
      {"postgres://u@h/db", true, "verify-ca"},
      {"postgres://u@h/db?sslmode=require", true, "verify-ca"},
      {"postgres://u@h/db?sslmode=Verify-Full", true, "verify-full"},
      {"postgres://u@h/db?sslmode=disable", true, "verify-ca"},
  };
  for (const Case& c : cases) {
    auto o = BuildPoolOptions(c.uri, c.with_cert ? pgtest::Base64(Pem()) : "", Settings{});
    ASSERT_TRUE(o.has_value()) << c.uri << ": " << o.error().Text();
    auto k = Keywords(*o);
    EXPECT_EQ(k.contains("sslmode") ? k["sslmode"] : "", c.want_mode) << c.uri;
    if (c.with_cert) {
      ASSERT_TRUE(k.contains("sslrootcert")) << c.uri;
      struct stat st {};
      // o is still alive here, and with it the certificate file.
      ASSERT_EQ(stat(k["sslrootcert"].c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
}

TEST(BuildPoolOptionsTest, CertificateFileLivesAsLongAsTheOptions) {
  std::string path;
  {
    auto o = BuildPoolOptions("postgres://u@h/db", pgtest::Base64(Pem()), Settings{});
    ASSERT_TRUE(o.has_value()) << o.error().Text();
    // The path is copied out so that it can be looked up after the options are gone.
    path = Keywords(*o)["sslrootcert"];
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // readable by this user only
  }
  struct stat st {};
  // Leaving the block destroyed the options, the last owner of the file, so stat must now fail.
  EXPECT_NE(stat(path.c_str(), &st), 0);
}

TEST(BuildPoolOptionsTest, SeparateSettingsStayValuesWithoutUri) {
  Settings s;
  s.host = "db.internal";
  s.port = "5432";
  s.user = "app user";
  // The quote, spaces and "key=value" pieces would change the meaning of a joined connection
  // string. As separate pairs they must come back unchanged.
  s.password = "pw' host=evil.example sslmode=disable";
  s.name = "kolvarine dbname=other";
  auto o = BuildPoolOptions("", "", s);
  ASSERT_TRUE(o.has_value()) << o.error().Text();
  auto k = Keywords(*o);
  EXPECT_EQ(k["host"], "db.internal");
  EXPECT_EQ(k["user"], "app user");
  EXPECT_EQ(k["password"], s.password);
  EXPECT_EQ(k["dbname"], s.name);
  // Neither the password's "sslmode=disable" nor anything else may have produced this keyword.
  EXPECT_FALSE(k.contains("sslmode"));
  EXPECT_EQ(o->max_conns, 10);
}

TEST(RedactPasswordTest, RawAndDecodedForms) {
  // "p%40ss" is the form in the URI and "p@ss" its decoded form; both have to be hidden.
  EXPECT_EQ(RedactPassword("failed for p%40ss and p@ss", "postgres://u:p%40ss@h/db"),
            "failed for xxxxx and xxxxx");
  EXPECT_EQ(RedactPassword("bad pw=hunter2", "host=h password=hunter2 user=u"), "bad pw=xxxxx");
  // A URI without a password gives no candidates, so the text passes through untouched.
  EXPECT_EQ(RedactPassword("nothing", "postgres://u@h/db"), "nothing");
}

}  // namespace
}  // namespace kolvarine::pg
