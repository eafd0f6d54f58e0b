// The root of the hierarchy: resolving the configured encryption key, reading or
// creating the single root-key record, wrapping and unwrapping the root key.

#include <mutex>
#include <utility>

#include "internal/database/pg/db.h"
#include "internal/libs/base64/base64.h"
#include "internal/libs/errutil/error.h"
#include "internal/services/kms/service.h"

namespace kolvarine::kms {
namespace {

using errutil::Err;
using errutil::Fail;
using errutil::Wrap;

// Serialises root-key creation across every server instance.
constexpr int64_t kRootConfigLockId = 2025;
// Root key length in bytes for both random sources, the HSM and the software generator.
constexpr size_t kRootKeySize = 32;

// All-zero id shared by the super_admin row and the root-key row. Each table is read by this fixed
// id, so every instance looks up the same record.
const uuid::UUID kNilUUID{};

}  // namespace

// The resolved key and the root key stay empty here; Start fills them. The raw key texts are kept
// apart from the resolved key because how they are read depends on the FIPS lookup, which needs
// the database.
Service::Service(const logutil::Logger& logger, Deps deps)
    : logger_(logger.With({{"service", "kms"}})),
      db_(deps.db),
      hsm_(std::move(deps.hsm)),
      externalKms_(std::move(deps.externalKms)),
      rawEncryptionKey_(std::string_view(deps.config.ENCRYPTION_KEY)),
      rawRootEncryptionKey_(std::string_view(deps.config.ROOT_ENCRYPTION_KEY)),
      fipsEnabledEnv_(deps.config.FIPS_ENABLED) {}

Service::~Service() = default;

errutil::Result<std::unique_ptr<Service>> Service::NewService(const context::Context& /*ctx*/,
                                                              const logutil::Logger& logger,
                                                              Deps deps) {
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<Service>(new Service(logger, std::move(deps)));
}

errutil::Result<std::unique_ptr<Service>> NewService(const context::Context& ctx,
                                                     const logutil::Logger& logger, Deps deps) {
  return Service::NewService(ctx, logger, std::move(deps));
}

errutil::Result<std::unique_ptr<Service>> StartService(const context::Context& ctx,
                                                       const logutil::Logger& logger, Deps deps,
                                                       bool hsm_present) {
  auto service = NewService(ctx, logger, std::move(deps));
  if (!service) return Fail(Wrap(service.error(), "kms"));
  auto started = (*service)->Start(ctx, hsm_present);
  if (!started) return Fail(Wrap(started.error(), "kms start"));
  return service;
}

// Holds mu_ exclusively through all database and HSM work, so Close waits for a running Start. The
// mutex is not recursive: the helpers called from here must not lock it themselves.
errutil::Status Service::Start(const context::Context& ctx, bool hsm_present) {
  std::unique_lock lock(mu_);
  auto key = resolveEncryptionKey(ctx);
  if (!key) return Fail(Wrap(key.error(), "KMS: resolving encryption key"));
  // Must be set before the next two steps, since encryptRootKey and decryptRootKey read the key
  // from this member, not from a parameter.
  encryptionKey_ = std::move(*key);

  auto row = findOrCreateRootConfig(ctx, hsm_present);
  if (!row) {
    // A failed start leaves no resolved key behind. The raw texts stay, so Start can be called
    // again.
    encryptionKey_.Clear();
    return Fail(errutil::DatabaseErr("Failed to find or create KMS root config")
                    .WithErr(Wrap(row.error(), "Start")));
  }
  // A row created a moment ago is unwrapped here exactly like one read back, so the key held in
  // memory always comes from the stored blob.
  auto root = decryptRootKey(*row);
  if (!root) {
    encryptionKey_.Clear();
    return Fail(Wrap(root.error(), "KMS: decrypting root key"));
  }
  // Assigned last, after every step that can fail.
  rootEncryptionKey_ = std::move(*root);
  logger_.InfoContext(
      ctx, "KMS root key loaded",
      {{"encryptionStrategy", row->EncryptionStrategy.value_or(std::string(kStrategySoftware))}});
  return {};
}

// Clearing the raw texts too means a closed service cannot be started again: resolveEncryptionKey
// would find no key.
void Service::Close() {
  std::unique_lock lock(mu_);
  rootEncryptionKey_.Clear();
  encryptionKey_.Clear();
  rawEncryptionKey_.Clear();
  rawRootEncryptionKey_.Clear();
}

// ROOT_ENCRYPTION_KEY wins when set and is always base64; ENCRYPTION_KEY is then ignored and the
// database is not asked. Key length is not checked here: a 20-byte key passes and is refused later
// by the cipher.
errutil::Result<cipher::SecretBytes> Service::resolveEncryptionKey(const context::Context& ctx) {
  if (!rawRootEncryptionKey_.empty()) {
    auto key = base64::DecodeStrict(rawRootEncryptionKey_.view());
    if (!key) return Fail(Wrap(key.error(), "failed to decode ROOT_ENCRYPTION_KEY from base64"));
    return key;
  }

  bool fips = false;
  // FIPS mode needs both the environment switch and the stored flag. With the switch off the table
  // is not read.
  if (fipsEnabledEnv_) {
    auto row = db_->Replica().QueryRow(
        ctx, R"(SELECT "fipsEnabled" FROM super_admin WHERE id = @id)", {{"id", kNilUUID}});
    if (row) {
      auto enabled = row->Get<std::optional<bool>>("fipsEnabled");
      if (!enabled) {
        return Fail(Wrap(Wrap(enabled.error(), "finding super_admin config"),
                         "failed to query super_admin config for FIPS mode"));
      }
      // A NULL flag counts as off, as does a missing row.
      fips = enabled->value_or(false);
    } else if (!pg::IsNoRows(row.error())) {
      // Any other failure must stop the start, because the mode decides the key bytes: a
      // 44-character base64 text is 32 bytes in FIPS mode but 44 raw bytes outside it.
      return Fail(Wrap(Wrap(row.error(), "finding super_admin config"),
                       "failed to query super_admin config for FIPS mode"));
    }
  }

  if (rawEncryptionKey_.empty())
    return Fail(Err("ENCRYPTION_KEY or ROOT_ENCRYPTION_KEY is required"));
  if (fips) {
    auto key = base64::DecodeStrict(rawEncryptionKey_.view());
    if (!key) {
      return Fail(Wrap(key.error(), "failed to decode ENCRYPTION_KEY from base64 (FIPS mode)"));
    }
    return key;
  }
  // Outside FIPS mode the text itself is the key, byte for byte.
  return rawEncryptionKey_;
}

// Check and creation share one transaction on the primary, where a row another instance has just
// committed is visible without replica lag.
errutil::Result<kmsRootConfigRow> Service::findOrCreateRootConfig(const context::Context& ctx,
                                                                  bool hsm_present) {
  auto tx = db_->Primary().Begin(ctx);
  if (!tx) return Fail(Wrap(tx.error(), "beginning transaction"));
  // Rolled back on every path that does not commit.
  pg::Tx& t = *tx;

  // Taken before the SELECT: otherwise two instances could both see no row and both generate a
  // root key. The lock belongs to the transaction, so commit or rollback releases it.
  auto locked = t.Exec(ctx, "SELECT pg_advisory_xact_lock($1)",
                       pg::Args::Positional({static_cast<long long>(kRootConfigLockId)}));
  if (!locked) return Fail(Wrap(locked.error(), "acquiring advisory lock"));

  // Used for both the SELECT and the INSERT's RETURNING list, so the two must keep the same column
  // names.
  auto read_row = [](const pg::Row& r) -> errutil::Result<kmsRootConfigRow> {
    kmsRootConfigRow row;
    pg::RowReader reader(r);
    reader.Read("id", row.ID)
        .Read("encryptedRootKey", row.EncryptedRootKey)
        .Read("encryptionStrategy", row.EncryptionStrategy);
    KV_RETURN_IF_ERROR(reader.status());
    return row;
  };

  auto existing = t.QueryRow(
      ctx,
      R"(SELECT id, "encryptedRootKey", "encryptionStrategy" FROM kms_root_config WHERE id = @id)",
      {{"id", kNilUUID}});
  if (existing) {
    auto row = read_row(*existing);
    if (!row) return Fail(Wrap(row.error(), "checking existing root config"));
    // Nothing was written; the commit ends the transaction and lets the next waiting instance go
    // on.
    auto committed = t.Commit(ctx);
    if (!committed) return Fail(Wrap(committed.error(), "committing root config read"));
    return row;
  }
  // Only "no rows" may lead to creation. Any other error leaves open whether a root key exists.
  if (!pg::IsNoRows(existing.error())) {
    return Fail(Wrap(existing.error(), "checking existing root config"));
  }

  cipher::SecretBytes root_key;
  if (hsm_present && hsm_) {
    auto bytes = hsm_->RandomBytes(kRootKeySize);
    if (!bytes) return Fail(Wrap(bytes.error(), "generating root key with HSM"));
    root_key = std::move(*bytes);
  } else {
    auto bytes = cipher::RandomBytes(kRootKeySize);
    if (!bytes) return Fail(Wrap(bytes.error(), "generating root key"));
    root_key = std::move(*bytes);
  }
  // The strategy follows the flag, not the pointer. With the flag set and no HSM held, the bytes
  // above come from software, but encryptRootKey then refuses "HSM" and nothing is inserted.
  const std::string_view strategy = hsm_present ? kStrategyHsm : kStrategySoftware;
  auto encrypted = encryptRootKey(root_key.span(), strategy);
  if (!encrypted) return Fail(Wrap(encrypted.error(), "encrypting new root key"));

  auto inserted = t.QueryRow(
      ctx,
      R"(INSERT INTO kms_root_config (id, "encryptedRootKey", "encryptionStrategy")
VALUES (@id, @encryptedRootKey, @encryptionStrategy)
RETURNING id, "encryptedRootKey", "encryptionStrategy")",
      {{"id", kNilUUID}, {"encryptedRootKey", *encrypted}, {"encryptionStrategy", strategy}});
  if (!inserted) return Fail(Wrap(inserted.error(), "creating root config"));
  auto row = read_row(*inserted);
  if (!row) return Fail(Wrap(row.error(), "creating root config"));
  // The row is handed back only once committed, so Start never holds a root key that was rolled
  // back.
  auto committed = t.Commit(ctx);
  if (!committed) return Fail(Wrap(committed.error(), "committing transaction"));
  return row;
}

errutil::Result<cipher::Bytes> Service::encryptRootKey(std::span<const uint8_t> root_key,
                                                       std::string_view strategy) {
  if (strategy == kStrategySoftware) {
    if (encryptionKey_.empty())
      return Fail(Err("KMS: ENCRYPTION_KEY / ROOT_ENCRYPTION_KEY not set"));
    return cipher::SymmetricEncrypt(root_key, encryptionKey_.span());
  }
  if (strategy == kStrategyHsm) {
    if (!hsm_) return Fail(Err("KMS: HSM service not configured"));
    return hsm_->Encrypt(root_key);
  }
  return Fail(errutil::Errorf("KMS: unknown encryption strategy: {}", strategy));
}

// The row's own strategy decides, whatever hsm_present was, so a key wrapped in software still
// opens after an HSM is added.
errutil::Result<cipher::SecretBytes> Service::decryptRootKey(const kmsRootConfigRow& row) {
  const std::string strategy = row.EncryptionStrategy.value_or(std::string(kStrategySoftware));
  if (strategy == kStrategySoftware) {
    if (encryptionKey_.empty())
      return Fail(Err("KMS: ENCRYPTION_KEY / ROOT_ENCRYPTION_KEY not set"));
    return cipher::SymmetricDecrypt(row.EncryptedRootKey, encryptionKey_.span());
  }
  if (strategy == kStrategyHsm) {
    if (!hsm_) return Fail(Err("KMS: HSM service not configured"));
    if (!hsm_->IsActive()) return Fail(Err("KMS: HSM service is not active"));
    return hsm_->Decrypt(row.EncryptedRootKey);
  }
  // An unrecognised name is an error and does not fall back to software.
  return Fail(errutil::Errorf("KMS: unknown encryption strategy: {}", strategy));
}

}  // namespace kolvarine::kms
