#include "core/account/account.h"

namespace tovali {

// The sync pass is not built yet: starting one does nothing.
void start_account_sync(App&) {}

}  // namespace tovali
