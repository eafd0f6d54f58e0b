/*
 * Decodes the JSON settings of an external key into AwsConfig or GcpConfig. Each decoder parses
 * the whole document, then describes its records as lists of Field, each tying a name to a setter
 * that writes into the config being built. DecodeObject matches members to fields and runs the
 * setters; a setter made by Object calls DecodeObject again for a nested record. Only JSON shape
 * and types are checked, so missing fields stay empty and their meaning is left to the caller.
 */
#include "internal/ee/services/externalkms/inputs.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string_view>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/json/value.hpp>

#include "internal/libs/secretjson/secretjson.h"

namespace kolvarine::externalkms {
namespace {

namespace json = boost::json;
using errutil::Err;
using errutil::Fail;
using errutil::Status;

std::string_view KindName(const json::value& v) {
  switch (v.kind()) {
    case json::kind::bool_:
      return "a boolean";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_:
      return "a number";
    case json::kind::array:
      return "an array";
    case json::kind::object:
      return "an object";
    default:
      return "a string";
  }
}

// One field of a record: its name and how a JSON value is stored into it.
// `path` names the field in error texts.
struct Field {
  // A view, so the name must outlive the Field; the decoders here pass literals.
  std::string_view name;
  std::function<Status(const json::value&, const std::string& path)> set;
};

// Walks the document's members rather than the fields, so an absent field is not an error. When
// "AwsRegion" and "awsRegion" both occur, both set the same field and the later one wins.
Status DecodeObject(const json::value& v, const std::string& path,
                    std::initializer_list<Field> fields) {
  if (!v.is_object()) {
    return Fail(Err((path.empty() ? std::string("value") : path) + ": expected an object, got " +
                    std::string(KindName(v))));
  }
  for (const auto& member : v.get_object()) {
    if (member.value().is_null()) continue;  // leaves the field as it is
    const std::string_view key = member.key();
    // An exact match first, then one that differs only in letter case.
    const Field* field = nullptr;
    // This pass covers every field before case is ignored, so an exact name always beats a near
    // match.
    for (const Field& f : fields) {
      if (f.name == key) field = &f;
    }
    for (const Field& f : fields) {
      if (field == nullptr && boost::algorithm::iequals(f.name, key)) field = &f;
    }
    if (field == nullptr) continue;
    // The path uses the declared name, not the spelling in the document:
    // {"credential":{"PRIVATE_KEY":5}} reports "Credential.private_key: expected a string, got a
    // number".
    const std::string sub =
        path.empty() ? std::string(field->name) : path + "." + std::string(field->name);
    // The first failure ends decoding. Fields set before it keep their values, but the decoders
    // then return the error and drop the config.
    KV_RETURN_IF_ERROR(field->set(member.value(), sub));
  }
  return {};
}

Status ExpectString(const json::value& v, const std::string& path) {
  if (v.is_string()) return {};
  return Fail(Err(path + ": expected a string, got " + std::string(KindName(v))));
}

// The setter keeps a reference to `out`, so the Field must not outlive it. The decoders use their
// Fields only while their local config is alive.
Field Text(std::string_view name, std::string& out) {
  return {name, [&out](const json::value& v, const std::string& path) -> Status {
            KV_RETURN_IF_ERROR(ExpectString(v, path));
            out.assign(v.get_string().begin(), v.get_string().end());
            return {};
          }};
}

Field Secret(std::string_view name, cipher::SecretBytes& out) {
  return {name, [&out](const json::value& v, const std::string& path) -> Status {
            KV_RETURN_IF_ERROR(ExpectString(v, path));
            // Built directly from the parsed string, so no ordinary std::string ever holds the
            // secret.
            out = cipher::SecretBytes(std::string_view(v.get_string()));
            return {};
          }};
}

// `decode` receives the path of this field, which lets errors inside the nested record name their
// full position.
Field Object(std::string_view name,
             std::function<Status(const json::value&, const std::string&)> decode) {
  return {name, std::move(decode)};
}

// Parses `bytes` as one JSON document, in wiped memory. The parser's own message
// names what went wrong, never the text it read.
errutil::Result<json::value> Parse(std::span<const uint8_t> bytes) {
  boost::system::error_code ec;
  size_t read = 0;
  json::value doc =
      secretjson::Parse({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, ec, &read);
  // `read` supplies the byte offset for the message, which tells where parsing stopped without
  // quoting the input.
  if (ec) return Fail(errutil::Errorf("invalid JSON at byte {}: {}", read, ec.message()));
  return doc;
}

}  // namespace

errutil::Result<AwsConfig> DecodeAwsConfig(std::span<const uint8_t> bytes) {
  auto doc = Parse(bytes);
  if (!doc) return Fail(doc.error());
  AwsConfig c;
  // Captures the config by reference and runs only inside the DecodeObject call below, through
  // `credential`.
  auto data = [&c](const json::value& v, const std::string& path) {
    AwsCredentialData& d = c.Credential.Data;
    return DecodeObject(v, path,
                        {Text("AccessKey", d.AccessKey), Secret("SecretKey", d.SecretKey),
                         Text("AssumeRoleArn", d.AssumeRoleArn), Text("ExternalID", d.ExternalID)});
  };
  auto credential = [&](const json::value& v, const std::string& path) {
    return DecodeObject(v, path, {Text("Type", c.Credential.Type), Object("Data", data)});
  };
  // The empty path marks the top level, so names there carry no leading dot.
  KV_RETURN_IF_ERROR(DecodeObject(*doc, "",
                                  {Object("Credential", credential), Text("AwsRegion", c.AwsRegion),
                                   Text("KmsKeyID", c.KmsKeyID)}));
  return c;
}

errutil::Result<GcpConfig> DecodeGcpConfig(std::span<const uint8_t> bytes) {
  auto doc = Parse(bytes);
  if (!doc) return Fail(doc.error());
  GcpConfig c;
  // The key file's fields are all optional at this stage; OpenServiceAccount later rejects a wrong
  // type or an empty client_email.
  auto credential = [&c](const json::value& v, const std::string& path) {
    GcpCredential& k = c.Credential;
    return DecodeObject(
        v, path,
        {Text("type", k.type), Text("project_id", k.project_id),
         Text("private_key_id", k.private_key_id), Secret("private_key", k.private_key),
         Text("client_email", k.client_email), Text("client_id", k.client_id),
         Text("auth_uri", k.auth_uri), Text("token_uri", k.token_uri),
         Text("auth_provider_x509_cert_url", k.auth_provider_x509_cert_url),
         Text("client_x509_cert_url", k.client_x509_cert_url),
         Text("universe_domain", k.universe_domain)});
  };
  KV_RETURN_IF_ERROR(DecodeObject(*doc, "",
                                  {Object("Credential", credential), Text("GcpRegion", c.GcpRegion),
                                   Text("KeyName", c.KeyName)}));
  return c;
}

}  // namespace kolvarine::externalkms
