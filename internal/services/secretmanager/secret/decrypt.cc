/*
 * Decrypts the stored fields of one secret one by one, so that a failure in one does not keep the
 * others from being read. Value and comment go through DecryptText; metadata is handled in its own
 * loop because an entry may be stored plain.
 */
#include "internal/services/secretmanager/secret/decrypt.h"

#include <utility>

namespace kolvarine::secret {
namespace {

// The text of `blob`, or the empty text (and `*err` set) when it does not decrypt.
std::string DecryptText(const std::optional<pg::Bytes>& blob, const kms::CipherPair& pair,
                        std::optional<errutil::Err>* err) {
  if (!blob || blob->empty()) return {};
  auto plain = pair.Decrypt(*blob);
  if (!plain) {
    *err = plain.error();
    return {};
  }
  return std::string(plain->view());
}

}  // namespace

DecryptedFields DecryptSecretFields(const Secret& secret, const kms::CipherPair& pair, bool hide) {
  DecryptedFields out;
  // Decryption runs even when the value is to be hidden, so ValueErr is reported either way and
  // RawValue still holds the real text.
  out.RawValue = DecryptText(secret.EncryptedValue, pair, &out.Errors.ValueErr);
  out.Value = hide ? std::string(kHiddenSecretValue) : out.RawValue;
  out.Comment = DecryptText(secret.EncryptedComment, pair, &out.Errors.CommentErr);
  out.Metadata.reserve(secret.SecretMetadata.size());
  for (const SecretMetadata& entry : secret.SecretMetadata) {
    DecryptedMetadata& m = out.Metadata.emplace_back();
    m.Key = entry.Key;
    // The plain value goes in first and is replaced only by a successful decryption, which makes
    // it the fallback for a broken entry.
    m.Value = entry.Value;
    m.IsEncrypted = !entry.EncryptedValue.empty();
    if (!m.IsEncrypted) continue;
    auto plain = pair.Decrypt(entry.EncryptedValue);
    if (plain) {
      m.Value = std::string(plain->view());
    } else if (!out.Errors.MetadataErr) {
      out.Errors.MetadataErr = plain.error();
    }
  }
  return out;
}

}  // namespace kolvarine::secret
