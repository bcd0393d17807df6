#include "bug_report.h"

namespace vask {

void bugReportRegister(velantric::RunOptions& /*options*/) {}

}  // namespace vask
