#ifndef KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_TESTING_FAKE_CLOUDS_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_TESTING_FAKE_CLOUDS_H_

// Both fakes behind one test CA, a service that reaches them, and provider
// inputs that they accept: "aws" with static keys, "aws-assume-role" (provider
// "aws") assuming a role with the environment's keys, "gcp" with the fake's
// service account.

#include <memory>
#include <string>

#include "internal/ee/services/externalkms/service.h"
#include "internal/ee/services/externalkms/testing/fake_aws.h"
#include "internal/ee/services/externalkms/testing/fake_gcp.h"

namespace kolvarine::externalkms::testing {

struct FakeClouds {
  std::unique_ptr<httptest::TestCA> ca;
  std::unique_ptr<FakeAws> aws;
  std::unique_ptr<FakeGcp> gcp;

  static errutil::Result<std::unique_ptr<FakeClouds>> Start();

  // A service whose clients trust the test CA and connect to the fakes; the AWS
  // chain sees keys in the environment and no metadata service.
  std::shared_ptr<Service> NewService(const logutil::Logger& logger) const;
  // Inputs of one of the three kinds above.
  std::string Inputs(std::string_view provider) const;
};

}  // namespace kolvarine::externalkms::testing

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_TESTING_FAKE_CLOUDS_H_
