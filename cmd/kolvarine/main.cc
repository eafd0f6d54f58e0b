#include "internal/libs/logutil/logger.h"

int main() {
  kolvarine::logutil::Default().Info("kolvarine-api: nothing to serve yet");
  return 0;
}
