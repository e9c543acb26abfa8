#include "apps/ostrane/cli_host.h"

namespace ostrane::cli {

void CliHost::FireDownloadEvent(std::int32_t typeEvent, std::int32_t codeEvent,
                                const std::string& description) {
  if (listener_) listener_(typeEvent, codeEvent, description);
}

}  // namespace ostrane::cli
