// Reading the seed document (seed.h tells its form).

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "cmd/kolvarine-seed/seed.h"

namespace kolvarine::seed {
namespace {

namespace json = boost::json;

using errutil::Errorf;
using errutil::Fail;
using errutil::Status;

// Reads the fields of one object into plain values; failures read
// "<where>.<field>: <problem>" and never quote the value.
class Fields {
 public:
  // The object is borrowed from `v`, not copied, so the document must outlive this reader. For any
  // other kind of value object_ stays null, and the readers below use it untested: Check has to
  // run, and succeed, before them.
  Fields(const json::value& v, std::string where) : where_(std::move(where)) {
    if (v.is_object()) object_ = &v.get_object();
  }

  // Fails unless the value is an object whose fields are all in `known`: a
  // misspelt name must not pass silently.
  Status Check(std::initializer_list<std::string_view> known) const {
    if (object_ == nullptr) return Fail(Errorf("{}: must be an object", where_));
    for (const auto& field : *object_) {
      if (std::find(known.begin(), known.end(), field.key()) == known.end()) {
        return Fail(Errorf("{}: unknown field \"{}\"", where_, std::string_view(field.key())));
      }
    }
    return {};
  }

  // Absent and null are treated alike and leave `out` unset, while "" gives a set but empty text.
  // That keeps "comment": "" apart from no comment.
  Status Text(std::string_view name, std::optional<std::string>& out) const {
    const json::value* v = object_->if_contains(name);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_string()) return Fail(Errorf("{}.{}: must be a string", where_, name));
    out = std::string(v->get_string());
    return {};
  }
  // A text that may be absent (keeping `out` as it is) or, when `required`, must be
  // there and not empty.
  Status Text(std::string_view name, bool required, std::string& out) const {
    std::optional<std::string> text;
    // Reading into an optional first lets a missing field keep the default in `out`. SecretSpec's
    // Path stays "/" when "path" is absent or null, and a required field that is null fails as
    // missing.
    KV_RETURN_IF_ERROR(Text(name, text));
    if (required && (!text || text->empty()))
      return Fail(Errorf("{}.{}: is required", where_, name));
    if (text) out = std::move(*text);
    return {};
  }
  // Only the JSON literals pass: 1 or "true" is refused.
  Status Bool(std::string_view name, std::optional<bool>& out) const {
    const json::value* v = object_->if_contains(name);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_bool()) return Fail(Errorf("{}.{}: must be true or false", where_, name));
    out = v->get_bool();
    return {};
  }
  // Each entry of the field's array (none when absent), with its own "where".
  template <typename Fn>
  Status Each(std::string_view name, const Fn& fn) const {
    const json::value* v = object_->if_contains(name);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_array()) return Fail(Errorf("{}.{}: must be an array", where_, name));
    const json::array& items = v->get_array();
    for (size_t i = 0; i < items.size(); ++i) {
      // The first entry that fails ends the walk. Inside "secrets[2]", the first tag is reported
      // as "secrets[2].tags[0]".
      KV_RETURN_IF_ERROR(fn(items[i], fmt::format("{}.{}[{}]", where_, name, i)));
    }
    return {};
  }

  const std::string& where() const { return where_; }

 private:
  const json::object* object_ = nullptr;
  std::string where_;
};

// A tag is either a bare slug, which leaves Color unset, or an object. Any other kind, such as a
// number, reaches Check and fails there as not an object.
Status ParseTag(const json::value& v, const std::string& where, TagSpec& tag) {
  if (v.is_string()) {
    if (v.get_string().empty()) return Fail(Errorf("{}: a tag needs a slug", where));
    tag.Slug = std::string(v.get_string());
    return {};
  }
  Fields f(v, where);
  KV_RETURN_IF_ERROR(f.Check({"slug", "color"}));
  KV_RETURN_IF_ERROR(f.Text("slug", true, tag.Slug));
  return f.Text("color", tag.Color);
}

Status ParseMetadata(const json::value& v, const std::string& where, MetadataSpec& meta) {
  Fields f(v, where);
  KV_RETURN_IF_ERROR(f.Check({"key", "value", "encrypted"}));
  KV_RETURN_IF_ERROR(f.Text("key", true, meta.Key));
  KV_RETURN_IF_ERROR(f.Text("value", false, meta.Value));
  // Encrypted is a plain bool, so the field goes through an optional, and an absent one means
  // false.
  std::optional<bool> encrypted;
  KV_RETURN_IF_ERROR(f.Bool("encrypted", encrypted));
  meta.Encrypted = encrypted.value_or(false);
  return {};
}

// Fills `s` in place, so the defaults of SecretSpec stand for absent fields. After a failure `s`
// may be half filled; ParseSeedFile then returns the error and drops the whole file.
Status ParseSecret(const json::value& v, const std::string& where, SecretSpec& s) {
  Fields f(v, where);
  KV_RETURN_IF_ERROR(f.Check({"environment", "path", "key", "value", "comment", "type", "userId",
                              "skipMultilineEncoding", "tags", "metadata"}));
  KV_RETURN_IF_ERROR(f.Text("environment", true, s.Environment));
  KV_RETURN_IF_ERROR(f.Text("path", false, s.Path));
  KV_RETURN_IF_ERROR(f.Text("key", true, s.Key));
  KV_RETURN_IF_ERROR(f.Text("value", false, s.Value));
  KV_RETURN_IF_ERROR(f.Text("comment", s.Comment));
  KV_RETURN_IF_ERROR(f.Text("type", false, s.Type));
  // An absent type passes, as Text has left "shared" in place.
  if (s.Type != "shared" && s.Type != "personal") {
    return Fail(Errorf("{}.type: must be \"shared\" or \"personal\"", where));
  }
  std::optional<std::string> user;
  KV_RETURN_IF_ERROR(f.Text("userId", user));
  if (user) {
    s.UserID = uuid::UUID::Parse(*user);
    if (!s.UserID) return Fail(Errorf("{}.userId: must be a UUID", where));
  }
  // The two sides must agree. Personal without an owner gives true != false, shared with an owner
  // gives false != true, and both are refused.
  if ((s.Type == "personal") != s.UserID.has_value()) {
    return Fail(Errorf("{}.userId: a personal secret has an owner, a shared one none", where));
  }
  KV_RETURN_IF_ERROR(f.Bool("skipMultilineEncoding", s.SkipMultilineEncoding));
  KV_RETURN_IF_ERROR(f.Each("tags", [&](const json::value& item, const std::string& at) {
    // The entry is added before it is parsed, and its reference is used for this one call only,
    // since a later emplace_back may move the vector's storage.
    return ParseTag(item, at, s.Tags.emplace_back());
  }));
  return f.Each("metadata", [&](const json::value& item, const std::string& at) {
    return ParseMetadata(item, at, s.Metadata.emplace_back());
  });
}

}  // namespace

// A document without "secrets" is valid and gives an empty list. `doc` stays alive to the end of
// the function because the readers point into it.
errutil::Result<SeedFile> ParseSeedFile(std::string_view text) {
  boost::system::error_code ec;
  json::value doc = json::parse(text, ec);
  if (ec) return Fail(Errorf("not a JSON document: {}", ec.message()));
  Fields f(doc, "document");
  SeedFile file;
  KV_RETURN_IF_ERROR(f.Check({"projectId", "secrets"}));
  KV_RETURN_IF_ERROR(f.Text("projectId", true, file.ProjectID));
  KV_RETURN_IF_ERROR(f.Each("secrets", [&](const json::value& item, const std::string& at) {
    // `at` arrives as "document.secrets[2]"; cutting the nine characters of "document." leaves
    // "secrets[2]", the form errors about entries take. Errors about the top level keep the
    // prefix.
    return ParseSecret(item, at.substr(std::string("document.").size()),
                       file.Secrets.emplace_back());
  }));
  return file;
}

}  // namespace kolvarine::seed
