// KMS keys: creating internal ones, reading their key material, and decrypting a
// blob by the id of the key that protects it.

#include <mutex>
#include <shared_mutex>
#include <utility>

#include <fmt/format.h>

#include "internal/database/pg/db.h"
#include "internal/libs/errutil/error.h"
#include "internal/services/kms/service.h"
#include "internal/services/kms/versioned_blob.h"

namespace kolvarine::kms {
namespace {

using errutil::Err;
using errutil::Fail;
using errutil::Wrap;

// In bytes, the key length AES-256 takes. Wrapped under the root key, the material is stored as 60
// bytes, 28 more than this.
constexpr size_t kKeyMaterialSize = 32;
// The only algorithm the decrypt paths accept. The INSERT in createKmsKeyWithInternal spells the
// same text as a literal, so a change here must be made there too.
constexpr std::string_view kInternalAlgorithm = "aes-256-gcm";
// An organisation's default key may itself be external; the chain is cut here.
constexpr int kMaxDecryptDepth = 3;

// 8 lower-case hexadecimal characters from 4 random bytes.
errutil::Result<std::string> generateRandomKeyName() {
  // The 02 in the format keeps leading zeros, so the length is fixed: bytes 0a ff 00 1c give
  // "0aff001c".
  auto bytes = cipher::RandomBytes(4);
  if (!bytes) return Fail(Wrap(bytes.error(), "generating key name"));
  return fmt::format("{:02x}{:02x}{:02x}{:02x}", bytes->data()[0], bytes->data()[1],
                     bytes->data()[2], bytes->data()[3]);
}

// The columns of a key and of whichever internal or external row it has.
struct kmsKeyRow {
  uuid::UUID ID;
  uuid::UUID OrgID;
  // The fields from here down are optional because the LEFT JOINs yield NULL for a key that lacks
  // the matching row.
  std::optional<uuid::UUID> InternalID;
  std::optional<cipher::Bytes> EncryptedKey;
  std::optional<std::string> EncryptionAlgorithm;
  std::optional<uuid::UUID> ExternalID;
  std::optional<std::string> Provider;
  std::optional<cipher::Bytes> EncryptedProviderInputs;
};

// The LEFT JOINs keep a key that has neither kind of row. A missing key (no row) and a key without
// an association (NULL columns) therefore end in different errors.
constexpr std::string_view kKeyQuery = R"(SELECT k.id, k."orgId",
  i.id AS "internalId", i."encryptedKey", i."encryptionAlgorithm",
  e.id AS "externalId", e.provider, e."encryptedProviderInputs"
FROM kms_keys k
LEFT JOIN internal_kms i ON i."kmsKeyId" = k.id
LEFT JOIN external_kms e ON e."kmsKeyId" = k.id
WHERE k.id = @kmsKeyID)";

// Returns the lookup error as it is; each caller adds its own method name and the key id.
errutil::Result<kmsKeyRow> findKmsKey(const context::Context& ctx, pg::Querier& q,
                                      const uuid::UUID& key_id) {
  auto r = q.QueryRow(ctx, kKeyQuery, {{"kmsKeyID", key_id}});
  if (!r) return Fail(r.error());
  kmsKeyRow row;
  pg::RowReader reader(*r);
  reader.Read("id", row.ID)
      .Read("orgId", row.OrgID)
      .Read("internalId", row.InternalID)
      .Read("encryptedKey", row.EncryptedKey)
      .Read("encryptionAlgorithm", row.EncryptionAlgorithm)
      .Read("externalId", row.ExternalID)
      .Read("provider", row.Provider)
      .Read("encryptedProviderInputs", row.EncryptedProviderInputs);
  // The chained reads are checked once, here; a row must not be used before its status is known.
  KV_RETURN_IF_ERROR(reader.status());
  return row;
}

Err NoAssociation(const uuid::UUID& key_id) {
  return errutil::Errorf("KMS: key {} has no internal or external KMS association",
                         key_id.String());
}

}  // namespace

// Returns a copy made under the shared lock, so callers run their queries and cryptography without
// holding mu_. An empty result means the root key is not loaded, and callers test for that first.
cipher::SecretBytes Service::getRootKey() const {
  std::shared_lock lock(mu_);
  return rootEncryptionKey_;
}

// Makes random material and returns it only in wrapped form, encrypted under the root key. Nothing
// is written here; the blob is meant for createKmsKeyWithInternal.
errutil::Result<cipher::Bytes> Service::generateEncryptedKeyMaterial() {
  cipher::SecretBytes root = getRootKey();
  if (root.empty()) return Fail(Err("KMS: root key not loaded"));
  auto material = cipher::RandomBytes(kKeyMaterialSize);
  if (!material) return Fail(Wrap(material.error(), "KMS: generating key material"));
  auto blob = cipher::SymmetricEncrypt(material->span(), root.span());
  if (!blob) return Fail(Wrap(blob.error(), "KMS: encrypting key material"));
  return blob;
}

// `encrypted_key` must already be wrapped, as generateEncryptedKeyMaterial returns it, because it
// is stored unchanged. Both inserts run on `q`: pass a transaction, so that a failure of the
// second does not leave a key row without its material.
errutil::Result<uuid::UUID> Service::createKmsKeyWithInternal(
    const context::Context& ctx, pg::Querier& q, std::span<const uint8_t> encrypted_key,
    const uuid::UUID& org_id) {
  auto name = generateRandomKeyName();
  if (!name) return Fail(Wrap(name.error(), "inserting kms_keys"));
  auto key = q.QueryRow(ctx,
                        R"(INSERT INTO kms_keys (name, "orgId", "isReserved", "keyUsage")
VALUES (@name, @orgID, true, 'encrypt-decrypt') RETURNING id)",
                        {{"name", *name}, {"orgID", org_id}});
  if (!key) return Fail(Wrap(key.error(), "inserting kms_keys"));
  auto key_id = key->Get<uuid::UUID>("id");
  if (!key_id) return Fail(Wrap(key_id.error(), "inserting kms_keys"));

  auto internal = q.Exec(
      ctx,
      R"(INSERT INTO internal_kms ("encryptedKey", "encryptionAlgorithm", version, "kmsKeyId")
VALUES (@encryptedKey, 'aes-256-gcm', 1, @kmsKeyID))",
      {{"encryptedKey", cipher::Bytes(encrypted_key.begin(), encrypted_key.end())},
       {"kmsKeyID", *key_id}});
  if (!internal) return Fail(Wrap(internal.error(), "inserting internal_kms"));
  return *key_id;
}

// Reads through the replica handle, which does not see rows of a transaction still open. For
// those, call the overload below with that transaction.
errutil::Result<cipher::SecretBytes> Service::decryptInternalKmsKey(const context::Context& ctx,
                                                                    const uuid::UUID& key_id) {
  return decryptInternalKmsKey(ctx, db_->Replica(), key_id);
}

errutil::Result<cipher::SecretBytes> Service::decryptInternalKmsKey(const context::Context& ctx,
                                                                    pg::Querier& q,
                                                                    const uuid::UUID& key_id) {
  auto row = findKmsKey(ctx, q, key_id);
  if (!row) {
    return Fail(errutil::DatabaseErr("Failed to find KMS key")
                    .WithErrf(row.error(), "decryptInternalKmsKey(kmsKeyId={})", key_id.String()));
  }
  // Tested before the internal row, here and in decryptWithKmsKey, so a key that had both rows
  // would count as external.
  if (row->ExternalID) return Fail(Err("KMS: cannot get key material for external KMS"));
  if (!row->InternalID) return Fail(NoAssociation(key_id));

  cipher::SecretBytes root = getRootKey();
  if (root.empty()) return Fail(Err("KMS: root encryption key not loaded, call Start first"));
  // A NULL algorithm becomes an empty string and is refused by the comparison below.
  const std::string algorithm = row->EncryptionAlgorithm.value_or("");
  if (algorithm != kInternalAlgorithm) {
    return Fail(errutil::Errorf("KMS: unsupported encryption algorithm: {}", algorithm));
  }
  return cipher::SymmetricDecrypt(row->EncryptedKey.value_or(cipher::Bytes{}), root.span());
}

// Opens `blob` with the key `key_id`. An internal key is unwrapped with the root key and then
// opens the blob here. An external key needs its provider's settings first: the organisation's
// default key opens the data key, the data key opens the settings, and the provider opens the
// blob.
errutil::Result<cipher::SecretBytes> Service::decryptWithKmsKey(const context::Context& ctx,
                                                                std::span<const uint8_t> blob,
                                                                int depth,
                                                                const uuid::UUID& key_id) {
  // Depths 0, 1 and 2 pass and 3 is refused, before any query is made.
  if (depth >= kMaxDecryptDepth) return Fail(Err("KMS: max recursion depth exceeded"));

  auto row = findKmsKey(ctx, db_->Replica(), key_id);
  if (!row) {
    return Fail(errutil::DatabaseErr("Failed to find KMS key")
                    .WithErrf(row.error(), "decryptWithKmsKey(kmsKeyId={})", key_id.String()));
  }

  if (row->ExternalID) {
    if (!externalKms_) return Fail(Err("KMS: external KMS service not configured"));
    auto org = findOrgKmsInfo(ctx, db_->Replica(), row->OrgID);
    if (!org) return Fail(Wrap(org.error(), "KMS: finding org for external KMS"));
    // Both are needed: the id names the key that wraps the data key, and the other field holds the
    // wrapped bytes.
    if (!org->KmsDefaultKeyID || org->KmsEncryptedDataKey.empty()) {
      return Fail(Err("KMS: org has no default KMS key"));
    }
    // The default key may be internal or external, so the same method opens the data key, one
    // level deeper. With an internal default key the chain ends at depth 1.
    auto data_key =
        decryptWithKmsKey(ctx, org->KmsEncryptedDataKey, depth + 1, *org->KmsDefaultKeyID);
    if (!data_key) return Fail(Wrap(data_key.error(), "KMS: decrypting org data key"));
    auto inputs = decryptWithVersion(row->EncryptedProviderInputs.value_or(cipher::Bytes{}),
                                     data_key->span());
    if (!inputs) return Fail(Wrap(inputs.error(), "KMS: decrypting external KMS config"));
    // The provider gets the blob as it came; the versioned format is used for the settings and for
    // blobs under internal keys.
    return externalKms_->Decrypt(ctx, row->Provider.value_or(""), inputs->span(), blob);
  }

  if (row->EncryptedKey) {
    cipher::SecretBytes root = getRootKey();
    if (root.empty()) return Fail(Err("KMS: root encryption key not loaded"));
    const std::string algorithm = row->EncryptionAlgorithm.value_or("");
    if (algorithm != kInternalAlgorithm) {
      return Fail(errutil::Errorf("KMS: unsupported encryption algorithm: {}", algorithm));
    }
    // Two layers in two formats: the stored key is a plain SymmetricEncrypt blob under the root
    // key, while the caller's blob is versioned and opens under the material.
    auto material = cipher::SymmetricDecrypt(*row->EncryptedKey, root.span());
    if (!material) return Fail(Wrap(material.error(), "KMS: decrypting internal key"));
    return decryptWithVersion(blob, material->span());
  }
  return Fail(NoAssociation(key_id));
}

}  // namespace kolvarine::kms
