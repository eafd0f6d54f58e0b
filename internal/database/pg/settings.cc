/*
 * Turns a connection URI, or the separate settings when there is none, into pool options for one
 * server, with the TLS keywords settled on the way. BuildPoolOptions first decodes and checks the
 * root certificate in memory, then collects the libpq keywords, and writes the certificate to disk
 * last, so a malformed URI leaves no file behind. The file is owned through a shared pointer that
 * travels in the options and is deleted with its last owner. Parse errors from libpq pass through
 * RedactPassword, which derives the strings to hide from the URI text itself, because that must
 * also work on a URI libpq could not parse.
 */
#include "internal/database/pg/settings.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include <libpq-fe.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace kolvarine::pg {
namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // The size test has to come first: std::equal reads as many characters of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char can hold, hence the
           // casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A private (0600) file holding the root certificate for libpq, removed when the
// last pool using it is gone.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  // Runs when the last shared_ptr goes, so libpq must have no further need of the path by then.
  ~TempFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

errutil::Result<std::shared_ptr<TempFile>> WritePrivateFile(std::string_view content) {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkstemp overwrites the six X characters in place, so
  // afterwards tmpl holds the real file name.
  std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/kolvarine-db-ca-XXXXXX";
  int fd = mkstemp(tmpl.data());  // creates the file 0600
  if (fd < 0)
    return errutil::Fail(errutil::Errorf("writing DB root certificate: {}", strerror(errno)));
  // Ownership is taken before the first write, so the error return in the loop also removes the
  // partly written file.
  auto file = std::make_shared<TempFile>(tmpl);
  size_t done = 0;
  // write may accept fewer bytes than asked, so the loop goes on from done; an interrupted call is
  // simply retried.
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return errutil::Fail(errutil::Errorf("writing DB root certificate: {}", strerror(errno)));
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  return file;
}

errutil::Result<std::string> DecodeBase64(std::string_view text) {
  std::string in;
  for (char c : text) {
    // Line breaks and blanks are dropped first, so wrapped base64 is accepted and the length test
    // counts real characters only.
    if (!std::isspace(static_cast<unsigned char>(c))) in += c;
  }
  if (in.size() % 4 != 0) return errutil::Fail(errutil::Err("illegal base64 data"));
  std::string out(in.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  if (n < 0) return errutil::Fail(errutil::Err("illegal base64 data"));
  // EVP_DecodeBlock counts the padding as data.
  size_t pad = 0;
  // Example: "TWE=" decodes to n = 3 with one padding character, so the result is resized to the 2
  // bytes "Ma".
  if (!in.empty() && in.back() == '=') ++pad;
  if (in.size() > 1 && in[in.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

bool HasCertificate(std::string_view pem) {
  // The BIO reads straight from pem without copying it, so pem has to outlive it. Only the first
  // certificate found is parsed.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return false;
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  bool ok = cert != nullptr;
  X509_free(cert);
  BIO_free(bio);
  return ok;
}

// The password as written in the URI (and its percent-decoded form).
std::vector<std::string> PasswordCandidates(std::string_view uri) {
  std::vector<std::string> out;
  size_t scheme = uri.find("://");
  if (scheme != std::string_view::npos) {
    std::string_view rest = uri.substr(scheme + 3);
    // The query is cut off before looking for '@', so one in a parameter cannot be taken for the
    // end of the user part. The last '@' is used, which keeps an unescaped '@' inside the
    // password.
    rest = rest.substr(0, rest.find('?'));
    size_t at = rest.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view userinfo = rest.substr(0, at);
      size_t colon = userinfo.find(':');
      if (colon != std::string_view::npos) out.emplace_back(userinfo.substr(colon + 1));
    }
  }
  // Covers the "host=h password=..." form as well as a password given as a URI query parameter.
  for (size_t pos = uri.find("password="); pos != std::string_view::npos;
       pos = uri.find("password=", pos + 1)) {
    std::string_view v = uri.substr(pos + 9);
    size_t end = v.find_first_of(" &'");
    out.emplace_back(v.substr(0, end));
  }
  // The count is fixed up front so that decoded forms appended below are not decoded again.
  size_t n = out.size();
  for (size_t i = 0; i < n; ++i) {
    std::string decoded;
    // This reference points into out, so it must not be used after the push_back that ends the
    // loop body.
    const std::string& s = out[i];
    for (size_t k = 0; k < s.size(); ++k) {
      // A '%' without two hex digits after it is kept literally. With "p%40ss", the digits "40"
      // give '@' and the result is "p@ss".
      if (s[k] == '%' && k + 2 < s.size() + 0 &&
          std::isxdigit(static_cast<unsigned char>(s[k + 1])) &&
          std::isxdigit(static_cast<unsigned char>(s[k + 2]))) {
        decoded += static_cast<char>(std::strtol(s.substr(k + 1, 2).c_str(), nullptr, 16));
        k += 2;
      } else {
        decoded += s[k];
      }
    }
    if (decoded != s) out.push_back(decoded);
  }
  // An empty candidate would match at every position and keep RedactPassword's replacement loop
  // from ending.
  std::erase_if(out, [](const std::string& s) { return s.empty(); });
  return out;
}

void SetKeyword(std::vector<std::pair<std::string, std::string>>& keywords, std::string_view key,
                std::string value) {
  // Dropping earlier entries first leaves exactly one pair for the key, whatever the URI had set.
  std::erase_if(keywords, [&](const auto& kv) { return kv.first == key; });
  keywords.emplace_back(std::string(key), std::move(value));
}

}  // namespace

std::string RedactPassword(std::string text, std::string_view uri) {
  auto candidates = PasswordCandidates(uri);
  // Longest first, so that a decoded form inside the raw one is not half-replaced.
  std::sort(candidates.begin(), candidates.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : candidates) {
    // The search resumes 5 characters on, the length of "xxxxx"; otherwise a password such as "x"
    // would match its own replacement forever.
    for (size_t pos = text.find(secret); pos != std::string::npos;
         pos = text.find(secret, pos + 5)) {
      text.replace(pos, secret.size(), "xxxxx");
    }
  }
  return text;
}

errutil::Result<PoolOptions> BuildPoolOptions(std::string_view uri, std::string_view root_cert,
                                              const Settings& fallback) {
  PoolOptions options;
  options.max_conns = fallback.max_conns;
  options.conn.connect_timeout = fallback.connect_timeout;

  std::string pem;
  if (!root_cert.empty()) {
    auto decoded = DecodeBase64(root_cert);
    if (!decoded)
      return errutil::Fail(errutil::Wrap(decoded.error(), "decoding DB_ROOT_CERT base64"));
    pem = std::move(*decoded);
    // From here on a non-empty pem means a usable certificate was given: input that decodes to
    // nothing fails this check as well.
    if (!HasCertificate(pem)) {
      OPENSSL_cleanse(pem.data(), pem.size());
      return errutil::Fail(errutil::Err("failed to parse DB root certificate PEM"));
    }
  }

  auto& keywords = options.conn.keywords;
  if (uri.empty()) {
    // No URI: the separate settings, never libpq's own defaults.
    auto add = [&](const char* key, const std::string& value) {
      // Empty settings are left out, so no keyword is ever passed with an empty value from here.
      if (!value.empty()) keywords.emplace_back(key, value);
    };
    add("host", fallback.host);
    add("port", fallback.port);
    add("user", fallback.user);
    add("password", fallback.password);
    add("dbname", fallback.name);
  } else {
    std::string text(uri);
    char* err = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(text.c_str(), &err);
    if (parsed == nullptr) {
      // The text is copied before libpq's buffer is freed; err stays null when libpq ran out of
      // memory.
      std::string message = err ? err : "out of memory";
      PQfreemem(err);
      while (!message.empty() && message.back() == '\n') message.pop_back();
      return errutil::Fail(
          errutil::Errorf("parsing connection URI: {}", RedactPassword(message, uri)));
    }
    for (PQconninfoOption* o = parsed; o->keyword != nullptr; ++o) {
      // libpq lists every option it knows, with a null val for those the URI did not set.
      if (o->val != nullptr) keywords.emplace_back(o->keyword, o->val);
    }
    PQconninfoFree(parsed);
  }

  std::string mode;
  for (const auto& [k, v] : keywords) {
    if (k == "sslmode") mode = v;
  }
  if (!pem.empty()) {
    auto file = WritePrivateFile(pem);
    // Wiped before the result is checked, so the success and failure paths both clear it.
    OPENSSL_cleanse(pem.data(), pem.size());
    if (!file) return errutil::Fail(file.error());
    // The certificate is given: TLS always, verified against it.
    SetKeyword(keywords, "sslmode",
               EqualsNoCase(mode, "verify-full") ? "verify-full" : "verify-ca");
    SetKeyword(keywords, "sslrootcert", (*file)->path());
    // Without this reference the file would be deleted on return, leaving sslrootcert pointing at
    // nothing.
    options.keep_alive = *file;
  } else if (EqualsNoCase(mode, "no-verify")) {
    // "no-verify" is not a mode libpq knows, so it is translated; other modes stay as written.
    SetKeyword(keywords, "sslmode", "require");
  }
  return options;
}

}  // namespace kolvarine::pg
