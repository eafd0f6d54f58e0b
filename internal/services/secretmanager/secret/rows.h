#ifndef KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRET_ROWS_H_
#define KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRET_ROWS_H_

// The secret select joins tags, metadata, rotation links and reminder recipients
// to each secret, so one secret comes back as one row per combination of them.
// ScanSecretRows puts each secret back together as it reads them.

#include <vector>

#include "internal/database/pg/rows.h"
#include "internal/libs/errutil/err.h"
#include "internal/services/secretmanager/secret/secret.h"

namespace kolvarine::secret {

// One Secret per ID, in order of first appearance. A secret's first row gives its
// fields; each row adds its tag, metadata entry, reminder recipient and rotation
// link unless the secret already holds one of that ID (rotation links: of that
// rotation ID), so each list keeps the order in which entries were first seen.
// Rows of one secret need not come one after the other.
errutil::Result<std::vector<Secret>> ScanSecretRows(const pg::Rows& rows);

}  // namespace kolvarine::secret

#endif  // KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRET_ROWS_H_
