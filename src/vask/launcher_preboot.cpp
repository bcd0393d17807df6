#include "launcher_preboot.h"

int vask_launcher_preboot(std::vector<std::string>& /*args*/,
                          const velantric::RunOptions& /*options*/) {
  return 0;
}
