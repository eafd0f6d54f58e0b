// SigV4 against AWS's published examples (and the derived KMS and STS vectors),
// region checks, the XML and shared-file readers.

#include <gtest/gtest.h>

#include <string>

#include "internal/ee/services/externalkms/aws/kms_client.h"
#include "internal/ee/services/externalkms/aws/region.h"
#include "internal/ee/services/externalkms/aws/shared_files.h"
#include "internal/ee/services/externalkms/aws/sigv4.h"
#include "internal/ee/services/externalkms/aws/xml.h"

namespace kolvarine::externalkms::aws {
namespace {

// The expected signing keys and signatures depend on every byte of this value; the canonical
// request hashes do not.
constexpr std::string_view kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

// The span borrows the characters, so the string behind it must outlive it. That is why the
// request bodies below are named locals and not temporaries.
std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Pads each byte to two lowercase digits, so that a byte of 10 gives "0a"; the expected values
// have the same form.
std::string Hex(const cipher::SecretBytes& b) {
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) out += fmt::format("{:02x}", b.data()[i]);
  return out;
}

// The first two calls differ only in the date and the last two only in the service, so a
// derivation that left out either one would fail here.
TEST(SigV4Test, DerivesThePublishedSigningKeys) {
  EXPECT_EQ(Hex(SigningKey(Bytes(kSecret), "20120215", "us-east-1", "iam")),
            "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
  EXPECT_EQ(Hex(SigningKey(Bytes(kSecret), "20150830", "us-east-1", "iam")),
            "c4afb1cc5771d871763a393e44b703571b55cc28424d1a5e86da6ed3c154a4b9");
  EXPECT_EQ(Hex(SigningKey(Bytes(kSecret), "20150830", "us-east-1", "kms")),
            "daf4bdf807b2e75aeddb12d90af33760aa260ac37875a093af71f7f0ddda481e");
}

TEST(SigV4Test, SignsThePublishedAndDerivedRequests) {
  const std::string kms_body = R"({"KeyId":"alias/example","Plaintext":"SGVsbG8="})";
  const std::string sts_body =
      "Action=AssumeRole&DurationSeconds=900&ExternalId=123ABC&RoleArn=arn%3Aaws%3Aiam%3A%"
      "3A123456789012%3Arole%2Fdemo&RoleSessionName=John-session&Version=2011-06-15";
  const std::string iam_body = "Action=ListUsers&Version=2010-05-08";
  const std::string form = "application/x-www-form-urlencoded; charset=utf-8";
  // The canonical request's hash and the signature are checked apart. A wrong hash points at how
  // the request is put in canonical form; a wrong signature with a right hash points at the string
  // to sign or the key.
  struct Case {
    std::string name;
    SigningRequest request;
    std::string canonical_hash, signature;
  } cases[] = {
      {"A: IAM GET",
       {.method = "GET",
        .path = "/",
        .query = "Action=ListUsers&Version=2010-05-08",
        .headers = {{"Content-Type", form},
                    {"Host", "iam.amazonaws.com"},
                    {"X-Amz-Date", "20150830T123600Z"}},
        .body = {},
        .amz_date = "20150830T123600Z",
        .region = "us-east-1",
        .service = "iam"},
       "f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59",
       "5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7"},
      {"B: IAM POST",
       {.method = "POST",
        .path = "/",
        .query = "",
        .headers = {{"host", "iam.amazonaws.com"},
                    {"Content-type", form},
                    {"x-amz-date", "20110909T233600Z"}},
        .body = Bytes(iam_body),
        .amz_date = "20110909T233600Z",
        .region = "us-east-1",
        .service = "iam"},
       "3511de7e95d28ecd39e9513b642aee07e54f4941150d8df8bf94b328ef7e55e2",
       "ced6826de92d2bdeed8f846f0bf508e8559e98e4b0199114b84c54174deb456c"},
      {"E: KMS Encrypt",
       {.method = "POST",
        .path = "/",
        .query = "",
        .headers = {{"Content-Type", "application/x-amz-json-1.1"},
                    {"Host", "kms.us-east-1.amazonaws.com"},
                    {"X-Amz-Date", "20150830T123600Z"},
                    {"X-Amz-Target", "TrentService.Encrypt"}},
        .body = Bytes(kms_body),
        .amz_date = "20150830T123600Z",
        .region = "us-east-1",
        .service = "kms"},
       "58c141ae630d3f5b7d08c7017365f2321d56f42b9420d4aea111b3be0bc03562",
       "79f65e9141d49bf383104fa85cf65c5abf27f63cc5751ec10720a5f8538c5f4e"},
      {"F: KMS Encrypt with a session token",
       {.method = "POST",
        .path = "/",
        .query = "",
        .headers = {{"X-Amz-Target", "TrentService.Encrypt"},
                    {"X-Amz-Security-Token", "AQoDYXdzEXAMPLESESSIONTOKEN"},
                    {"Content-Type", "application/x-amz-json-1.1"},
                    {"X-Amz-Date", "20150830T123600Z"},
                    {"Host", "kms.us-east-1.amazonaws.com"}},
        .body = Bytes(kms_body),
        .amz_date = "20150830T123600Z",
        .region = "us-east-1",
        .service = "kms"},
       "43f934dfcd14143cde895d9e6baf76c9faf0e931130200ec0e51e7ebf6d74c31",
       "cc25a0495533c6a002c6410acae16e9d92781be94c0d7b2e034be41c1af009bf"},
      {"G: STS AssumeRole",
       {.method = "POST",
        .path = "/",
        .query = "",
        .headers = {{"Content-Type", form},
                    {"Host", "sts.us-east-1.amazonaws.com"},
                    {"X-Amz-Date", "20150830T123600Z"}},
        .body = Bytes(sts_body),
        .amz_date = "20150830T123600Z",
        .region = "us-east-1",
        .service = "sts"},
       "e0238d1f19a8f7761f826de0c6d44a5339fcc6591049c58720aaffbb0d75eedb",
       "506446a33b8089c0e24e1c880c008d9369ef3b6f3f87c2da254453c890b038c5"},
  };
  // The cases list their headers in different letter case and order, and the session token case
  // has them unsorted, so signing must normalise names and order itself to reach these hashes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Signature s = Sign(c.request, "AKIDEXAMPLE", Bytes(kSecret));
    // The full canonical request is printed on failure, because two differing hashes do not show
    // which line is wrong.
    EXPECT_EQ(HexSha256(Bytes(s.canonical_request)), c.canonical_hash) << s.canonical_request;
    EXPECT_EQ(s.signature, c.signature);
  }
  // Checks the complete texts for one case. It is picked by position, so the IAM GET case must
  // stay first in the array.
  Signature a = Sign(cases[0].request, "AKIDEXAMPLE", Bytes(kSecret));
  // Header names come out in lower case, sorted and joined by semicolons, although the request
  // gave them capitalised.
  EXPECT_EQ(a.authorization,
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/iam/aws4_request, "
            "SignedHeaders=content-type;host;x-amz-date, "
            "Signature=5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7");
  // The last line is the same canonical hash that the case table expects, which ties the two
  // checks together.
  EXPECT_EQ(a.string_to_sign,
            "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/iam/aws4_request\n"
            "f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59");
}

TEST(SigV4Test, FormatsTheRequestTime) {
  using namespace std::chrono;
  // The count is 45360 seconds past midnight UTC, which is 12 * 3600 + 36 * 60 and so gives
  // T123600Z. A conversion through local time would fail on machines outside UTC.
  EXPECT_EQ(AmzDate(system_clock::time_point(seconds(1440938160))), "20150830T123600Z");
}

// The region becomes part of a host name, as the ServiceHost checks at the end show, so a dot,
// slash, "#" or "@" in it could send a signed request to another host.
TEST(RegionTest, OnlyHostLabelShapedRegionsPass) {
  for (std::string_view ok : {"us-east-1", "us-gov-west-1", "eu-central-2", "cn-north-1"}) {
    EXPECT_TRUE(ValidateRegion(ok).has_value()) << ok;
  }
  // An empty region has a message of its own, so that a missing setting can be told from a
  // malformed one.
  EXPECT_EQ(ValidateRegion("").error().Text(), "AWS region is required");
  // Beyond foreign characters, the list covers upper case, an empty label, a leading hyphen, a
  // trailing space and a name without its final number.
  for (std::string_view bad :
       {"US-EAST-1", "us-east-1.evil.example", "us-east-1/", "us--east-1", "-us-east-1", "us-east",
        "us-east-1 ", "evil.example#", "us-east-1@evil"}) {
    auto r = ValidateRegion(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    // The text is compared whole, so the message must not repeat the rejected input.
    EXPECT_EQ(r.error().Text(), "invalid AWS region");
  }
  EXPECT_EQ(ServiceHost("kms", "us-east-1"), "kms.us-east-1.amazonaws.com");
  // Regions in China use a different domain suffix.
  EXPECT_EQ(ServiceHost("sts", "cn-north-1"), "sts.cn-north-1.amazonaws.com.cn");
}

// Find matches the end of an element's path, and only at whole names:
// "Credentials/SecretAccessKey" is found without its parents, but "entials/AccessKeyId" is not.
TEST(XmlTest, ReadsLeavesAndRefusesDocumentTypes) {
  auto xml = XmlLeaves::Parse(
      R"(<?xml version="1.0"?><R xmlns="https://sts.amazonaws.com/doc/2011-06-15/"><Result>)"
      R"(<Credentials><SecretAccessKey>a&amp;b&#x2F;c</SecretAccessKey><AccessKeyId>AK</AccessKeyId>)"
      R"(</Credentials></Result></R>)");
  ASSERT_TRUE(xml.has_value()) << xml.error().Text();
  ASSERT_NE(xml->Find("Credentials/SecretAccessKey"), nullptr);
  // Both the named entity and the numeric one are decoded: &#x2F; is the slash.
  EXPECT_EQ(xml->Find("Credentials/SecretAccessKey")->view(), "a&b/c");
  EXPECT_EQ(xml->Find("R/Result/Credentials/AccessKeyId")->view(), "AK");
  EXPECT_EQ(xml->Find("entials/AccessKeyId"), nullptr);

  // The document is refused for its DOCTYPE alone, before any entity it declares could be
  // expanded.
  auto bomb = XmlLeaves::Parse(R"(<!DOCTYPE r [<!ENTITY a "aaaa">]><r>&a;</r>)");
  ASSERT_FALSE(bomb.has_value());
  EXPECT_EQ(bomb.error().Text(), "XML document type declarations are not accepted");
  auto broken = XmlLeaves::Parse("<r><secret-value></r>");
  ASSERT_FALSE(broken.has_value());
  // Answers read by this parser can hold secret keys, so a parse error must not quote the
  // document.
  EXPECT_EQ(broken.error().Text().find("secret-value"), std::string::npos);
}

// The credentials text mixes a carriage return, spaces around names and values, an upper-case key,
// both comment styles and a line without "=". None of these may end up in a value or stop the
// parse.
TEST(SharedFilesTest, ReadsProfilesOfBothFiles) {
  auto credentials = ParseSharedFile(
      "# comment\n[default]\naws_access_key_id = AKID\r\n aws_secret_access_key=s3cr/t+\n"
      "[other]\nAWS_ACCESS_KEY_ID=X\n; no section here\ngarbage line\n",
      SharedFileKind::kCredentials);
  // ASSERT ends the test here on a wrong count, before the indexing below could go out of range.
  ASSERT_EQ(credentials.size(), 2u);
  EXPECT_EQ(credentials[0].name, "default");
  EXPECT_EQ(credentials[0].Get("aws_access_key_id")->view(), "AKID");
  EXPECT_EQ(credentials[0].Get("aws_secret_access_key")->view(), "s3cr/t+");
  EXPECT_EQ(credentials[1].Get("aws_access_key_id")->view(), "X");

  // In the config file a section other than default needs the "profile " prefix: "[profile dev]"
  // becomes "dev", while "[plain]" is dropped, which leaves two profiles.
  auto config = ParseSharedFile(
      "[default]\nregion=us-west-2\n[profile dev]\nregion=eu-west-1\n"
      "[plain]\nregion=x\n",
      SharedFileKind::kConfig);
  ASSERT_EQ(config.size(), 2u);
  EXPECT_EQ(config[1].name, "dev");
  EXPECT_EQ(config[1].Get("region")->view(), "eu-west-1");
}

// The name is what remains after cutting everything up to "#" and everything from ":" on; the last
// input needs both cuts.
TEST(KmsErrorTest, KeepsTheShortErrorName) {
  EXPECT_EQ(ErrorTypeName("FooError"), "FooError");
  EXPECT_EQ(ErrorTypeName("FooError:http://internal.amazon.com/coral/x/"), "FooError");
  EXPECT_EQ(ErrorTypeName("smithy.example#FooError"), "FooError");
  EXPECT_EQ(ErrorTypeName("smithy.example#FooError:http://x"), "FooError");
}

}  // namespace
}  // namespace kolvarine::externalkms::aws
