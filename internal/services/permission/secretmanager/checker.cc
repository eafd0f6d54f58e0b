/*
 * Answers whether an ability lets its holder describe a secret or read its value. Both questions
 * build the same kind of subject from the secret's environment, path, name and tags, then ask the
 * ability about the specific action and, if that is refused, about "read". No state changes
 * between calls, so the questions can be asked in either order.
 */
#include "internal/services/permission/secretmanager/checker.h"

#include "internal/services/permission/project/actions.h"

namespace kolvarine::permission::secretmanager {
namespace {

namespace secrets = project::actions::secrets;

project::SecretSubject Subject(std::string_view environment, std::string_view secret_path,
                               std::string_view secret_name,
                               std::span<const std::string> secret_tags) {
  project::SecretSubject subject;
  subject.Environment = environment;
  subject.SecretPath = secret_path;
  subject.SecretName = secret_name;
  // Conditions on secretTags see the whole tag list, so callers must pass all tags of the secret;
  // an empty span gives an empty list.
  subject.SecretTags.assign(secret_tags.begin(), secret_tags.end());
  return subject;
}

}  // namespace

bool SecretAccessChecker::CanDescribeSecret(std::string_view environment,
                                            std::string_view secret_path,
                                            std::string_view secret_name,
                                            std::span<const std::string> secret_tags) const {
  const project::SecretSubject s = Subject(environment, secret_path, secret_name, secret_tags);
  // One granted action is enough, and "read" is asked only when the first is refused.
  return tavrel::Can(ability_, secrets::kDescribeSecret, s) ||
         tavrel::Can(ability_, secrets::kRead, s);
}

bool SecretAccessChecker::CanReadSecretValue(std::string_view environment,
                                             std::string_view secret_path,
                                             std::string_view secret_name,
                                             std::span<const std::string> secret_tags) const {
  const project::SecretSubject s = Subject(environment, secret_path, secret_name, secret_tags);
  return tavrel::Can(ability_, secrets::kReadValue, s) || tavrel::Can(ability_, secrets::kRead, s);
}

}  // namespace kolvarine::permission::secretmanager
