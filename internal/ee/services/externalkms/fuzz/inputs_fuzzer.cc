// The readers of outside input in the providers, one per first byte: provider
// inputs (both kinds), STS's XML, the shared credential files, the URL, key-name
// and region checks, and base64. None may crash, leak or read out of bounds.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "internal/ee/services/externalkms/aws/region.h"
#include "internal/ee/services/externalkms/aws/shared_files.h"
#include "internal/ee/services/externalkms/aws/xml.h"
#include "internal/ee/services/externalkms/gcp/credential_urls.h"
#include "internal/ee/services/externalkms/gcp/kms_client.h"
#include "internal/ee/services/externalkms/inputs.h"
#include "internal/libs/base64/base64.h"

using namespace kolvarine;
using namespace kolvarine::externalkms;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> in(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
  switch (data[0] % 6) {
    case 0:
      (void)DecodeAwsConfig(in);
      break;
    case 1:
      if (auto c = DecodeGcpConfig(in)) {
        (void)gcp::CheckCredentialURL(c->Credential.token_uri);
        (void)gcp::CheckKeyName(c->KeyName);
      }
      break;
    case 2:
      if (auto xml = aws::XmlLeaves::Parse(text)) (void)xml->Find("Credentials/AccessKeyId");
      break;
    case 3:
      for (const auto& p : aws::ParseSharedFile(
               text, size % 2 ? aws::SharedFileKind::kConfig : aws::SharedFileKind::kCredentials)) {
        (void)p.Get("aws_access_key_id");
      }
      break;
    case 4:
      (void)gcp::CheckCredentialURL(text);
      (void)gcp::CheckKeyName(text);
      (void)aws::ValidateRegion(text);
      break;
    default:
      (void)base64::DecodeStrict(text);
      break;
  }
  return 0;
}
