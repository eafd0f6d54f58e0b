#include "internal/database/redis/from_config.h"

#include <boost/url/parse.hpp>
#include <charconv>

namespace kolvarine::redis {

using errutil::Err;
using errutil::Errorf;
using errutil::Fail;
using errutil::Result;

namespace {

constexpr int kRetries = 3;
constexpr int kDefaultPort = 6379;

std::string JoinHostPort(const std::string& host, int64_t port) {
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// A host list entry without a port takes Redis's usual port.
std::vector<std::string> Addrs(const std::vector<config::RedisHostPort>& hosts) {
  std::vector<std::string> out;
  out.reserve(hosts.size());
  for (const auto& h : hosts)
    out.push_back(JoinHostPort(h.Host, h.Port == 0 ? kDefaultPort : h.Port));
  return out;
}

ClientOptions Base(std::string username, std::string_view password, bool tls) {
  ClientOptions o;
  o.conn.username = std::move(username);
  o.conn.password = Secret(password);
  o.conn.tls.enabled = tls;
  o.retry.max_retries = kRetries;
  return o;
}

}  // namespace

Result<URLOptions> ParseURL(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return Fail(Err("redis: invalid URL"));
  const auto& u = *parsed;
  URLOptions out;
  std::string scheme = u.scheme();
  if (scheme == "rediss") {
    out.client.conn.tls.enabled = true;
  } else if (scheme != "redis") {
    return Fail(Errorf("redis: invalid URL scheme {:?}: want redis or rediss", scheme));
  }
  if (u.host_type() == boost::urls::host_type::none || u.host_address().empty()) {
    return Fail(Err("redis: URL has no host"));
  }
  std::string host = u.host_address();
  int64_t port = kDefaultPort;
  if (u.has_port()) {
    std::string_view p = u.port();
    int64_t v = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
    if (p.empty() || ec != std::errc() || end != p.data() + p.size() || v < 1 || v > 65535) {
      return Fail(Err("redis: invalid port in URL"));
    }
    port = v;
  }
  out.addr = JoinHostPort(host, port);
  if (u.has_userinfo()) {
    out.client.conn.username = u.user();
    if (u.has_password()) {
      std::string pw = u.password();
      out.client.conn.password = Secret(pw);
      WipeString(pw);
    }
  }
  std::string path = u.path();
  if (!path.empty() && path != "/") {
    std::string_view db = std::string_view(path).substr(1);
    int v = -1;
    auto [end, ec] = std::from_chars(db.data(), db.data() + db.size(), v);
    if (ec != std::errc() || end != db.data() + db.size() || v < 0) {
      return Fail(Errorf("redis: invalid database number {:?} in URL", std::string(db)));
    }
    out.client.conn.db = v;
  }
  out.client.retry.max_retries = kRetries;
  return out;
}

Result<std::shared_ptr<Client>> NewClientFromEnvConfig(const config::Config& cfg) {
  if (!cfg.REDIS_URL.empty()) {
    auto u = ParseURL(cfg.REDIS_URL);
    if (!u) return Fail(errutil::Wrap(u.error(), "parsing REDIS_URL"));
    return NewClient(std::move(u->addr), std::move(u->client));
  }
  if (!cfg.ParsedRedisClusterHosts.empty()) {
    ClusterOptions o;
    o.addrs = Addrs(cfg.ParsedRedisClusterHosts);
    o.client = Base(cfg.REDIS_USERNAME, cfg.REDIS_PASSWORD, cfg.REDIS_CLUSTER_ENABLE_TLS);
    if (cfg.REDIS_CLUSTER_AWS_ELASTICACHE_DNS_LOOKUP_MODE) {
      // Bounded by the I/O time-out and the caller's context only.
      o.client.conn.dial_timeout = std::chrono::milliseconds(0);
    }
    return NewClusterClient(std::move(o));
  }
  if (!cfg.ParsedRedisSentinelHosts.empty()) {
    FailoverOptions o;
    o.master_name = cfg.REDIS_SENTINEL_MASTER_NAME;
    o.sentinel_addrs = Addrs(cfg.ParsedRedisSentinelHosts);
    o.sentinel_username = cfg.REDIS_SENTINEL_USERNAME;
    o.sentinel_password = Secret(cfg.REDIS_SENTINEL_PASSWORD);
    o.client = Base(cfg.REDIS_USERNAME, cfg.REDIS_PASSWORD, cfg.REDIS_SENTINEL_ENABLE_TLS);
    return NewFailoverClient(std::move(o));
  }
  return Fail(
      Err("no Redis configuration found: set REDIS_URL, REDIS_CLUSTER_HOSTS, or "
          "REDIS_SENTINEL_HOSTS"));
}

}  // namespace kolvarine::redis
