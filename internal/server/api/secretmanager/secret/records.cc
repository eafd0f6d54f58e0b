/*
 * Turns decrypted secrets into answer records and writes those records as JSON. A builder takes
 * its secret by value, Common moves out the fields both record kinds have, and BuildSecretRaw then
 * adds the reminder, times, path and tags from what is left. Writing starts at a response, which
 * opens one writer on the output string; nested records append to that same writer, so the order
 * of the calls is the order of the keys.
 */
#include "internal/server/api/secretmanager/secret/records.h"

#include <chrono>
#include <type_traits>

#include <fmt/format.h>

namespace kolvarine::secretapi {
namespace {

namespace store = ::kolvarine::secret;

template <typename T>
void Items(jsonenc::Writer& w, std::string_view key, const std::vector<T>& items, bool omit_empty) {
  // The check comes before the key, because a key once written needs a value after it.
  if (omit_empty && items.empty()) return;
  w.Key(key).BeginArray();
  for (const T& item : items) item.AppendJSON(w);
  w.EndArray();
}

void OptionalText(jsonenc::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  // Presence decides, not content: a set but empty string is still written as "".
  if (v) w.Key(key).String(*v);
}

// The fields both builders fill alike, taken out of `s`.
template <typename Record>
Record Common(store::ProcessedSecret& s, std::string_view project_id) {
  // Texts are moved out of s, so a builder may afterwards read only the fields not touched here.
  Record r;
  r.id = s.Secret.ID.String();
  r._id = r.id;
  r.workspace = std::string(project_id);
  r.environment = std::move(s.Environment);
  r.version = s.Secret.Version;
  r.type = std::move(s.Secret.Type);
  r.secretKey = std::move(s.Secret.Key);
  // Passed on as it stands, hidden or not: a placeholder must already be in s.Value, since
  // ValueHidden is only reported.
  r.secretValue = std::move(s.Value);
  r.secretComment = std::move(s.Comment);
  r.skipMultilineEncoding = s.Secret.SkipMultilineEncoding;
  // Set for every secret, so false is written too, while rotationId is set only for a rotated one.
  r.isRotatedSecret = s.Secret.IsRotatedSecret();
  if (s.Secret.IsRotatedSecret()) r.rotationId = s.Secret.GetRotationID().String();
  r.secretValueHidden = s.ValueHidden;
  r.secretMetadata.reserve(s.Metadata.size());
  for (store::DecryptedMetadata& m : s.Metadata) {
    r.secretMetadata.push_back({std::move(m.Key), std::move(m.Value), m.IsEncrypted});
  }
  return r;
}

}  // namespace

void SecretTag::AppendJSON(jsonenc::Writer& w) const {
  w.BeginObject().Key("id").String(id).Key("slug").String(slug);
  OptionalText(w, "color", color);
  w.Key("name").String(name).EndObject();
}

void ResourceMetadata::AppendJSON(jsonenc::Writer& w) const {
  w.BeginObject().Key("key").String(key).Key("value").String(value);
  w.Key("isEncrypted").Bool(isEncrypted).EndObject();
}

void SecretActor::AppendJSON(jsonenc::Writer& w) const {
  w.BeginObject();
  OptionalText(w, "actorId", actorId);
  OptionalText(w, "actorType", actorType);
  OptionalText(w, "name", name);
  OptionalText(w, "membershipId", membershipId);
  OptionalText(w, "groupId", groupId);
  w.EndObject();
}

// SecretRaw and ImportSecretRaw share their keys and order; only SecretRaw has
// the times, the path and the tags.
template <typename Record>
void AppendSecret(jsonenc::Writer& w, const Record& r) {
  // ImportSecretRaw has no createdAt, secretPath or tags, so the lines that use them need if
  // constexpr; a plain if would not compile for it.
  constexpr bool kFull = std::is_same_v<Record, SecretRaw>;
  w.BeginObject().Key("id").String(r.id).Key("_id").String(r._id);
  w.Key("workspace").String(r.workspace).Key("environment").String(r.environment);
  w.Key("version").Int(r.version).Key("type").String(r.type);
  w.Key("secretKey").String(r.secretKey).Key("secretValue").String(r.secretValue);
  w.Key("secretComment").String(r.secretComment);
  OptionalText(w, "secretReminderNote", r.secretReminderNote);
  if (r.secretReminderRepeatDays)
    w.Key("secretReminderRepeatDays").Int(*r.secretReminderRepeatDays);
  // Tests whether the optional is set, not the flag inside, so a stored false is written.
  if (r.skipMultilineEncoding) w.Key("skipMultilineEncoding").Bool(*r.skipMultilineEncoding);
  if constexpr (kFull) w.Key("createdAt").String(r.createdAt).Key("updatedAt").String(r.updatedAt);
  if (r.actor) r.actor->AppendJSON(w.Key("actor"));
  if (r.isRotatedSecret) w.Key("isRotatedSecret").Bool(*r.isRotatedSecret);
  OptionalText(w, "rotationId", r.rotationId);
  if constexpr (kFull) OptionalText(w, "secretPath", r.secretPath);
  w.Key("secretValueHidden").Bool(r.secretValueHidden);
  Items(w, "secretMetadata", r.secretMetadata, /*omit_empty=*/true);
  if constexpr (kFull) Items(w, "tags", r.tags, /*omit_empty=*/true);
  w.EndObject();
}

void SecretRaw::AppendJSON(jsonenc::Writer& w) const { AppendSecret(w, *this); }

void ImportSecretRaw::AppendJSON(jsonenc::Writer& w) const { AppendSecret(w, *this); }

void SecretImport::AppendJSON(jsonenc::Writer& w) const {
  w.BeginObject().Key("secretPath").String(secretPath).Key("environment").String(environment);
  OptionalText(w, "folderId", folderId);
  Items(w, "secrets", secrets, /*omit_empty=*/false);
  w.EndObject();
}

void GetSecretByNameResponse::AppendJSON(std::string& out) const {
  jsonenc::Writer w(out);
  w.BeginObject();
  secret.AppendJSON(w.Key("secret"));
  w.EndObject();
}

void ListSecretsResponse::AppendJSON(std::string& out) const {
  jsonenc::Writer w(out);
  w.BeginObject();
  // An empty answer is {"secrets":[]}: the first list stays, the second goes.
  Items(w, "secrets", secrets, /*omit_empty=*/false);
  Items(w, "imports", imports, /*omit_empty=*/true);
  w.EndObject();
}

std::string FormatTime(pg::Timestamp t) {
  using namespace std::chrono;
  // Rounds down before 1970 too, where a cast would round towards zero: one microsecond before the
  // epoch gives 1969-12-31T23:59:59.999Z. The time of day below is thus never negative.
  const auto ms = floor<milliseconds>(t);
  const auto day = floor<days>(ms);
  const year_month_day date(day);
  const hh_mm_ss time(ms - day);
  const int year = static_cast<int>(date.year());
  // The fixed layout below has room for four year digits and no sign, so a year such as 10000
  // takes this slower path.
  if (year < 0 || year > 9999) {
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year,
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count(),
                       time.subseconds().count());
  }
  // Two answer records a secret, a thousand secrets a list: written by hand.
  std::string out = "0000-00-00T00:00:00.000Z";
  // Fills digits from the right and pads with zeros: put(20, 45, 3) writes 5, 4, 0 at positions
  // 22, 21, 20, giving 045. Digits beyond the width are dropped, so a value must fit.
  auto put = [&out](size_t at, int64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value /= 10)
      out[at + i] = static_cast<char>('0' + value % 10);
  };
  put(0, year, 4);
  put(5, static_cast<unsigned>(date.month()), 2);
  put(8, static_cast<unsigned>(date.day()), 2);
  put(11, time.hours().count(), 2);
  put(14, time.minutes().count(), 2);
  put(17, time.seconds().count(), 2);
  put(20, time.subseconds().count(), 3);
  return out;
}

SecretRaw BuildSecretRaw(store::ProcessedSecret s, std::string_view project_id) {
  SecretRaw r = Common<SecretRaw>(s, project_id);
  r.secretReminderNote = std::move(s.Secret.ReminderNote);
  r.secretReminderRepeatDays = s.Secret.ReminderRepeatDays;
  r.createdAt = FormatTime(s.Secret.CreatedAt);
  r.updatedAt = FormatTime(s.Secret.UpdatedAt);
  r.secretPath = std::move(s.SecretPath);
  r.tags.reserve(s.Secret.Tags.size());
  for (store::SecretTag& tag : s.Secret.Tags) {
    // Slug serves as both slug and name. Braced initializers run left to right, so the copy is
    // made before the move empties the source; the two must not change places.
    r.tags.push_back({tag.ID.String(), tag.Slug, std::move(tag.Color), std::move(tag.Slug)});
  }
  return r;
}

ImportSecretRaw BuildImportSecretRaw(store::ProcessedSecret s, std::string_view project_id) {
  // The reminder in s is not carried over, so its keys stay out of imports although the record has
  // the fields.
  return Common<ImportSecretRaw>(s, project_id);
}

}  // namespace kolvarine::secretapi
