// A bounded fuzz run of what the secret-read routes read from a request: the
// query string (percent- and form-decoding, first values, empty values, booleans,
// 64-bit integers, the type enumeration), the secret name the router takes from
// the decoded path, and the tag and metadata filter texts. Inputs are random
// mixes of the parameters' own names and values with hostile bytes; every one
// must give either the bound options or a 400 of the adapter's own kinds, and an
// answer that is valid JSON. KV_FUZZ_SEED and KV_FUZZ_RUNS change the run.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "internal/libs/logutil/json_handler.h"
#include "internal/server/api/secretmanager/secret/adapter.h"
#include "internal/server/api/secretmanager/secret/handler.h"
#include "internal/server/api/shared/error_handler.h"
#include "internal/server/router.h"

namespace kolvarine::secretapi {
namespace {

// Whole parameter names are listed because random bytes would hardly ever spell one, and most
// requests would then bind nothing. Around them stand separators, broken percent escapes, bytes
// that are not valid UTF-8 and numbers at the int64_t limits: -9223372036854775808 just fits,
// 9223372036854775808 does not. The NUL piece is built with a length, since a plain literal would
// end at the NUL and give an empty string.
const std::vector<std::string> kPieces = {"projectId",
                                          "environment",
                                          "secretPath",
                                          "viewSecretValue",
                                          "expandSecretReferences",
                                          "recursive",
                                          "includePersonalOverrides",
                                          "includeImports",
                                          "include_imports",
                                          "tagSlugs",
                                          "metadataFilter",
                                          "workspaceId",
                                          "workspaceSlug",
                                          "version",
                                          "type",
                                          "=",
                                          "&",
                                          "&&",
                                          "==",
                                          "+",
                                          "%",
                                          "%2",
                                          "%zz",
                                          "%00",
                                          "%25",
                                          "%2F",
                                          "%3D",
                                          "%26",
                                          "%2B",
                                          "%C3%A9",
                                          "%FF",
                                          "%E2%80%A8",
                                          "true",
                                          "False",
                                          "1",
                                          "0",
                                          "yes",
                                          "t",
                                          "-",
                                          "-9223372036854775808",
                                          "9223372036854775808",
                                          "+5",
                                          "shared",
                                          "personal",
                                          "Shared",
                                          "/",
                                          "//",
                                          "a,b",
                                          "key=env,value=prod",
                                          "|",
                                          ",",
                                          " ",
                                          "\t",
                                          "\n",
                                          "\"",
                                          "<",
                                          ">",
                                          "\\",
                                          "${A}",
                                          "\xc3",
                                          "\xff",
                                          std::string(1, '\0'),
                                          std::string(300, 'x')};

std::string RandomText(std::mt19937_64& rng, int max_pieces) {
  std::string out;
  // Gives 0 to max_pieces - 1 pieces, so 24 means 23 at the most and an empty text is possible.
  // max_pieces must be above 0, as it is the divisor.
  const int n = static_cast<int>(rng() % max_pieces);
  for (int i = 0; i < n; ++i) {
    // About one piece in eight is a single raw byte of any value, which reaches bytes the list
    // does not hold.
    if (rng() % 8 == 0) {
      out.push_back(static_cast<char>(rng() % 256));
    } else {
      out += kPieces[rng() % kPieces.size()];
    }
  }
  return out;
}

// Succeeds on every route, so a 400 or 404 seen in the test cannot have come from the service.
class Empty final : public ServiceInterface {
 public:
  oapi::HandlerResult<GetSecretByNameRawV3ResponseData> GetSecretByNameRawV3(
      const context::Context&, const GetSecretByNameRawV3ServiceRequestOptions&) override {
    return NewGetSecretByNameRawV3ResponseData({});
  }
  oapi::HandlerResult<GetSecretByNameV4ResponseData> GetSecretByNameV4(
      const context::Context&, const GetSecretByNameV4ServiceRequestOptions&) override {
    return NewGetSecretByNameV4ResponseData({});
  }
  oapi::HandlerResult<ListSecretsRawV3ResponseData> ListSecretsRawV3(
      const context::Context&, const ListSecretsRawV3ServiceRequestOptions&) override {
    return NewListSecretsRawV3ResponseData({});
  }
  oapi::HandlerResult<ListSecretsV4ResponseData> ListSecretsV4(
      const context::Context&, const ListSecretsV4ServiceRequestOptions&) override {
    return NewListSecretsV4ResponseData({});
  }
};

// A failed ASSERT leaves only this function, not the test that called it. The loop below therefore
// checks HasFailure itself.
void ExpectAdapterError(const errutil::Err& err) {
  const auto* e = err.As<oapi::OapiHandlerError>();
  ASSERT_NE(e, nullptr) << err.Text();
  EXPECT_TRUE(e->Kind == oapi::OapiErrorKind::kParamParse ||
              e->Kind == oapi::OapiErrorKind::kValidation);
}

TEST(BindingFuzzTest, RandomRequestsBindOrAnswer400) {
  const char* seed_text = std::getenv("KV_FUZZ_SEED");
  const char* runs_text = std::getenv("KV_FUZZ_RUNS");
  // The fixed default makes an ordinary run repeatable. Text that is not a number is read as 0
  // here and for the run count, where 0 means that no request is tried.
  const uint64_t seed = seed_text ? std::strtoull(seed_text, nullptr, 10) : 20261231;
  const int runs = runs_text ? std::atoi(runs_text) : 100000;
  // The output of this generator is fixed by the standard, and the code takes remainders of it
  // instead of using the library's distributions, so a seed gives the same draws on each platform.
  std::mt19937_64 rng(seed);

  logutil::Logger logger(std::make_shared<logutil::JSONHandler>(
      std::make_shared<logutil::MemoryWriter>(), logutil::Level::kError));
  auto adapter = NewHTTPAdapter(std::make_shared<Empty>(), shared::NewErrorHandler(logger));
  server::Router router;
  using Route = void (HTTPAdapter::*)(server::ResponseWriter&, server::Request&) const;
  // Wraps a member function pointer as a router handler. The shared pointer is captured by value,
  // so each handler keeps the adapter alive.
  auto serve = [adapter](Route route) {
    return [adapter, route](server::ResponseWriter& w, server::Request& r) {
      ((*adapter).*route)(w, r);
    };
  };
  router.Get("/api/v4/secrets", serve(&HTTPAdapter::ListSecretsV4));
  router.Get("/api/v4/secrets/{secretName}", serve(&HTTPAdapter::GetSecretByNameV4));
  router.Get("/api/v3/secrets/raw", serve(&HTTPAdapter::ListSecretsRawV3));
  router.Get("/api/v3/secrets/raw/{secretName}", serve(&HTTPAdapter::GetSecretByNameRawV3));
  // The index below is drawn with "% 2", so a base added here also needs that number changed.
  const std::vector<std::string> bases = {"/api/v4/secrets", "/api/v3/secrets/raw"};

  for (int i = 0; i < runs; ++i) {
    // Names the failing request. The generator is not reseeded between runs, so repeating run 41
    // takes the same seed and KV_FUZZ_RUNS of at least 42.
    SCOPED_TRACE("seed " + std::to_string(seed) + " run " + std::to_string(i));
    server::Request r;
    r.method = "GET";
    // The order of the draws from here to the secret name is part of what a seed means; adding or
    // moving one changes all later requests for that seed.
    r.raw_query = RandomText(rng, 24);
    r.path = bases[rng() % 2];
    // The added part may be empty or hold slashes and broken escapes, so the path need not match a
    // route.
    if (rng() % 2) r.path += "/" + RandomText(rng, 4);
    // Set by hand for the direct Bind calls below, which do not go through the router. It is empty
    // when no piece is drawn, which exercises the "required" check.
    r.path_params["secretName"] = RandomText(rng, 3);

    // Generic because the four bind functions return different result types. A successful bind
    // needs no further check here.
    auto check = [](const auto& bound) {
      if (!bound) ExpectAdapterError(bound.error());
    };
    check(BindListSecretsV4(r));
    check(BindGetSecretByNameV4(r));
    check(BindListSecretsRawV3(r));
    check(BindGetSecretByNameRawV3(r));
    if (auto bound = BindListSecretsV4(r)) {
      EXPECT_FALSE(bound->Query.ProjectID.empty());
      // The text may also be refused, and that is accepted. Only when parsing succeeds must every
      // slug be non-empty, and the same goes for the keys and values of the metadata filter.
      if (auto slugs = ParseTagSlugs(bound->Query.TagSlugs)) {
        for (const auto& slug : *slugs) EXPECT_FALSE(slug.empty());
      }
      if (auto filters = ParseMetadataFilter(bound->Query.MetadataFilter)) {
        for (const auto& f : *filters) EXPECT_FALSE(f.Key.empty() || f.Value.empty());
      }
    }

    server::Request routed = r;
    // Clears the hand-set name, so that the routed request gets its name from the path alone.
    routed.path_params.clear();
    server::ResponseRecorder w;
    router.Serve(w, routed);
    ASSERT_NE(w.status(), 0);
    // 404 is allowed because a random path may match no route. Any other status, such as 500, is a
    // failure.
    EXPECT_TRUE(w.status() == 200 || w.status() == 400 || w.status() == 404) << w.status();
    if (w.status() != 404) {
      boost::system::error_code ec;
      // This overload reports bad JSON through ec instead of throwing, so the failure message can
      // show the body. Bodies of 404 answers are not held to this.
      boost::json::parse(w.body(), ec);
      EXPECT_FALSE(ec) << w.body();
    }
    // Stops at the first bad request, including one found inside ExpectAdapterError, so the output
    // names a single run and is not flooded by later ones.
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace kolvarine::secretapi
