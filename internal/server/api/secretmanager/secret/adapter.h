#ifndef KOLVARINE_INTERNAL_SERVER_API_SECRETMANAGER_SECRET_ADAPTER_H_
#define KOLVARINE_INTERNAL_SERVER_API_SECRETMANAGER_SECRET_ADAPTER_H_

// The HTTP side of the secret-read routes: binds the path and query parameters
// into the request records, validates them, calls the handler and writes its
// answer. A parameter that does not parse, or a record that fails validation, is
// answered 400 through the error handler. The route functions may run on any
// handler-pool thread at once.

#include <memory>

#include "internal/libs/errutil/err.h"
#include "internal/server/api/oapi/oapi.h"
#include "internal/server/api/secretmanager/secret/api.h"
#include "internal/server/http.h"

namespace kolvarine::secretapi {

// Binding and validation of each route. A failure is the oapi::OapiHandlerError to
// answer with status 400: kind 0 for the first parameter that does not parse,
// kind 2 for the validation lines.
errutil::Result<ListSecretsV4ServiceRequestOptions> BindListSecretsV4(const server::Request& r);
errutil::Result<GetSecretByNameV4ServiceRequestOptions> BindGetSecretByNameV4(
    const server::Request& r);
errutil::Result<ListSecretsRawV3ServiceRequestOptions> BindListSecretsRawV3(
    const server::Request& r);
errutil::Result<GetSecretByNameRawV3ServiceRequestOptions> BindGetSecretByNameRawV3(
    const server::Request& r);

class HTTPAdapter {
 public:
  HTTPAdapter(std::shared_ptr<ServiceInterface> svc,
              std::shared_ptr<const oapi::OapiErrorHandler> err_handler)
      : svc_(std::move(svc)), err_handler_(std::move(err_handler)) {}

  void ListSecretsV4(server::ResponseWriter& w, server::Request& r) const;
  void GetSecretByNameV4(server::ResponseWriter& w, server::Request& r) const;
  void ListSecretsRawV3(server::ResponseWriter& w, server::Request& r) const;
  void GetSecretByNameRawV3(server::ResponseWriter& w, server::Request& r) const;

 private:
  std::shared_ptr<ServiceInterface> svc_;
  std::shared_ptr<const oapi::OapiErrorHandler> err_handler_;
};

std::shared_ptr<HTTPAdapter> NewHTTPAdapter(
    std::shared_ptr<ServiceInterface> svc,
    std::shared_ptr<const oapi::OapiErrorHandler> err_handler);

}  // namespace kolvarine::secretapi

#endif  // KOLVARINE_INTERNAL_SERVER_API_SECRETMANAGER_SECRET_ADAPTER_H_
