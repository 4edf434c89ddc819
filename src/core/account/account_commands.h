#pragma once

namespace tovali {

class Dispatcher;

// The eight account commands.
void bind_account_commands(Dispatcher& d);

}  // namespace tovali
