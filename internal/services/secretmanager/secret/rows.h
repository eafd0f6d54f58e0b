#ifndef KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRET_ROWS_H_
#define KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRET_ROWS_H_

// The secret select joins tags, metadata, rotation links and reminder recipients
// to each secret, so one secret comes back as one row per combination of them.
// ScanSecretRows reads the rows as they are; FoldSecretRows puts each secret back
// together.

#include <vector>

#include "internal/database/pg/rows.h"
#include "internal/libs/errutil/err.h"
#include "internal/services/secretmanager/secret/secret.h"

namespace kolvarine::secret {

// One Secret per row, each list holding the row's one entry at most (none where
// the joined columns are NULL). Only the first row of an ID carries the secret's
// own fields; later rows of that ID carry the ID and their joined entries, which
// is all that FoldSecretRows reads of them.
errutil::Result<std::vector<Secret>> ScanSecretRows(const pg::Rows& rows);

// One Secret per ID, in order of first appearance. A secret's first row gives its
// fields; each later row adds its tag, metadata entry, reminder recipient and
// rotation link unless the list already holds one of that ID (rotation links: of
// that rotation ID), so each list keeps the order in which entries were first
// seen.
std::vector<Secret> FoldSecretRows(std::vector<Secret> rows);

}  // namespace kolvarine::secret

#endif  // KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRET_ROWS_H_
