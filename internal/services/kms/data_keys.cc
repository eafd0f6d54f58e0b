// Organisation and project data keys: found on a replica, created on first use
// under two advisory locks on the primary, and bound into cipher pairs.

#include <functional>
#include <utility>

#include <fmt/format.h>

#include "internal/database/pg/db.h"
#include "internal/database/pg/pglock/pglock.h"
#include "internal/libs/errutil/error.h"
#include "internal/services/kms/service.h"
#include "internal/services/kms/versioned_blob.h"

namespace kolvarine::kms {
namespace {

using errutil::Err;
using errutil::Fail;
using errutil::Wrap;

// The length of a new data key before encryption. The tests expect 63 bytes in the column: these
// 32 and 31 more, which include the "v01" suffix.
constexpr size_t kDataKeySize = 32;

}  // namespace

// What differs between the organisation side and the project side of ensuring a
// data key; the algorithm is the same.
struct Service::DataKeyOwner {
  std::string id;            // text form, as it goes into lock names and log lines
  std::string_view log_key;  // the log attribute naming the id
  std::string_view id_name;  // the named parameter of the id in the statements
  pg::Param id_param;
  // Both lock names contain the id, so instances working on the same owner wait for each other.
  // Project "p1" uses "kms-project-key:p1" and "kms-project-data-key:p1".
  std::string key_lock;
  std::string data_lock;
  // The texts ending in _err are put in front of the underlying error, so a failure tells which
  // step and which kind of owner it came from.
  std::string_view key_lock_err;
  std::string_view data_lock_err;
  std::string_view reread_err;
  // Takes @keyID plus the id under the name in id_name. That name must match the parameter written
  // in both statements.
  std::string_view set_key_sql;
  std::string_view set_key_err;
  std::string_view set_data_sql;
  std::string_view set_data_err;
};

// The caller chooses the querier, so the same read serves the quick look at a replica and the
// re-read inside the transaction.
errutil::Result<orgKmsInfo> Service::findOrgKmsInfo(const context::Context& ctx, pg::Querier& q,
                                                    const uuid::UUID& org_id) {
  auto r = q.QueryRow(
      ctx,
      R"(SELECT id, "kmsDefaultKeyId", "kmsEncryptedDataKey" FROM organizations WHERE id = @orgID)",
      {{"orgID", org_id}});
  if (!r) return Fail(Wrap(r.error(), "finding org KMS info"));
  orgKmsInfo info;
  // The column may be NULL, so it is read into an optional first.
  std::optional<cipher::Bytes> data_key;
  pg::RowReader reader(*r);
  reader.Read("id", info.ID)
      .Read("kmsDefaultKeyId", info.KmsDefaultKeyID)
      .Read("kmsEncryptedDataKey", data_key);
  if (!reader.status()) return Fail(Wrap(reader.status().error(), "finding org KMS info"));
  // NULL becomes an empty byte string. Callers test with empty(), so NULL and a zero-length value
  // both mean that there is no data key yet.
  info.KmsEncryptedDataKey = std::move(data_key).value_or(cipher::Bytes{});
  return info;
}

// Also fetches the project's organisation, because a new KMS key is created under the organisation
// and not under the project.
errutil::Result<projectKmsInfo> Service::findProjectKmsInfo(const context::Context& ctx,
                                                            pg::Querier& q,
                                                            std::string_view project_id) {
  auto r =
      q.QueryRow(ctx,
                 R"(SELECT id, "orgId", "kmsSecretManagerKeyId", "kmsSecretManagerEncryptedDataKey"
FROM projects WHERE id = @projectID)",
                 {{"projectID", project_id}});
  if (!r) return Fail(Wrap(r.error(), "finding project KMS info"));
  projectKmsInfo info;
  std::optional<cipher::Bytes> data_key;
  pg::RowReader reader(*r);
  reader.Read("id", info.ID)
      .Read("orgId", info.OrgID)
      .Read("kmsSecretManagerKeyId", info.KmsSecretManagerKeyID)
      .Read("kmsSecretManagerEncryptedDataKey", data_key);
  if (!reader.status()) return Fail(Wrap(reader.status().error(), "finding project KMS info"));
  // NULL becomes empty here too, as in findOrgKmsInfo.
  info.KmsSecretManagerEncryptedDataKey = std::move(data_key).value_or(cipher::Bytes{});
  return info;
}

errutil::Result<CipherPair> Service::CreateCipherPairWithProjectDataKey(
    const context::Context& ctx, std::string_view project_id) {
  // Refused before the database is touched, so this is a plain error and not a database error.
  if (project_id.empty()) return Fail(Err("project ID is required"));
  auto key = getProjectDataKey(ctx, project_id);
  if (!key) return Fail(key.error());
  return NewCipherPair(std::move(*key));
}

errutil::Result<CipherPair> Service::CreateCipherPairWithOrgDataKey(const context::Context& ctx,
                                                                    const uuid::UUID& org_id) {
  if (org_id.IsNil()) return Fail(Err("org ID is required"));
  auto key = getOrgDataKey(ctx, org_id);
  if (!key) return Fail(key.error());
  return NewCipherPair(std::move(*key));
}

// The common case needs one replica read and a decryption, with no transaction and no advisory
// lock. Anything incomplete goes to ensureProjectDataKey.
errutil::Result<cipher::SecretBytes> Service::getProjectDataKey(const context::Context& ctx,
                                                                std::string_view project_id) {
  auto info = findProjectKmsInfo(ctx, db_->Replica(), project_id);
  if (!info) {
    return Fail(errutil::DatabaseErr("Failed to find project KMS info")
                    .WithErrf(info.error(), "getProjectDataKey(projectId={})", project_id));
  }
  // Both columns must be set. A missing one may just be replication lag, which does no harm:
  // ensureProjectDataKey decides again from the primary. A complete pair can be used straight from
  // the replica, since ensureDataKey fills empty columns but does not replace set ones.
  if (info->KmsSecretManagerKeyID && !info->KmsSecretManagerEncryptedDataKey.empty()) {
    return decryptWithKmsKey(ctx, info->KmsSecretManagerEncryptedDataKey, 0,
                             *info->KmsSecretManagerKeyID);
  }
  return ensureProjectDataKey(ctx, project_id);
}

errutil::Result<cipher::SecretBytes> Service::getOrgDataKey(const context::Context& ctx,
                                                            const uuid::UUID& org_id) {
  auto info = findOrgKmsInfo(ctx, db_->Replica(), org_id);
  if (!info) {
    return Fail(errutil::DatabaseErr("Failed to find organization KMS info")
                    .WithErrf(info.error(), "getOrgDataKey(orgId={})", org_id.String()));
  }
  // The same rule as for projects: a half-filled row is left to ensureOrgDataKey.
  if (info->KmsDefaultKeyID && !info->KmsEncryptedDataKey.empty()) {
    return decryptWithKmsKey(ctx, info->KmsEncryptedDataKey, 0, *info->KmsDefaultKeyID);
  }
  return ensureOrgDataKey(ctx, org_id);
}

errutil::Result<cipher::SecretBytes> Service::ensureProjectDataKey(const context::Context& ctx,
                                                                   std::string_view project_id) {
  const std::string id(project_id);
  // The string views in the owner point at literals, while the id and the lock names are owned
  // strings.
  DataKeyOwner owner{
      .id = id,
      .log_key = "projectId",
      .id_name = "projectID",
      .id_param = id,
      .key_lock = fmt::format("kms-project-key:{}", id),
      .data_lock = fmt::format("kms-project-data-key:{}", id),
      .key_lock_err = "acquiring project key lock",
      .data_lock_err = "acquiring project data key lock",
      .reread_err = "finding project",
      .set_key_sql =
          R"(UPDATE projects SET "kmsSecretManagerKeyId" = @keyID WHERE id = @projectID)",
      .set_key_err = "updating project KMS key",
      .set_data_sql =
          R"(UPDATE projects SET "kmsSecretManagerEncryptedDataKey" = @dataKey WHERE id = @projectID)",
      .set_data_err = "setting project encrypted data key",
  };
  // Reduces the project row to what ensureDataKey needs: the organisation that will own a new key,
  // the key reference and the encrypted data key. The captures by reference hold because the
  // callback is used during this call.
  return ensureDataKey(ctx, owner, [&](pg::Querier& q) -> errutil::Result<DataKeyRow> {
    auto info = findProjectKmsInfo(ctx, q, id);
    if (!info) return Fail(info.error());
    return DataKeyRow{info->OrgID, info->KmsSecretManagerKeyID,
                      std::move(info->KmsSecretManagerEncryptedDataKey)};
  });
}

errutil::Result<cipher::SecretBytes> Service::ensureOrgDataKey(const context::Context& ctx,
                                                               const uuid::UUID& org_id) {
  const std::string id = org_id.String();
  DataKeyOwner owner{
      .id = id,
      .log_key = "orgId",
      .id_name = "orgID",
      .id_param = org_id,
      .key_lock = fmt::format("kms-org-key:{}", id),
      .data_lock = fmt::format("kms-org-data-key:{}", id),
      .key_lock_err = "acquiring org key lock",
      .data_lock_err = "acquiring org data key lock",
      .reread_err = "finding org",
      .set_key_sql = R"(UPDATE organizations SET "kmsDefaultKeyId" = @keyID WHERE id = @orgID)",
      .set_key_err = "updating org default key",
      .set_data_sql =
          R"(UPDATE organizations SET "kmsEncryptedDataKey" = @dataKey WHERE id = @orgID)",
      .set_data_err = "setting org encrypted data key",
  };
  return ensureDataKey(ctx, owner, [&](pg::Querier& q) -> errutil::Result<DataKeyRow> {
    auto info = findOrgKmsInfo(ctx, q, org_id);
    if (!info) return Fail(info.error());
    // An organisation owns its own key, so its id takes the place that the project's organisation
    // has above.
    return DataKeyRow{info->ID, info->KmsDefaultKeyID, std::move(info->KmsEncryptedDataKey)};
  });
}

// Returns the plaintext data key after filling in what the row lacks. With both columns empty it
// makes a key and a data key; with a reference alone, just a data key; with both set, it writes
// nothing and opens what is there. A data key without a reference gets a new key that is not
// expected to open it, and the failure undoes that key again.
errutil::Result<cipher::SecretBytes> Service::ensureDataKey(
    const context::Context& ctx, const DataKeyOwner& owner,
    const std::function<errutil::Result<DataKeyRow>(pg::Querier&)>& reread) {
  // Begun on the primary because the row may have to be written and must be read in its current
  // state.
  auto tx = db_->Primary().Begin(ctx);
  if (!tx) return Fail(Wrap(tx.error(), "beginning transaction"));
  // Destroying the transaction without Commit rolls it back, so every early
  // return below leaves no half-made key behind.
  pg::Tx& t = *tx;

  // Always the key lock first, then the data-key lock, on every instance.
  auto key_lock = pglock::AcquireBlockingLock(ctx, t, owner.key_lock);
  if (!key_lock) return Fail(Wrap(key_lock.error(), owner.key_lock_err));
  auto data_lock = pglock::AcquireBlockingLock(ctx, t, owner.data_lock);
  if (!data_lock) return Fail(Wrap(data_lock.error(), owner.data_lock_err));

  // Re-read on the primary inside the transaction: another instance may have
  // made the keys while this one waited, and a replica may not show them yet.
  auto row = reread(t);
  if (!row) return Fail(Wrap(row.error(), owner.reread_err));

  cipher::SecretBytes material;
  // Remembered for the warning further down, which concerns newly made keys alone.
  const bool new_key = !row->key_id;
  if (row->key_id) {
    // Runs on the same transaction. A reference to an external key fails here, before any data key
    // is made.
    auto existing = decryptInternalKmsKey(ctx, t, *row->key_id);
    if (!existing) return Fail(existing.error());
    material = std::move(*existing);
  } else {
    auto encrypted = generateEncryptedKeyMaterial();
    if (!encrypted) return Fail(Wrap(encrypted.error(), "generating KMS key"));
    // The key is created before the owner is updated, because the update needs its id. Both go
    // through the transaction, so neither stays without the other.
    auto key_id = createKmsKeyWithInternal(ctx, t, *encrypted, row->key_org_id);
    if (!key_id) return Fail(key_id.error());
    auto updated =
        t.Exec(ctx, owner.set_key_sql, {{"keyID", *key_id}, {owner.id_name, owner.id_param}});
    if (!updated) return Fail(Wrap(updated.error(), owner.set_key_err));
    cipher::SecretBytes root = getRootKey();
    if (root.empty()) return Fail(Err("KMS: root key not loaded"));
    // Opens the same encrypted bytes that were just handed over for storage, so the data key below
    // is bound to the material as stored.
    auto opened = cipher::SymmetricDecrypt(*encrypted, root.span());
    if (!opened) return Fail(Wrap(opened.error(), "decrypting KMS key"));
    material = std::move(*opened);
  }

  cipher::Bytes encrypted_data_key = std::move(row->data_key);
  // Has to be taken before the next block, which fills encrypted_data_key when it is empty and
  // would make a new data key look like a kept one.
  const bool kept_data_key = !encrypted_data_key.empty();
  if (encrypted_data_key.empty()) {
    auto data_key = cipher::RandomBytes(kDataKeySize);
    if (!data_key) return Fail(Wrap(data_key.error(), "generating data key"));
    // The data key is encrypted under the KMS key's material, not under the root key. The root key
    // protects the material.
    auto blob = encryptWithVersion(data_key->span(), material.span());
    if (!blob) return Fail(Wrap(blob.error(), "encrypting data key"));
    auto stored =
        t.Exec(ctx, owner.set_data_sql, {{"dataKey", *blob}, {owner.id_name, owner.id_param}});
    if (!stored) return Fail(Wrap(stored.error(), owner.set_data_err));
    // Moved after the statement has used the blob; moving it earlier would hand the update an
    // emptied value.
    encrypted_data_key = std::move(*blob);
  }

  // The data key must open under the material before anything is committed: a
  // kept data key that was made under another key would otherwise be tied to the
  // new reference for good, and every value under it would be lost.
  auto plain = decryptWithVersion(encrypted_data_key, material.span());
  if (!plain) {
    // Singles out the one case that retrying does not cure: the row has a data key but no
    // reference to the key that made it. Other failures are returned without a log line here.
    if (new_key && kept_data_key) {
      logger_.WarnContext(ctx,
                          "data key without a KMS key reference does not open under a new key; "
                          "nothing stored",
                          {{std::string(owner.log_key), owner.id}});
    }
    return Fail(plain.error());
  }

  // The plaintext key is handed out once the commit has succeeded. Otherwise a caller could
  // encrypt values under a data key that was rolled back and can't be recovered.
  auto committed = t.Commit(ctx);
  if (!committed) return Fail(committed.error());
  return plain;
}

}  // namespace kolvarine::kms
