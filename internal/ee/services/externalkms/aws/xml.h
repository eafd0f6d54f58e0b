#ifndef KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_AWS_XML_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_AWS_XML_H_

// Reading the XML answers of the AWS query protocol (STS): the text of every
// leaf element by its path from the root, "AssumeRoleResponse/AssumeRoleResult/
// Credentials/AccessKeyId". Texts are held in wiped memory (they carry secret
// keys and session tokens). Document type declarations are refused, so no
// entity is ever expanded; nesting and the number of elements are bounded.

#include <string>
#include <string_view>
#include <vector>

#include "internal/libs/crypto/cipher/secret_bytes.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::externalkms::aws {

struct XmlLeaf {
  std::string path;
  cipher::SecretBytes text;
};

class XmlLeaves {
 public:
  static errutil::Result<XmlLeaves> Parse(std::string_view xml);

  // The text of the first leaf whose path is `path` or ends in "/" + `path`,
  // or nullptr.
  const cipher::SecretBytes* Find(std::string_view path) const;
  const std::vector<XmlLeaf>& leaves() const { return leaves_; }

 private:
  std::vector<XmlLeaf> leaves_;
};

}  // namespace kolvarine::externalkms::aws

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_AWS_XML_H_
