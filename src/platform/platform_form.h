#pragma once

namespace tovali {

// Which desktop a platform service speaks for, fixed when the host picks
// the service. The core words its results by it: the Windows form keeps its
// own texts, the Linux form names the Linux facility it really used.
enum class PlatformForm { Windows, Linux };

}  // namespace tovali
