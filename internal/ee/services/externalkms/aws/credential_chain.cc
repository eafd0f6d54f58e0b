/*
 * Finds AWS credentials in two stages. LoadBaseConfig reads the environment and the shared profile
 * files into a BaseConfig and checks the container URL, without any network call.
 * ResolveCredentials then takes that config and uses the first source it holds: environment keys,
 * web identity, profile keys, container endpoint, and last the instance metadata service. Token
 * files are read during the second stage, so each call sees their current content. The configured
 * source is final: when it fails, its error is returned and no later source is tried.
 */
#include "internal/ee/services/externalkms/aws/credential_chain.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <openssl/crypto.h>

#include <boost/json/value.hpp>
#include <boost/url/parse.hpp>

#include "internal/ee/services/externalkms/aws/shared_files.h"
#include "internal/ee/services/externalkms/aws/sts.h"
#include "internal/libs/fn/fn.h"
#include "internal/libs/secretjson/secretjson.h"

namespace kolvarine::externalkms::aws {
namespace {

namespace json = boost::json;
using errutil::Err;
using errutil::Fail;
using errutil::Wrap;
using fn::TrimSpace;

constexpr std::chrono::milliseconds kMetadataTimeout{1000};
constexpr size_t kMaxFileBytes = 64 << 10;
constexpr size_t kMaxMetadataBytes = 64 << 10;
constexpr std::string_view kContainerHost = "http://169.254.170.2";
constexpr std::string_view kImdsBase = "http://169.254.169.254";

// The file at `path`, or nothing when there is none. Larger files than
// kMaxFileBytes are refused.
errutil::Result<std::optional<cipher::SecretBytes>> ReadSmallFile(const std::string& path) {
  // Cleared so that the ENOENT test below cannot see a value left by an earlier call.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return std::nullopt;
    return Fail(errutil::Errorf("reading {}: {}", path, std::strerror(errno)));
  }
  // One byte more than the limit, so that an oversized file shows itself: 65536 bytes are
  // accepted, while a count of 65537 means that the file is too large.
  cipher::SecretBytes out(kMaxFileBytes + 1);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  // A file shorter than the buffer sets the fail and eof bits, which is the normal case here; only
  // bad() means a real read error.
  if (in.bad()) return Fail(errutil::Errorf("reading {}: read error", path));
  const size_t n = static_cast<size_t>(in.gcount());
  if (n > kMaxFileBytes) return Fail(errutil::Errorf("reading {}: file too large", path));
  out.resize(n);
  return std::optional<cipher::SecretBytes>(std::move(out));
}

// An unset variable counts as false.
bool IsTrue(const std::optional<std::string>& v) { return v && fn::EqualFold(*v, "true"); }

// Plain HTTP goes only to loopback and the container agents' addresses.
errutil::Status CheckContainerURL(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return Fail(Err("container credentials URL is not a valid URL"));
  std::string scheme(parsed->scheme());
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "https") return {};
  // A plain HTTP URL with user information is refused even when its host is on the list.
  if (scheme == "http" && !parsed->has_userinfo()) {
    std::string host(parsed->host_address());
    // The "127." prefix counts only for a real IPv4 address; without the host type test, a DNS
    // name that begins with "127." would pass as loopback.
    const bool allowed =
        host == "localhost" || host == "::1" || host == "169.254.170.2" ||
        host == "169.254.170.23" || host == "fd00:ec2::23" ||
        (parsed->host_type() == boost::urls::host_type::ipv4 && host.starts_with("127."));
    if (allowed) return {};
  }
  return Fail(Err(
      "container credentials URL must use HTTPS, or plain HTTP to a loopback or container agent "
      "address"));
}

// Static keys of the profile, when it has them. A profile that configures
// another way to get credentials fails: this chain does not follow it.
errutil::Result<std::optional<Credentials>> ProfileKeys(const SharedProfile& p) {
  const cipher::SecretBytes* id = p.Get("aws_access_key_id");
  const cipher::SecretBytes* secret = p.Get("aws_secret_access_key");
  // Both keys must be present and not empty. They are looked at first, so a profile with static
  // keys is used even if it also names a role.
  if (id != nullptr && secret != nullptr && !id->empty() && !secret->empty()) {
    const cipher::SecretBytes* token = p.Get("aws_session_token");
    return std::optional<Credentials>(
        Credentials{std::string(id->view()), *secret, token ? *token : cipher::SecretBytes()});
  }
  for (std::string_view key : {"role_arn", "credential_process", "sso_session", "sso_start_url",
                               "web_identity_token_file"}) {
    if (p.Get(key) != nullptr) {
      return Fail(errutil::Errorf("shared profile {}: {} is not supported; give it static keys",
                                  p.name, key));
    }
  }
  // No keys and nothing unsupported, such as a profile that only sets a region: not an error, and
  // the chain goes on to its next source.
  return std::optional<Credentials>();
}

// Looks for the chosen profile in the credentials file and then in the config file, and fills
// base.profile from the first that has static keys. A file that does not exist is skipped.
errutil::Status LoadProfile(const Getenv& env, BaseConfig& base) {
  const std::optional<std::string> named = env("AWS_PROFILE");
  const std::string profile = named.value_or("default");
  std::string home = env("HOME").value_or("");
  struct File {
    std::string path;
    SharedFileKind kind;
  } files[] = {
      {env("AWS_SHARED_CREDENTIALS_FILE").value_or(home + "/.aws/credentials"),
       SharedFileKind::kCredentials},
      {env("AWS_CONFIG_FILE").value_or(home + "/.aws/config"), SharedFileKind::kConfig},
  };
  bool found = false;
  for (const File& f : files) {
    auto text = ReadSmallFile(f.path);
    if (!text) return Fail(text.error());
    if (!*text) continue;
    for (const SharedProfile& p : ParseSharedFile((*text)->view(), f.kind)) {
      if (p.name != profile) continue;
      found = true;
      auto keys = ProfileKeys(p);
      if (!keys) return Fail(keys.error());
      // The credentials file wins over the config file.
      if (*keys && !base.profile) base.profile = std::move(*keys);
    }
  }
  // Only a profile asked for by name must exist. With AWS_PROFILE unset, a missing "default"
  // section is an ordinary state, as on a host that uses instance metadata.
  if (named && !found)
    return Fail(errutil::Errorf("failed to get shared config profile, {}", profile));
  return {};
}

errutil::Result<Credentials> ReadCredentialJson(std::string_view source,
                                                const httpclient::Response& res) {
  boost::system::error_code ec;
  // The views that member returns point into v, so the secrets are copied into the result before v
  // goes out of scope.
  json::value v = secretjson::Parse(res.body.view(), ec);
  const json::object* o = ec ? nullptr : v.if_object();
  // Gives an empty view for a missing member, a member that is not a string and an answer that is
  // not an object, so one empty() test covers them all.
  auto member = [&](std::string_view name) -> std::string_view {
    const json::value* m = o ? o->if_contains(name) : nullptr;
    return m && m->is_string() ? std::string_view(m->get_string()) : std::string_view();
  };
  if (o == nullptr || member("AccessKeyId").empty() || member("SecretAccessKey").empty()) {
    return Fail(errutil::Errorf("{}: answer holds no credentials", source));
  }
  // Some sources send no Code, so a missing one is accepted. The text comes from the server, so it
  // goes into the error only as an excerpt.
  if (std::string_view code = member("Code"); !code.empty() && code != "Success") {
    return Fail(errutil::Errorf("{}: {}", source, httpclient::Excerpt(code, 100)));
  }
  return Credentials{std::string(member("AccessKeyId")),
                     cipher::SecretBytes(member("SecretAccessKey")),
                     cipher::SecretBytes(member("Token"))};
}

// Shared by the container and instance metadata calls: a one-second timeout, a 64 KiB limit on the
// answer, and plain HTTP allowed.
httpclient::Request MetadataRequest(std::string method, std::string url) {
  return httpclient::Request{.method = std::move(method),
                             .url = std::move(url),
                             .timeout = kMetadataTimeout,
                             .max_response_bytes = kMaxMetadataBytes,
                             .plain_http = true};
}

errutil::Result<Credentials> FromWebIdentity(const context::Context& ctx, httpclient::Client& http,
                                             const BaseConfig::WebIdentity& w,
                                             std::string_view region) {
  auto token = ReadSmallFile(w.token_file);
  if (!token) return Fail(Wrap(token.error(), "web identity token"));
  // A missing file and one that holds only white space get the same error, before any request is
  // made.
  if (!*token || TrimSpace((*token)->view()).empty()) {
    return Fail(Err("web identity token: the token file is missing or empty"));
  }
  // Token files often end in a newline, which must not become part of the token.
  cipher::SecretBytes trimmed(TrimSpace((*token)->view()));
  AssumeRoleInput input{.role_arn = w.role_arn,
                        .external_id = "",
                        .session_name = w.session_name.empty()
                                            ? DefaultSessionName(std::chrono::system_clock::now())
                                            : w.session_name};
  return AssumeRoleWithWebIdentity(ctx, http, region, input, trimmed);
}

errutil::Result<Credentials> FromContainer(const context::Context& ctx, httpclient::Client& http,
                                           const BaseConfig::Container& c) {
  httpclient::Request req = MetadataRequest("GET", c.url);
  // MetadataRequest allows plain HTTP; that is taken back here for an HTTPS endpoint.
  req.plain_http = c.url.starts_with("http:");
  cipher::SecretBytes token = c.token;
  // A token file takes precedence over the token from the environment. Reading it on each call
  // picks up a token that has been rotated.
  if (!c.token_file.empty()) {
    auto file = ReadSmallFile(c.token_file);
    if (!file) return Fail(Wrap(file.error(), "container credentials"));
    if (!*file) return Fail(Err("container credentials: the authorization token file is missing"));
    token = cipher::SecretBytes(TrimSpace((*file)->view()));
  }
  if (!token.empty()) req.headers.emplace_back("Authorization", std::string(token.view()));
  auto res = http.Do(ctx, req);
  if (!res) return Fail(Wrap(res.error(), "container credentials"));
  if (res->status != 200) {
    return Fail(errutil::Errorf("container credentials: status {}", res->status));
  }
  return ReadCredentialJson("container credentials", *res);
}

// The name comes from a server's answer and is appended to a URL path, so characters such as "/",
// "?" and "%" are refused. An HTML page sent in place of a role name fails here too.
bool IsRoleName(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) &&
        std::string_view("+=,.@_-").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Takes three requests in a fixed order: a PUT for a session token, a GET for the role name and a
// GET for that role's keys. Both GETs must carry the token from the first.
errutil::Result<Credentials> FromInstanceMetadata(const context::Context& ctx,
                                                  httpclient::Client& http) {
  httpclient::Request put = MetadataRequest("PUT", std::string(kImdsBase) + "/latest/api/token");
  // The token is asked to live 21600 seconds, which is six hours; it is used only within this
  // call.
  put.headers.emplace_back("X-aws-ec2-metadata-token-ttl-seconds", "21600");
  auto token = http.Do(ctx, put);
  if (!token) return Fail(token.error());
  if (token->status != 200 || token->body.empty()) {
    return Fail(errutil::Errorf("metadata token: status {}", token->status));
  }
  const std::string token_text(TrimSpace(token->body.view()));
  const std::string base = std::string(kImdsBase) + "/latest/meta-data/iam/security-credentials/";

  httpclient::Request list = MetadataRequest("GET", base);
  list.headers.emplace_back("X-aws-ec2-metadata-token", token_text);
  auto roles = http.Do(ctx, list);
  if (!roles) return Fail(roles.error());
  if (roles->status != 200)
    return Fail(errutil::Errorf("no EC2 IMDS role found: status {}", roles->status));
  std::string_view role = TrimSpace(roles->body.view());
  // Only the first line counts if several are listed. Without a newline, find gives npos and
  // substr keeps the whole text.
  role = TrimSpace(role.substr(0, role.find('\n')));
  if (!IsRoleName(role)) return Fail(Err("no EC2 IMDS role found"));

  httpclient::Request get = MetadataRequest("GET", base + std::string(role));
  get.headers.emplace_back("X-aws-ec2-metadata-token", token_text);
  auto creds = http.Do(ctx, get);
  if (!creds) return Fail(creds.error());
  if (creds->status != 200)
    return Fail(errutil::Errorf("instance credentials: status {}", creds->status));
  return ReadCredentialJson("instance credentials", *creds);
}

}  // namespace

// A variable that is set but empty is reported as unset, so an empty AWS_PROFILE means the default
// profile and an empty key does not select the environment source.
Getenv ProcessEnvironment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr || *v == '\0') return std::nullopt;
    // Copied at once, because a later change to the environment can invalidate the pointer from
    // getenv.
    return std::string(v);
  };
}

errutil::Result<BaseConfig> LoadBaseConfig(const Getenv& env) {
  BaseConfig base;
  auto id = env("AWS_ACCESS_KEY_ID");
  auto secret = env("AWS_SECRET_ACCESS_KEY");
  // One key without the other is ignored, and the later sources are considered.
  if (id && secret) {
    auto token = env("AWS_SESSION_TOKEN");
    base.environment = Credentials{*id, cipher::SecretBytes(std::string_view(*secret)),
                                   cipher::SecretBytes(std::string_view(token.value_or("")))};
    // Wipes the local copies once SecretBytes holds the values; the process environment itself is
    // not changed.
    OPENSSL_cleanse(secret->data(), secret->size());
    if (token) OPENSSL_cleanse(token->data(), token->size());
  }
  auto role = env("AWS_ROLE_ARN");
  auto token_file = env("AWS_WEB_IDENTITY_TOKEN_FILE");
  // Web identity needs both the role and the token file; the session name is optional and gets a
  // default when the credentials are fetched.
  if (role && token_file) {
    base.web_identity =
        BaseConfig::WebIdentity{*role, *token_file, env("AWS_ROLE_SESSION_NAME").value_or("")};
  }
  KV_RETURN_IF_ERROR(LoadProfile(env, base));

  std::string url;
  if (auto relative = env("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI")) {
    // The value is joined directly to the host, so without the leading slash a text such as
    // ".example" would change the host name itself.
    if (!relative->starts_with("/")) {
      return Fail(Err("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI must start with '/'"));
    }
    url = std::string(kContainerHost) + *relative;
  } else if (auto full = env("AWS_CONTAINER_CREDENTIALS_FULL_URI")) {
    KV_RETURN_IF_ERROR(CheckContainerURL(*full));
    url = *full;
  }
  if (!url.empty()) {
    BaseConfig::Container c{
        .url = url,
        .token_file = env("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE").value_or(""),
        .token = {}};
    // Stored even when a token file is also named; FromContainer decides between them.
    if (auto token = env("AWS_CONTAINER_AUTHORIZATION_TOKEN")) {
      c.token = cipher::SecretBytes(std::string_view(*token));
      OPENSSL_cleanse(token->data(), token->size());
    }
    base.container = std::move(c);
  }
  base.imds_enabled = !IsTrue(env("AWS_EC2_METADATA_DISABLED"));
  return base;
}

errutil::Result<Credentials> ResolveCredentials(const context::Context& ctx,
                                                httpclient::Client& http, const BaseConfig& base,
                                                std::string_view region) {
  // Static keys are returned as copies, so the same base can be resolved again later.
  if (base.environment) return *base.environment;
  if (base.web_identity) return FromWebIdentity(ctx, http, *base.web_identity, region);
  if (base.profile) return *base.profile;
  if (base.container) return FromContainer(ctx, http, *base.container);
  // Reached only when no other source is configured, so the error can name everything that was
  // looked at.
  if (!base.imds_enabled) {
    return Fail(
        Err("no AWS credentials found in the environment, shared files or container settings, and "
            "instance metadata is disabled"));
  }
  auto imds = FromInstanceMetadata(ctx, http);
  if (!imds) return Fail(Wrap(imds.error(), "no AWS credentials found; instance metadata"));
  return imds;
}

}  // namespace kolvarine::externalkms::aws
