#pragma once

namespace tovali::dev {

// tovali-dev serve [--preview] [--data-dir DIR] [--config FILE]
// `argv` holds the arguments after "serve".
int cmd_serve(int argc, char** argv);

}  // namespace tovali::dev
