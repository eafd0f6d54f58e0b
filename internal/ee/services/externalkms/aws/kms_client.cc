/*
 * Carries out KMS Encrypt and Decrypt, each as one signed JSON POST, and turns the answer into
 * bytes or an error. Both operations hand their member names to Call, which builds the body, has
 * SignedPost sign it, sends it and takes one base64 member out of the answer. The request body and
 * the decoded result are held in SecretBytes; Encrypt copies its result into plain Bytes, since
 * ciphertext needs no such care.
 */
#include "internal/ee/services/externalkms/aws/kms_client.h"

#include <boost/json/value.hpp>

#include "internal/ee/services/externalkms/aws/region.h"
#include "internal/ee/services/externalkms/aws/sigv4.h"
#include "internal/libs/base64/base64.h"
#include "internal/libs/jsonenc/jsonenc.h"
#include "internal/libs/secretjson/secretjson.h"

namespace kolvarine::externalkms::aws {
namespace {

namespace json = boost::json;
using errutil::Fail;

// A member that is a string, or "".
std::string_view StringMember(const json::value& v, std::string_view name) {
  const json::object* o = v.if_object();
  if (o == nullptr) return {};
  const json::value* m = o->if_contains(name);
  if (m == nullptr || !m->is_string()) return {};
  return m->get_string();
}

}  // namespace

std::string_view ErrorTypeName(std::string_view raw) {
  // The ':' cut has to come first, because the text after it may hold a '#' of its own:
  // "FooError:a#b" gives "FooError", while cutting at '#' first would give "b". The result is a
  // view into raw and lives no longer than it does.
  raw = raw.substr(0, raw.find(':'));
  if (size_t hash = raw.find('#'); hash != std::string_view::npos) raw.remove_prefix(hash + 1);
  return raw;
}

errutil::Result<cipher::Bytes> KmsClient::Encrypt(const context::Context& ctx,
                                                  std::string_view key_id,
                                                  std::span<const uint8_t> plaintext) {
  auto blob = Call(ctx, "Encrypt", key_id, "Plaintext", plaintext, "CiphertextBlob");
  if (!blob) return Fail(blob.error());
  return cipher::Bytes(blob->data(), blob->data() + blob->size());
}

errutil::Result<cipher::SecretBytes> KmsClient::Decrypt(const context::Context& ctx,
                                                        std::string_view key_id,
                                                        std::span<const uint8_t> ciphertext) {
  return Call(ctx, "Decrypt", key_id, "CiphertextBlob", ciphertext, "Plaintext");
}

errutil::Result<cipher::SecretBytes> KmsClient::Call(
    const context::Context& ctx, std::string_view operation, std::string_view key_id,
    std::string_view blob_member, std::span<const uint8_t> blob, std::string_view answer_member) {
  std::string head = "{\"KeyId\":";
  jsonenc::AppendString(head, key_id);
  // Only key_id is escaped; blob_member is pasted in as it is, so it must stay a plain literal as
  // in the two callers.
  head += ",\"" + std::string(blob_member) + "\":\"";
  cipher::SecretBytes body(std::string_view{head});
  const size_t at = body.size();
  // The blob is encoded straight into the grown buffer behind the head, so a plaintext never
  // passes through an ordinary string. For 32 bytes the buffer grows by 44 characters.
  body.resize(at + base64::EncodedSize(blob.size()));
  base64::EncodeTo(blob, reinterpret_cast<char*>(body.data()) + at);
  body.Append("\"}");

  httpclient::Request req = SignedPost(ServiceHost("kms", region_), region_, "kms", credentials_,
                                       {{"Content-Type", "application/x-amz-json-1.1"},
                                        {"X-Amz-Target", "TrentService." + std::string(operation)}},
                                       std::move(body), std::chrono::system_clock::now());
  auto res = http_.Do(ctx, req);
  if (!res) return Fail(res.error());

  boost::system::error_code ec;
  // Parsed before the status is looked at, since a failed request may also explain itself in JSON.
  // There a parse error only costs detail; with status 200 it is an error itself.
  json::value answer = secretjson::Parse(res->body.view(), ec);  // holds the plaintext
  if (res->status != 200) {
    std::string_view type = ErrorTypeName(res->HeaderValue("X-Amzn-Errortype"));
    if (type.empty() && !ec) {
      type = ErrorTypeName(StringMember(answer, "__type"));
      if (type.empty()) type = ErrorTypeName(StringMember(answer, "code"));
    }
    std::string message;
    if (!ec) {
      std::string_view m = StringMember(answer, "message");
      if (m.empty()) m = StringMember(answer, "Message");
      if (!m.empty()) message = ": " + httpclient::Excerpt(m);
    }
    return Fail(errutil::Errorf("KMS {}: status {}: {}{}", operation, res->status,
                                type.empty() ? "unknown error" : httpclient::Excerpt(type, 100),
                                message));
  }
  if (ec) return Fail(errutil::Errorf("KMS {}: answer is not JSON", operation));
  auto decoded = base64::DecodeStrict(StringMember(answer, answer_member));
  if (!decoded) {
    return Fail(errutil::Wrapf(decoded.error(), "KMS {}: reading {}", operation, answer_member));
  }
  // StringMember yields "" for a member that is missing or not a string, so an empty value is
  // refused here instead of being returned as a result.
  if (decoded->empty()) {
    return Fail(errutil::Errorf("KMS {}: answer has no {}", operation, answer_member));
  }
  return decoded;
}

}  // namespace kolvarine::externalkms::aws
